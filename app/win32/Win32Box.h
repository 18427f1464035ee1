// The message box of the Win32 window: a modal dialog over the main window,
// laid out at the scale of its monitor, with the stop icon or none, the text
// and one OK button below it, centred.
#pragma once

#include "Win32Toolkit.h" // after the form, before the rest of windows.h

#include <functional>
#include <string>

namespace korvath::win32 {

// The box's text control, as a system box numbers it.
inline constexpr int kBoxTextId = 0xFFFF;

// Shows the box until it is closed (OK, Return, Escape or its close button);
// Ctrl+C, or WM_COPY sent to the box, copies the message.
void ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, bool stop);

// The text broken into lines no wider than width: fit(text, length, width)
// says how many of the characters fit in width. A line breaks after the last
// space that fits, else inside a word too long for a line, never inside a
// character. The breaks made here are "\r\n"; the text's own stay "\n", so
// that taking out every "\r\n" gives the text back.
std::wstring WrapForBox(const std::wstring& text, int width, const std::function<int(const wchar_t*, int, int)>& fit);

} // namespace korvath::win32
