// The least a Win32 window is, with Korvath's icon: the yardstick for the
// Windows window's start in bench/compare.sh. The same title and size.
#include <windows.h>

namespace {

// DefWindowProcW answers WM_CLOSE by destroying the window, which brings WM_DESTROY here.
// PostQuitMessage then makes GetMessageW return 0 and the loop in wWinMain ends; without it the
// process would outlive its window.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, L"MAINICON");
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    // A system colour stands for a brush as its index plus one, so that index 0 isn't taken for a
    // null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"Minimal";
    RegisterClassExW(&windowClass);
    // 486 by 329 is the outer size, frame and caption included. With no WS_THICKFRAME or
    // WS_MAXIMIZEBOX the user can't resize it.
    HWND window = CreateWindowExW(0, L"Minimal", L"KORVATH PER ROM BOF GBA USA",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 192, 114, 486, 329, nullptr,
                                  nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG message;
    // GetMessageW returns -1 on an error, so the test is for more than 0, not for nonzero.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
