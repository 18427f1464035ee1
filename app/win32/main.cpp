// The Windows program: --help and --version answered without a window, else
// the common controls, then the form's start over the Win32 toolkit.
#include "Form.h"
#include "WideText.h"
#include "Win32Box.h"
#include "Win32Toolkit.h"

#include <commctrl.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The text of --help or --version, to where the program was started from:
// its standard output when that is a file or a pipe, else the console of the
// program that started it (a command prompt); started from neither (from a
// shortcut), in a box, the one place where it can be read then.
void Tell(const std::string& text)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool console = false;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) == FILE_TYPE_UNKNOWN) {
        out = INVALID_HANDLE_VALUE;
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
            console = out != INVALID_HANDLE_VALUE;
        }
    } else {
        DWORD mode = 0;
        console = GetConsoleMode(out, &mode) != FALSE;
    }
    if (out == INVALID_HANDLE_VALUE) {
        korvath::win32::ShowMessageBox(nullptr, korvath::os::Utf8ToWide(text), L"Korvath", false);
        return;
    }
    DWORD written = 0;
    if (console) {
        // A prompt is already shown after a program of the window's kind
        // starts: the text goes on a line of its own.
        const std::wstring wide = L"\r\n" + korvath::os::Utf8ToWide(text);
        WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    std::vector<std::string> arguments;
    std::vector<const char*> pointers;
    try {
        for (int i = 0; i < __argc; ++i)
            arguments.push_back(korvath::os::WideToUtf8(__wargv[i]));
    } catch (const std::exception&) {
        arguments.resize(1); // a name that is not UTF-16: not --help nor --version
    }
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    std::ostringstream text;
    if (const std::optional<int> code =
            korvath::WindowProgramArguments(static_cast<int>(pointers.size()), pointers.data(), text)) {
        Tell(text.str());
        return *code;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    korvath::win32::TWin32Toolkit toolkit;
    korvath::TApplication application(toolkit);
    return korvath::RunKorvath(application, korvath::CreateMainForm);
}
