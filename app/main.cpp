/*
 * Creates the QApplication first, because no widget can be built without it.
 */
#include "Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    korvath::PrepareQt();
    korvath::vcl::TApplication application;
    return korvath::RunKorvath(application, korvath::CreateMainForm);
}
