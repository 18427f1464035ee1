/*
 * Shows message boxes and the open dialog, with hooks that can answer in their place so that
 * nothing appears on screen. TApplication's boxes go through ShowBox, which prefers the responder
 * when one is set; Execute takes a queued answer first, then the inspector, then the system
 * dialog. The hooks and the queue are shared by the whole process, and a hook stays until it is
 * replaced.
 */
#include "Toolkit.h"

#include "WideText.h"

#include <commdlg.h>

#include <vector>

namespace korvath::win32 {

namespace {

TMessageSeam::TResponder& Responder()
{
    static TMessageSeam::TResponder responder;
    return responder;
}

std::deque<std::optional<std::string>>& Answers()
{
    static std::deque<std::optional<std::string>> answers;
    return answers;
}

TOpenDialog::TInspector& Inspector()
{
    static TOpenDialog::TInspector inspector;
    return inspector;
}

} // namespace

TApplication* Application = nullptr;

void TMessageSeam::SetResponder(TResponder responder)
{
    Responder() = std::move(responder);
}

bool TMessageSeam::Active()
{
    return static_cast<bool>(Responder());
}

// Needs a responder: calling an empty one throws, so ShowBox asks Active first.
void TMessageSeam::Respond(const TShownBox& box)
{
    Responder()(box);
}

void ShowBox(HWND owner, const TShownBox& box)
{
    if (TMessageSeam::Active()) {
        TMessageSeam::Respond(box);
        return;
    }
    const UINT type = MB_OK | (box.Stop ? MB_ICONSTOP : 0u);
    MessageBoxW(owner, os::Utf8ToWide(box.Text).c_str(), os::Utf8ToWide(box.Caption).c_str(), type);
}

// Adds a stop when the last byte is above '.': "Failed" becomes "Failed.", while "Failed." and
// "Failed!" stay as they are, and so does an empty message.
std::string WithFullStop(const std::string& message)
{
    // Every byte of a character beyond ASCII is above '.', as the character is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

int TApplication::MessageBox(const std::string& text, const std::string& caption)
{
    ShowBox(MainForm, {text, caption, false});
    return IDOK;
}

void TApplication::ShowException(const std::string& message)
{
    ShowBox(MainForm, {WithFullStop(message), Title, true});
}

// Windows wants strings that each end in a null, with an empty one closing the list: "A|*.a"
// becomes "A", null, "*.a", null, null.
std::wstring TOpenDialog::SystemFilter() const
{
    if (Filter.empty())
        return {};
    std::wstring filter = os::Utf8ToWide(Filter);
    for (wchar_t& c : filter)
        if (c == L'|')
            c = L'\0';
    // A trailing description without its pattern would end the list early.
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    return filter;
}

bool TOpenDialog::Execute()
{
    std::optional<std::string> answer;
    if (!Answers().empty()) {
        // A queued answer without a value stands for a cancel.
        answer = Answers().front();
        Answers().pop_front();
    } else {
        const std::wstring filter = SystemFilter();
        std::vector<wchar_t> file(32768, L'\0');
        const std::wstring last = os::Utf8ToWide(FileName);
        // A name too long for the buffer is left out, not cut; a shorter one keeps a null after
        // it.
        if (last.size() < file.size())
            last.copy(file.data(), last.size());
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owner_;
        dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = static_cast<DWORD>(file.size());
        // No "file must exist": a typed name that names no file reaches the
        // run, which says it cannot open it.
        dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        if (Inspector()) {
            answer = Inspector()(dialog);
        } else if (GetOpenFileNameW(&dialog)) {
            answer = os::WideToUtf8(file.data());
        }
    }
    // On a cancel FileName keeps its earlier value, which the next dialog starts from.
    if (!answer)
        return false;
    FileName = *answer;
    return true;
}

void TOpenDialog::PresetAnswers(std::deque<std::optional<std::string>> answers)
{
    Answers() = std::move(answers);
}

std::size_t TOpenDialog::PendingAnswers()
{
    return Answers().size();
}

void TOpenDialog::SetInspector(TInspector inspector)
{
    Inspector() = std::move(inspector);
}

} // namespace korvath::win32
