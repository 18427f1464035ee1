// What the Win32 window needs from Windows beyond its controls: message boxes
// (MessageBoxW), open dialogs that remember their last file (GetOpenFileNameW)
// and the exception display. Texts are UTF-8 here and UTF-16 only at the
// calls into Windows. Message boxes and open dialogs have seams that tests can
// preset; without them the real system dialogs appear.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace korvath::win32 {

// A message box as it would be shown.
struct TShownBox {
    std::string Text;
    std::string Caption;
    bool Stop = false; // the stop icon; otherwise no icon
    bool operator==(const TShownBox&) const = default;
};

// Test seam for every box: with a responder set, no box is shown; the
// responder receives it and the box counts as closed with OK.
class TMessageSeam {
public:
    using TResponder = std::function<void(const TShownBox&)>;
    static void SetResponder(TResponder responder);
    static bool Active();
    static void Respond(const TShownBox& box);
};

// A modal MessageBoxW with a single OK button, owned by owner.
void ShowBox(HWND owner, const TShownBox& box);

// Adds a full stop to a message that ends in a character after ".".
std::string WithFullStop(const std::string& message);

// The application object's part the window uses: the title that captions
// the exception display, and the main form that owns it.
struct TApplication {
    std::string Title = "Korvath";
    HWND MainForm = nullptr;
    int MessageBox(const std::string& text, const std::string& caption);
    void ShowException(const std::string& message);
};
extern TApplication* Application;

// An open dialog that keeps the name last chosen in it. Filter uses the
// "description|pattern|description|pattern" form; empty lists every file.
class TOpenDialog {
public:
    explicit TOpenDialog(HWND owner) : owner_(owner) {}
    std::string Filter;
    std::string FileName;

    // True when the user chose a file (FileName is then that file); false on
    // cancel, with FileName as it was. A typed name that names no file is
    // taken as it stands: opening it is the caller's business.
    bool Execute();

    // The filter as GetOpenFileNameW wants it: pairs of NUL-terminated
    // strings, ending in an empty one. Empty when Filter is empty.
    std::wstring SystemFilter() const;

    // Test seam: the answers the next Execute calls give, in order, without
    // showing a dialog; an empty optional is a cancel.
    static void PresetAnswers(std::deque<std::optional<std::string>> answers);
    static std::size_t PendingAnswers();

    // Test seam: called with the dialog's settings just before a real
    // dialog would be shown, instead of showing it; returns its answer.
    using TInspector = std::function<std::optional<std::string>(const OPENFILENAMEW&)>;
    static void SetInspector(TInspector inspector);

private:
    HWND owner_;
};

} // namespace korvath::win32
