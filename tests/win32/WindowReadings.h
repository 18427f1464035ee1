// What the Win32 window tests read back from a window: its text, its place
// in its parent, and a message box as it is on screen.
#pragma once

#include "WideText.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

namespace korvath::test {

inline std::string Text(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return os::WideToUtf8(text);
}

// The control's rectangle in its parent's client coordinates.
inline RECT Bounds(HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

inline std::string ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return os::WideToUtf8(name);
}

// The dialog window (class #32770) that the thread shows now, if any.
inline HWND VisibleDialog(DWORD thread)
{
    HWND dialog = nullptr;
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM found) {
            if (ClassOf(window) == "#32770" && IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(found) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&dialog));
    return dialog;
}

// A thread that waits for a dialog window of this program's window thread to
// show, and acts on it; none found in a few seconds: none.
inline std::thread WhenDialogShows(HWND form, std::function<void(HWND)> act)
{
    const DWORD thread = GetWindowThreadProcessId(form, nullptr);
    return std::thread([thread, act] {
        for (int tries = 0; tries < 500; ++tries) {
            if (HWND dialog = VisibleDialog(thread)) {
                act(dialog);
                return;
            }
            Sleep(20);
        }
    });
}

// A message box as it is on screen: rectangles in its client coordinates.
struct BoxReading {
    RECT Frame{}; // on the screen
    RECT WorkArea{};
    RECT Client{};
    RECT Label{};
    RECT Button{};
    bool ButtonShown = false;
    std::wstring Shown;  // the label's text, with its line breaks
    int WidestLine = 0;  // in the label's font, the spaces that end a line left out
    int LinesHeight = 0; // every line's
};

inline BoxReading ReadBox(HWND box)
{
    BoxReading reading;
    GetWindowRect(box, &reading.Frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
    reading.WorkArea = monitor.rcWork;
    GetClientRect(box, &reading.Client);
    HWND label = GetDlgItem(box, 0xFFFF);
    HWND button = GetDlgItem(box, IDOK);
    reading.Label = Bounds(label);
    reading.Button = Bounds(button);
    reading.ButtonShown = IsWindowVisible(button) != FALSE;
    const int length = GetWindowTextLengthW(label);
    reading.Shown.resize(static_cast<std::size_t>(length) + 1);
    reading.Shown.resize(static_cast<std::size_t>(GetWindowTextW(label, reading.Shown.data(), length + 1)));
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = reading.Shown.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos)
            end = reading.Shown.size();
        std::wstring line = reading.Shown.substr(start, end - start);
        line.erase(line.find_last_not_of(L' ') + 1);
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        reading.WidestLine = std::max<int>(reading.WidestLine, size.cx);
        reading.LinesHeight += metrics.tmHeight;
        if (end == reading.Shown.size())
            break;
        start = end + (reading.Shown.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
    }
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return reading;
}

// The box's text without the line breaks the box made ("\r\n").
inline std::string Unbroken(std::wstring shown)
{
    for (std::size_t at = shown.find(L"\r\n"); at != std::wstring::npos; at = shown.find(L"\r\n", at))
        shown.erase(at, 2);
    return os::WideToUtf8(shown);
}

} // namespace korvath::test
