/*
 * Runs start-up and the event loop inside one guard, then destroys the form whether the loop ended
 * or something was thrown.
 */
#include "Startup.h"

#include "Exception.h"
#include "Unit1.h"

namespace korvath {

void CreateMainForm(vcl::TApplication& application)
{
    application.CreateForm(Form1);
}

int RunKorvath(vcl::TApplication& application, const std::function<void(vcl::TApplication&)>& createForm)
{
    try {
        application.Initialize();
        application.Title = QStringLiteral("Korvath");
        createForm(application);
        application.Run();
    } catch (const Exception& error) {
        application.ShowException(QString::fromStdString(error.Message()));
    } catch (...) {
        try {
            throw Exception("");
        } catch (const Exception& error) {
            application.ShowException(QString::fromStdString(error.Message()));
        }
    }
    // Done while the caller's QApplication still exists, because a QWidget must not outlive it.
    application.DestroyMainForm();
    return 0;
}

} // namespace korvath
