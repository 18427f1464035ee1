// What the Win32 window tests read back from a window: its text and its
// place in its parent.
#pragma once

#include "WideText.h"

#include <windows.h>

#include <string>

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

} // namespace korvath::test
