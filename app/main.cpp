#include "Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    // No display name: on X11 it would be appended to every window title.
    QApplication::setApplicationName(QStringLiteral("korvath"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/korvath/korvath-32.png")));
    korvath::vcl::TApplication application;
    return korvath::RunKorvath(application, korvath::CreateMainForm);
}
