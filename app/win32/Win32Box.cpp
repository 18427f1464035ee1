// The message box: a dialog of our own rather than MessageBoxW, laid out for
// the monitor's scale. The system's box sizes itself from metrics that do not
// follow a per-monitor scale, and breaks a word longer than its line by
// itself: at 150 % and 200 % its OK button was pushed out of sight, and under
// Wine a character was lost where a long path was broken. Here every line is
// broken where it is measured, in the font it is drawn in, and the label draws
// those lines as they are, without wrapping them again.
#include "Win32Box.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvath::win32 {

namespace {

constexpr int kLayoutDpi = 96;
constexpr WORD kCopyKey = 'C';

// The system's font for message boxes, at dpi.
HFONT MessageFont(int dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    using TForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const auto forDpi = User32Function<TForDpi>("SystemParametersInfoForDpi");
    if (forDpi == nullptr || !forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        HDC screen = GetDC(nullptr);
        const int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, systemDpi > 0 ? systemDpi : 96);
    }
    // Wine gives the 96-dpi height at every scale: a font no taller than
    // 9 points at this scale is scaled.
    const int least = MulDiv(12, dpi, kLayoutDpi);
    if (metrics.lfMessageFont.lfHeight != 0 && std::abs(metrics.lfMessageFont.lfHeight) < least)
        metrics.lfMessageFont.lfHeight = metrics.lfMessageFont.lfHeight < 0 ? -least : least;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

struct TBoxState {
    const std::wstring* Text = nullptr;
    const std::wstring* Caption = nullptr;
    bool Stop = false;
    HFONT Font = nullptr;
    WNDPROC OldButton = nullptr; // the button's own procedure
};

// Puts the message on the clipboard, its lines ended by CR LF.
void CopyMessage(HWND box, const std::wstring& text)
{
    std::wstring copied;
    for (const wchar_t c : text) {
        if (c == L'\n' && (copied.empty() || copied.back() != L'\r'))
            copied += L'\r';
        copied += c;
    }
    if (!OpenClipboard(box))
        return;
    EmptyClipboard();
    const std::size_t bytes = (copied.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* place = GlobalLock(memory)) {
            std::copy_n(copied.c_str(), copied.size() + 1, static_cast<wchar_t*>(place));
            GlobalUnlock(memory);
            if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr)
                GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

// The OK button has the keyboard: Ctrl+C copies the message, as a system
// box does.
LRESULT CALLBACK ButtonProcedure(HWND button, UINT message, WPARAM w, LPARAM l)
{
    HWND box = GetParent(button);
    auto* state = reinterpret_cast<TBoxState*>(GetWindowLongPtrW(box, DWLP_USER));
    if (message == WM_KEYDOWN && w == kCopyKey && GetKeyState(VK_CONTROL) < 0) {
        SendMessageW(box, WM_COPY, 0, 0);
        return 0;
    }
    return CallWindowProcW(state->OldButton, button, message, w, l);
}

void LayOut(HWND box, TBoxState& state)
{
    const int dpi = DpiOf(box);
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, kLayoutDpi); };
    state.Font = MessageFont(dpi);

    HWND owner = GetWindow(box, GW_OWNER);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner != nullptr ? owner : box, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT area = monitor.rcWork;
    const int areaWidth = area.right - area.left;
    const int areaHeight = area.bottom - area.top;

    const int margin = scaled(12);
    const int gap = scaled(12);
    const int iconSize = state.Stop ? scaled(32) : 0;
    const int iconPart = state.Stop ? iconSize + gap : 0;

    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, state.Font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int widest = std::max(scaled(120), areaWidth * 3 / 4 - 2 * margin - iconPart);
    const std::wstring shown = WrapForBox(*state.Text, widest, [dc](const wchar_t* text, int length, int width) {
        int fit = 0;
        SIZE size{};
        GetTextExtentExPointW(dc, text, length, width, &fit, nullptr, &size);
        return fit;
    });
    RECT textRect{0, 0, 0, 0};
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &textRect,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | DT_LEFT);
    SIZE okSize{};
    GetTextExtentPoint32W(dc, L"OK", 2, &okSize);
    SelectObject(dc, old);
    ReleaseDC(box, dc);

    const int textWidth = std::max<int>(textRect.right, 1);
    int textHeight = std::max<int>(textRect.bottom, metrics.tmHeight);
    const int buttonWidth = std::max<int>(scaled(75), okSize.cx + 2 * scaled(10));
    const int buttonHeight = std::max<int>(scaled(23), metrics.tmHeight + scaled(8));

    // The frame around a client area, at this scale.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE));
    const auto framed = [&](int width, int height) {
        RECT frame{0, 0, width, height};
        using TAdjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
        static const auto adjustForDpi = User32Function<TAdjust>("AdjustWindowRectExForDpi");
        if (adjustForDpi == nullptr || !adjustForDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi)))
            AdjustWindowRectEx(&frame, style, FALSE, exStyle);
        return frame;
    };

    const int clientWidth = std::max(margin + iconPart + textWidth + margin, buttonWidth + 2 * margin);
    int clientHeight = margin + std::max(iconSize, textHeight) + gap + buttonHeight + margin;
    RECT frame = framed(clientWidth, clientHeight);
    // Taller than the screen: the text is cut at the bottom, the button stays.
    if (const int over = (frame.bottom - frame.top) - areaHeight; over > 0) {
        textHeight = std::max<int>(metrics.tmHeight, textHeight - over);
        clientHeight = margin + std::max(iconSize, textHeight) + gap + buttonHeight + margin;
        frame = framed(clientWidth, clientHeight);
    }
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(box, nullptr, area.left + std::max(0, (areaWidth - width) / 2),
                 area.top + std::max(0, (areaHeight - height) / 2), width, height, SWP_NOZORDER | SWP_NOACTIVATE);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    const int textTop = margin + std::max(0, (iconSize - textHeight) / 2);
    if (state.Stop) {
        HWND icon = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON | SS_REALSIZECONTROL, margin,
                                    margin, iconSize, iconSize, box, nullptr, instance, nullptr);
        auto* picture = static_cast<HICON>(
            LoadImageW(nullptr, MAKEINTRESOURCEW(32513) /* IDI_HAND */, IMAGE_ICON, iconSize, iconSize, LR_SHARED));
        SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(picture), 0);
    }
    HWND label = CreateWindowExW(0, L"STATIC", shown.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX,
                                 margin + iconPart, textTop, textWidth, textHeight, box,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBoxTextId)), instance, nullptr);
    HWND button =
        CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                        (clientWidth - buttonWidth) / 2, clientHeight - margin - buttonHeight, buttonWidth,
                        buttonHeight, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
    for (HWND control : {label, button})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.Font), FALSE);
    state.OldButton = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonProcedure)));
    SetFocus(button);
}

INT_PTR CALLBACK BoxProcedure(HWND box, UINT message, WPARAM w, LPARAM l)
{
    auto* state = reinterpret_cast<TBoxState*>(GetWindowLongPtrW(box, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        state = reinterpret_cast<TBoxState*>(l);
        SetWindowLongPtrW(box, DWLP_USER, l);
        SetWindowTextW(box, state->Caption->c_str());
        LayOut(box, *state);
        MessageBeep(state->Stop ? MB_ICONHAND : MB_OK);
        return FALSE; // the focus is set
    case WM_COMMAND:
        if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
            EndDialog(box, IDOK);
            return TRUE;
        }
        break;
    case WM_COPY:
        if (state != nullptr)
            CopyMessage(box, *state->Text);
        return TRUE;
    case WM_DESTROY:
        if (state != nullptr && state->Font != nullptr)
            DeleteObject(state->Font);
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

std::wstring WrapForBox(const std::wstring& text, int width, const std::function<int(const wchar_t*, int, int)>& fit)
{
    std::wstring shown;
    shown.reserve(text.size() + text.size() / 16);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        // One paragraph: [start, end), broken into lines that fit.
        std::size_t at = start;
        while (end - at > 0) {
            const int count = fit(text.data() + at, static_cast<int>(end - at), width);
            if (count >= static_cast<int>(end - at))
                break;
            std::size_t cut = at + static_cast<std::size_t>(std::max(count, 0));
            // At the last space that fits (the space ends its line), else
            // inside the word, never inside a character's UTF-16 pair.
            std::size_t space = cut;
            while (space > at && text[space] != L' ')
                --space;
            if (text[space] == L' ' && space > at)
                cut = space + 1;
            else if (cut > at + 1 && text[cut] >= 0xDC00 && text[cut] <= 0xDFFF)
                --cut;
            if (cut <= at)
                cut = at + 1 + (text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < end ? 1 : 0);
            shown.append(text, at, cut - at);
            shown += L"\r\n";
            at = cut;
        }
        shown.append(text, at, end - at);
        if (end == text.size())
            break;
        shown += L'\n';
        start = end + 1;
    }
    return shown;
}

void ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, bool stop)
{
    // A dialog template with no controls: they are made at the scale of the
    // monitor the box opens on.
    alignas(DWORD) WORD layout[sizeof(DLGTEMPLATE) / sizeof(WORD) + 3] = {};
    auto* dialog = reinterpret_cast<DLGTEMPLATE*>(layout);
    dialog->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
    TBoxState state;
    state.Text = &text;
    state.Caption = &caption;
    state.Stop = stop;
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog, owner, BoxProcedure, reinterpret_cast<LPARAM>(&state));
}

} // namespace korvath::win32
