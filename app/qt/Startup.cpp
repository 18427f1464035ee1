#include "Startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace korvath::qt {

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
