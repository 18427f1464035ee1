// The Windows program's start: the common controls, the application object
// and the main form, inside one guard.
#include "Exception.h"
#include "Form.h"
#include "Toolkit.h"

#include <commctrl.h>

#include <memory>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    using namespace korvath;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    win32::TApplication application;
    win32::Application = &application;
    std::unique_ptr<win32::TForm1> form;
    try {
        form = std::make_unique<win32::TForm1>(instance);
        application.MainForm = form->Handle;
        form->Show(show);
        win32::RunMessageLoop(form->Handle);
    } catch (const Exception& error) {
        application.ShowException(error.Message());
    } catch (...) {
        application.ShowException("");
    }
    return 0;
}
