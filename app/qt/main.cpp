/*
 * Starts Qt only when the arguments have not already settled the exit code, then prepares it and
 * runs the main form on the Qt toolkit.
 */
#include "Form.h"
#include "QtToolkit.h"
#include "Startup.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    if (const std::optional<int> code = korvath::WindowProgramArguments(argc, argv, std::cout))
        return *code;
    const std::unique_ptr<QApplication> qt = korvath::qt::StartQt(argc, argv);
    korvath::qt::PrepareQt();
    korvath::qt::TQtToolkit toolkit;
    korvath::TApplication application(toolkit);
    return korvath::RunKorvath(application, korvath::CreateMainForm);
}
