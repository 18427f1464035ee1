#include "Form.h"
#include "QtToolkit.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    korvath::qt::PrepareQt();
    korvath::qt::TQtToolkit toolkit;
    korvath::TApplication application(toolkit);
    return korvath::RunKorvath(application, korvath::CreateMainForm);
}
