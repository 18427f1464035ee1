// The Windows program: the common controls, then the form's start over the
// Win32 toolkit.
#include "Form.h"
#include "Win32Toolkit.h"

#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    korvath::win32::TWin32Toolkit toolkit;
    korvath::TApplication application(toolkit);
    return korvath::RunKorvath(application, korvath::CreateMainForm);
}
