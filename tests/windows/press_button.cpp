// Presses a button in another program's window, as a click would: waits until
// a visible window whose title contains TITLE shows an enabled button whose
// text (less its '&' mark) is BUTTON, waits DELAY milliseconds more, as a
// user who reads first, then sends it BM_CLICK. Exit code 0 once pressed; 1,
// with the buttons seen, if none showed in SECONDS.
// Usage: korvath_press_button TITLE BUTTON [SECONDS [DELAY]]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct TSearch {
    std::wstring title, button;
    HWND found = nullptr;
    std::wstring seen; // every button of a matching window, for the report
};

std::wstring TextOf(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    std::wstring plain;
    for (const wchar_t* c = text; *c != L'\0'; ++c)
        if (*c != L'&')
            plain += *c;
    return plain;
}

BOOL CALLBACK LookAtChild(HWND child, LPARAM data)
{
    auto& search = *reinterpret_cast<TSearch*>(data);
    wchar_t windowClass[32] = {};
    GetClassNameW(child, windowClass, 32);
    if (_wcsicmp(windowClass, L"Button") != 0 || !IsWindowVisible(child))
        return TRUE;
    const std::wstring text = TextOf(child);
    search.seen += L" [" + text + (IsWindowEnabled(child) ? L"]" : L" (spento)]");
    if (text == search.button && IsWindowEnabled(child)) {
        search.found = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK LookAtWindow(HWND window, LPARAM data)
{
    auto& search = *reinterpret_cast<TSearch*>(data);
    if (!IsWindowVisible(window) || TextOf(window).find(search.title) == std::wstring::npos)
        return TRUE;
    EnumChildWindows(window, LookAtChild, data);
    return search.found == nullptr;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fputs("uso: korvath_press_button TITOLO PULSANTE [SECONDI [ATTESA]]\n", stderr);
        return 2;
    }
    TSearch search{argv[1], argv[2]};
    const int seconds = argc > 3 ? _wtoi(argv[3]) : 60;
    const int delay = argc > 4 ? _wtoi(argv[4]) : 0;
    for (int tries = 0; tries < seconds * 10; ++tries) {
        search.seen.clear();
        EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            Sleep(static_cast<DWORD>(delay));
            // Sent, not posted: it returns once the click has been handled.
            SendMessageW(search.found, BM_CLICK, 0, 0);
            return 0;
        }
        Sleep(100);
    }
    std::fwprintf(stderr, L"nessun pulsante \"%ls\" in una finestra \"%ls\"; visti:%ls\n", search.button.c_str(),
                  search.title.c_str(), search.seen.c_str());
    return 1;
}
