#include "Startup.h"

#include "Form.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace korvath::qt {

namespace {

// What Qt said while it started, held back until it has.
QStringList& Held()
{
    static QStringList held;
    return held;
}

// Qt's note that it made a runtime folder of its own because XDG_RUNTIME_DIR
// is not set (a program started outside a desktop session): Qt goes on
// normally, and the user has nothing to do about it.
bool Unwanted(const QString& message)
{
    return message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

QtMessageHandler& Previous()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

// What Qt says once started: all of it but the note above.
void Filtered(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!Unwanted(message))
        Previous()(type, context, message);
}

void WhileStarting(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        // Qt found no platform to show a window on.
        std::fprintf(stderr, "%s\n", kNoScreen);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (!Unwanted(message))
        Held() << message;
}

} // namespace

std::unique_ptr<QApplication> StartQt(int& argc, char** argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(WhileStarting);
    auto application = std::make_unique<QApplication>(argc, argv);
    Previous() = previous;
    qInstallMessageHandler(Filtered);
    for (const QString& message : std::exchange(Held(), {}))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    return application;
}

void PrepareQt()
{
    // The class of every window (WM_CLASS), matched by the desktop entry's
    // StartupWMClass. No display name: on X11 it would be appended to every
    // window title.
    QApplication::setApplicationName(QStringLiteral("Korvath"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.korvath.Korvath"));

    // The program speaks Italian whatever the system's language: so do the
    // texts Qt draws itself (file dialog, edit menus, buttons).
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    static QTranslator translator;
    if (translator.load(QStringLiteral("qtbase_it"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);

    // Qt's file dialog saves its history through QSettings when it closes.
    // Point the user's settings at a folder that cannot exist ("/dev/null" is
    // not a folder), so that saving fails quietly and nothing is created.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

} // namespace korvath::qt
