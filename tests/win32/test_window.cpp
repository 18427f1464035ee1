// The Win32 window, run in this process under Wine: its controls read back
// through the Win32 API and compared with the layout, both buttons driven with
// BM_CLICK through the toolkit's seams, and one real message box found and
// closed.
#include "Exception.h"
#include "Form.h"
#include "GameImage.h"
#include "Messages.h"
#include "TestFiles.h"
#include "WideText.h"
#include "Win32Toolkit.h"
#include "WindowReadings.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <thread>

namespace korvath::test {
namespace {

// Checks a window by running it: one application and form are built for the whole suite, and tests
// fill its fields, click its buttons and compare what comes out. Boxes and open dialogs pass
// through a test toolkit that records them and hands back prepared answers, so a click normally
// runs to its end on the test's own thread. Where a test asks for a real box or dialog, that call
// blocks, and a second thread started beforehand must read and close it. State left in the shared
// form, such as focus, bar position and chosen file names, outlives a test, so tests restore it or
// measure from where it stood.
const std::string kWarning = msg::kWarningCaption;
// These two texts are spelled out here, unlike their neighbours taken from msg, so a change of
// wording in the program shows up as a failed comparison.
const std::string kPrefixIT = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Inizio Testo'";
const std::string kPrefixDP = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Dove Puntare'";
const std::string kNoOperation = msg::kNoOperation;
const std::string kFailed = msg::kRebuildFailed;
const std::string kSucceeded = msg::kRebuildSucceeded;

// The wide string is a temporary that lives until the end of the full expression. That is long
// enough because SendMessageW returns only after the control has handled the text; a posted
// message would be left with a dangling pointer.
void SetText(HWND control, const std::string& text)
{
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(os::Utf8ToWide(text).c_str()));
}

// The Win32 toolkit with its two seams answered by the test: boxes are
// recorded instead of shown (unless realBoxes), open dialogs take their
// answers from a queue (an empty optional is a cancel) and keep what they
// were shown.
class TTestToolkit : public win32::TWin32Toolkit {
public:
    // While this is set, ShowBox blocks the window's thread until something closes the box, so a
    // closing thread has to be running before the call.
    bool realBoxes = false;
    // A real dialog takes nothing from answers and leaves no entry in dialogs, because
    // RunOpenDialog returns before it reaches either.
    bool realDialogs = false;
    std::vector<TBox> boxes;
    std::deque<std::optional<std::string>> answers;
    struct Shown {
        HWND owner;
        std::wstring file;   // the name the dialog opened with
        std::wstring filter; // entries joined with '|'; "-" for none
        DWORD flags;
    };
    // In the order they were opened, so a test can tell the first dialog from the next by index.
    std::vector<Shown> dialogs;

    void ShowBox(const TBox& box) override
    {
        if (realBoxes)
            TWin32Toolkit::ShowBox(box);
        else
            boxes.push_back(box);
    }
    bool RunOpenDialog(OPENFILENAMEW& settings) override
    {
        if (realDialogs)
            return TWin32Toolkit::RunOpenDialog(settings);
        // Taken before the answer is written, since lpstrFile is both the name the dialog opens
        // with and the buffer that receives the chosen one.
        Shown shown{settings.hwndOwner, settings.lpstrFile, L"-", settings.Flags};
        // A null filter keeps the "-" set above, so it can be told apart from a filter list that
        // is there but empty.
        if (settings.lpstrFilter != nullptr) {
            shown.filter.clear();
            // The filter is a run of null-terminated strings closed by an empty one. Each step
            // skips a string and its terminator, so "ROM GBA (*.gba)", "*.gba" and the empty end
            // become "ROM GBA (*.gba)|*.gba|".
            for (const wchar_t* p = settings.lpstrFilter; *p != L'\0'; p += wcslen(p) + 1)
                shown.filter += std::wstring(p) + L'|';
        }
        dialogs.push_back(shown);
        // ADD_FAILURE marks the test as failed but goes on, as a function that returns bool cannot
        // use the fatal macros. The missing answer is then treated as a cancel, so the click still
        // ends.
        if (answers.empty())
            ADD_FAILURE() << "a dialog with no answer prepared";
        // Copied out before pop_front, which destroys the element that front refers to.
        const std::optional<std::string> answer = answers.empty() ? std::nullopt : answers.front();
        if (!answers.empty())
            answers.pop_front();
        // A cancel returns before the buffer is touched, so lpstrFile still holds the name the
        // dialog opened with.
        if (!answer)
            return false;
        const std::wstring name = os::Utf8ToWide(*answer);
        name.copy(settings.lpstrFile, settings.nMaxFile - 1);
        settings.lpstrFile[name.size()] = L'\0';
        return true;
    }
};

// The toolkit, application and window are static and shared by all the tests of the suite, while
// gtest makes a new fixture object, and so a new dir, for each test. What SetUp does not reset
// carries over: the dialogs' FileName, the bar's position and the focus.
class Win32Window : public ::testing::Test {
protected:
    // The order matters: the progress bar's window class has to be registered before the form
    // creates its controls, and the application is built on a reference to the toolkit, so the
    // toolkit must exist first.
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        toolkit = new TTestToolkit;
        application = new TApplication(*toolkit);
        application->Initialize();
        // The caption that the box for a failed conversion is expected to carry in the real box
        // test.
        application->Title = kApplicationTitle;
        CreateMainForm(*application);
        Window().Show();
    }
    // The reverse of the set-up: the application holds a reference to the toolkit, so it goes
    // first.
    static void TearDownTestSuite()
    {
        delete application;
        delete toolkit;
    }
    // Brings the seams back to recording and empties their lists, so a test that turned on real
    // boxes or stopped early at an ASSERT does not affect the next one. The three fields go back
    // to a bare "0x", which a click on Button3 treats as a missing prefix.
    void SetUp() override
    {
        toolkit->realBoxes = false;
        toolkit->realDialogs = false;
        toolkit->boxes.clear();
        toolkit->answers.clear();
        toolkit->dialogs.clear();
        for (TControlId field : {TControlId::IT, TControlId::FT, TControlId::DP})
            SetText(Control(field), "0x");
    }

    // The cast is to a reference, so a form window of another type throws std::bad_cast instead of
    // giving a null pointer.
    static win32::TWin32FormWindow& Window() { return dynamic_cast<win32::TWin32FormWindow&>(Form1->Window()); }
    static HWND Control(TControlId id) { return Window().Control(id); }
    // BM_CLICK is sent, not posted: the call returns only when the click's handler has finished,
    // so its recorded boxes can be read on the next line. With a real box it does not return until
    // the box is closed.
    static void Click(TControlId button) { SendMessageW(Control(button), BM_CLICK, 0, 0); }
    static int BarPosition()
    {
        return static_cast<int>(SendMessageW(Control(TControlId::ProgressBar1), PBM_GETPOS, 0, 0));
    }
    // Hands over the recorded boxes and leaves the list empty, so the next check sees only what
    // came after this one.
    static std::vector<TBox> TakeBoxes() { return std::exchange(toolkit->boxes, {}); }

    static TTestToolkit* toolkit;
    static TApplication* application;
    TempDir dir;
};

TTestToolkit* Win32Window::toolkit = nullptr;
TApplication* Win32Window::application = nullptr;

// A key pressed and let go, through the dialog manager as the message loop
// does, and everything it causes handled.
void Press(HWND form, WPARAM key)
{
    for (UINT message : {WM_KEYDOWN, WM_KEYUP}) {
        // The target is looked up again for each message, because the key going down may already
        // have moved the focus, as Tab does. The form is only the fallback for when no window of
        // this thread has the focus.
        MSG event{GetFocus() != nullptr ? GetFocus() : form, message, key, 0, 0, {}};
        // True means the dialog manager has dealt with the message itself; translating and
        // dispatching it again would handle the key twice.
        if (!IsDialogMessageW(form, &event)) {
            TranslateMessage(&event);
            DispatchMessageW(&event);
        }
    }
    MSG pending;
    // Handles what the key left in the queue, for any window of this thread. PeekMessageW returns
    // at once when the queue is empty, where GetMessageW would wait for ever.
    while (PeekMessageW(&pending, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&pending);
        DispatchMessageW(&pending);
    }
}

TEST_F(Win32Window, FrameCaptionIconAndClientArea)
{
    HWND form = Window().Handle();
    EXPECT_EQ(Text(form), kForm1Layout.Caption);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(form, GWL_STYLE));
    // Compared with the whole mask, not just with zero: WS_CAPTION is itself two bits (WS_BORDER
    // and WS_DLGFRAME), so a non-zero result could come from a plain border.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), DWORD(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u) << "no maximise, no resize";
    RECT client;
    GetClientRect(form, &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height. The
    // layout's figures are used unscaled, so this holds on a screen of 96 pixels per inch.
    EXPECT_EQ(client.right, kForm1Layout.ClientWidth);
    EXPECT_EQ(client.bottom, kForm1Layout.ClientHeight);
    RECT frame;
    GetWindowRect(form, &frame);
    EXPECT_EQ(frame.left, kForm1Layout.Left);
    EXPECT_EQ(frame.top, kForm1Layout.Top);
    // A null module means the program file itself, so the icon must be linked into this test
    // program too.
    EXPECT_NE(FindResourceW(nullptr, L"MAINICON", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
    EXPECT_NE(GetClassLongPtrW(form, GCLP_HICON), 0u);
}

// Every control of the layout but the picture: class, text, bounds and font.
TEST_F(Win32Window, ControlsMatchTheLayout)
{
    for (const TControlLayout& layout : kControls) {
        SCOPED_TRACE(layout.Name);
        HWND control = Control(layout.Id);
        if (layout.Kind == TControlKind::Image) {
            EXPECT_EQ(control, nullptr) << "the window paints the picture itself";
            continue;
        }
        // Fatal on purpose of what follows: every check below needs a real window handle.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), Window().Handle());
        const char* expectedClass = layout.Kind == TControlKind::Button        ? "Button"
                                    : layout.Kind == TControlKind::Edit        ? "Edit"
                                    : layout.Kind == TControlKind::ProgressBar ? "msctls_progress32"
                                                                               : "Static";
        // Window class names do not depend on case, so the comparison ignores it as well.
        EXPECT_EQ(_stricmp(ClassOf(control).c_str(), expectedClass), 0) << ClassOf(control);
        EXPECT_EQ(Text(control), layout.Text);
        const RECT bounds = Bounds(control);
        EXPECT_EQ(bounds.left, layout.Left);
        EXPECT_EQ(bounds.top, layout.Top);
        EXPECT_EQ(bounds.bottom - bounds.top, layout.Height);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        if (layout.AutoWidth) {
            // As wide as its text in its own font.
            HDC dc = GetDC(control);
            // A fresh device context has the system font selected, and measuring with that would
            // give another width. The old font goes back before the context is released.
            HGDIOBJ old = SelectObject(dc, font);
            const std::wstring wide = os::Utf8ToWide(layout.Text);
            SIZE size{};
            GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(control, dc);
            // Without this, a failed measurement of 0 would agree with a control of no width.
            EXPECT_GT(size.cx, 0);
            EXPECT_EQ(bounds.right - bounds.left, size.cx);
        } else {
            EXPECT_EQ(bounds.right - bounds.left, layout.Width);
        }
        if (layout.Kind == TControlKind::ProgressBar)
            continue;
        LOGFONTW described{};
        ASSERT_NE(GetObjectW(font, sizeof described, &described), 0);
        EXPECT_EQ(os::WideToUtf8(described.lfFaceName), kFontFace);
        // A negative lfHeight asks for the height of the characters and a positive one for that of
        // the whole cell, so a PixelSize of 13 has to read back as -13.
        EXPECT_EQ(described.lfHeight, -layout.Font.PixelSize);
        EXPECT_EQ(described.lfWeight >= FW_BOLD, layout.Font.Bold);
    }
}

TEST_F(Win32Window, FieldsHaveNoBorderAndTheBarIsInSegments)
{
    for (TControlId field : {TControlId::IT, TControlId::FT, TControlId::DP}) {
        // A field can get its edge from either of two styles, the plain border or the sunken
        // extended one, so both must be absent.
        EXPECT_EQ(GetWindowLongPtrW(Control(field), GWL_STYLE) & WS_BORDER, 0);
        EXPECT_EQ(GetWindowLongPtrW(Control(field), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
    }
    HWND bar = Control(TControlId::ProgressBar1);
    EXPECT_EQ(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_SMOOTH, 0);
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, kProgressBar1.Min);
    EXPECT_EQ(range.iHigh, kProgressBar1.Max);
    EXPECT_EQ(SendMessageW(bar, PBM_GETSTEP, 0, 0), kProgressBar1.Step);
}

// What each coloured control is drawn in, asked of the window as Windows
// asks it (WM_CTLCOLORSTATIC / WM_CTLCOLOREDIT with a device context).
TEST_F(Win32Window, ColoursFollowTheLayout)
{
    HDC screen = GetDC(nullptr);
    // Only a place for the window to set its colours in; nothing is drawn on it, so no bitmap is
    // selected.
    HDC dc = CreateCompatibleDC(screen);
    int checked = 0;
    for (const TControlLayout& layout : kControls) {
        if (layout.Kind != TControlKind::Label && layout.Kind != TControlKind::Edit)
            continue;
        SCOPED_TRACE(layout.Name);
        ++checked;
        // Colours used as markers: if the window answers without setting its own, these stay in
        // the device context and the comparisons below fail.
        SetTextColor(dc, RGB(1, 2, 3));
        SetBkColor(dc, RGB(4, 5, 6));
        const UINT message = layout.Kind == TControlKind::Edit ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC;
        const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
            Window().Handle(), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(Control(layout.Id))));
        ASSERT_NE(brush, nullptr);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(layout.Background.has_value());
        LOGBRUSH fill{};
        GetObjectW(brush, sizeof fill, &fill);
        EXPECT_EQ(fill.lbColor, win32::ColorOf(*layout.Background)) << "an opaque background";
        EXPECT_EQ(GetBkColor(dc), win32::ColorOf(*layout.Background));
        EXPECT_EQ(GetTextColor(dc), win32::ColorOf(layout.Font.Color));
    }
    // Guards the loop itself: if the layout lost its labels and fields, the checks above would
    // pass without having looked at anything.
    EXPECT_EQ(checked, 7);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    // System colours are the system's; the others are fixed.
    EXPECT_EQ(win32::ColorOf(TColorName::clActiveCaption), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_EQ(win32::ColorOf(TColorName::clBlack), RGB(0, 0, 0));
    EXPECT_EQ(win32::ColorOf(TColorName::clWhite), RGB(255, 255, 255));
}

TEST_F(Win32Window, TabOrderAndNoInitialFocus)
{
    HWND form = Window().Handle();
    // Depends on the focus being where the window left it, which is why the tests that move it
    // give it back to the form at their end.
    EXPECT_EQ(GetFocus(), form) << "no control has the focus when the window opens";
    std::vector<const TControlLayout*> stops;
    for (const TControlLayout& layout : kControls)
        if (layout.TabOrder > 0)
            stops.push_back(&layout);
    std::sort(stops.begin(), stops.end(), [](auto* a, auto* b) { return a->TabOrder < b->TabOrder; });
    ASSERT_EQ(stops.size(), 5u);
    EXPECT_EQ(stops.front()->Id, TControlId::Button1);
    for (std::size_t i = 0; i < stops.size(); ++i) {
        SCOPED_TRACE(stops[i]->Name);
        // The remainder closes the ring: with five stops, the one after index 4 is (4 + 1) % 5 =
        // 0, the first again. Each pair is then walked forwards and backwards.
        HWND current = Control(stops[i]->Id), next = Control(stops[(i + 1) % stops.size()]->Id);
        EXPECT_EQ(GetNextDlgTabItem(form, current, FALSE), next);
        EXPECT_EQ(GetNextDlgTabItem(form, next, TRUE), current);
    }
    for (const TControlLayout& layout : kControls) {
        if (layout.TabOrder == 0 && Control(layout.Id) != nullptr) {
            EXPECT_EQ(GetWindowLongPtrW(Control(layout.Id), GWL_STYLE) & WS_TABSTOP, 0) << layout.Name;
        }
    }
}

TEST_F(Win32Window, BackgroundDecodedAndDrawnOneRowUp)
{
    HBITMAP picture = Window().Background();
    ASSERT_NE(picture, nullptr);
    BITMAP info{};
    GetObjectW(picture, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, kPictureWidth);
    EXPECT_EQ(info.bmHeight, kPictureHeight);
    // The window's client pixel (x, 0) is the picture's row 1, away from the
    // controls; read both back after a paint.
    HWND form = Window().Handle();
    // RDW_UPDATENOW paints before the call returns, so the pixels read below are those of this
    // paint.
    RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC screen = GetDC(form);
    HDC source = CreateCompatibleDC(screen);
    // GetPixel reads a bitmap only through a device context that has it selected. The old bitmap
    // is put back before DeleteDC, so the window's picture is not left selected in a context that
    // is going away.
    HGDIOBJ old = SelectObject(source, picture);
    int same = 0, sameUnshifted = 0;
    // x runs 100, 103 and so on to 397, which makes the 100 samples that the checks below count
    // on.
    for (int x = 100; x < 400; x += 3) {
        const COLORREF shown = GetPixel(screen, x, 150);
        same += shown == GetPixel(source, x, 151);
        sameUnshifted += shown == GetPixel(source, x, 150);
    }
    SelectObject(source, old);
    DeleteDC(source);
    ReleaseDC(form, screen);
    EXPECT_EQ(same, 100);
    // Shows that the sample can tell one row from the next: on a flat stretch of the picture the
    // shifted match would prove nothing.
    EXPECT_LT(sameUnshifted, 100);
}

TEST_F(Win32Window, OpenDialogsFiltersFlagsAndTheLastName)
{
    const std::string path = dir.File("scelta è.gba");
    // One answer for each of the next two calls: the first picks the file, the second cancels.
    toolkit->answers = {path, std::nullopt};
    EXPECT_TRUE(Form1->OpenDialog1->Execute());
    EXPECT_FALSE(Form1->OpenDialog1->Execute());
    EXPECT_EQ(Form1->OpenDialog1->FileName, path) << "a cancel keeps the name";
    toolkit->answers = {std::nullopt};
    EXPECT_FALSE(Form1->OpenDialog2->Execute());
    ASSERT_EQ(toolkit->dialogs.size(), 3u);
    // Indexes follow the calls: 0 and 1 are the two runs of OpenDialog1, 2 is the single run of
    // OpenDialog2.
    EXPECT_EQ(toolkit->dialogs[0].filter, L"ROM GBA (*.gba)|*.gba|");
    EXPECT_EQ(toolkit->dialogs[1].file, os::Utf8ToWide(path)) << "opens on the name chosen before";
    EXPECT_EQ(toolkit->dialogs[2].filter, L"-") << "every file";
    for (const auto& shown : toolkit->dialogs) {
        EXPECT_EQ(shown.owner, Window().Handle());
        EXPECT_EQ(shown.flags & OFN_FILEMUSTEXIST, 0u) << "a typed missing name reaches the run";
        EXPECT_NE(shown.flags & OFN_HIDEREADONLY, 0u);
        EXPECT_NE(shown.flags & OFN_NOCHANGEDIR, 0u);
    }
    // The form is shared and SetUp does not touch this name, so it would still be there when a
    // later test opens the dialog.
    Form1->OpenDialog1->FileName.clear();
}

TEST_F(Win32Window, RangeFieldChecksAndConversionErrors)
{
    const std::string path = dir.File("rom.bin");
    WriteFile(path, Bytes(0x100, 0x41));
    // "10" and "3" lack the prefix and "0x20" has it, so the click is expected to warn about the
    // first and the third field, in that order, and then say once that nothing was done.
    SetText(Control(TControlId::IT), "10");
    SetText(Control(TControlId::FT), "0x20");
    SetText(Control(TControlId::DP), "3");
    Click(TControlId::Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{{kPrefixIT, kWarning}, {kPrefixDP, kWarning}, {kNoOperation, kWarning}}));
    EXPECT_TRUE(toolkit->dialogs.empty()) << "no dialog";

    // "Dove Puntare" still holds "3", yet only the conversion box is expected: the error in the
    // first field ends the click before the third field's prefix is reported.
    SetText(Control(TControlId::IT), "0x12G4");
    Click(TControlId::Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{{"'0x12G4' is not a valid integer value.", "Korvath", TBoxIcon::Stop}}));
    EXPECT_TRUE(toolkit->dialogs.empty());
    EXPECT_EQ(ReadFile(path), Bytes(0x100, 0x41));
}

// "Dove Puntare" on text: the error box gives the reason on its second line,
// and nothing is written.
TEST_F(Win32Window, ARefusedTableIsSaidWithItsReason)
{
    const std::string path = dir.File("refused.bin");
    Bytes image(0x100, 0x41);
    // A zero ends a string inside the range 0x10 to 0x1F. The bytes from 0x80 stay 0x41, not the
    // 0xFF of free space, and that is what makes this table refused where the end-to-end test has
    // it written.
    image[0x12] = 0;
    WriteFile(path, image);
    SetText(Control(TControlId::IT), "0x10");
    SetText(Control(TControlId::FT), "0x1F");
    SetText(Control(TControlId::DP), "0x80");
    toolkit->answers = {path};
    Click(TControlId::Button3);
    const std::vector<TBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, kWarning);
    // rfind with position 0 can match only at the start, so this asks whether the text begins so;
    // the rest of the message is left open.
    EXPECT_EQ(boxes[0].Text.rfind(kFailed + "\na 0x80 non c'è una tabella dei puntatori del blocco", 0), 0u)
        << boxes[0].Text;
    EXPECT_EQ(ReadFile(path), image);
}

TEST_F(Win32Window, RangeRebuildEndToEnd)
{
    // The space and the accented letter take the name through the conversions between UTF-8 and
    // wide text, both in the dialog's buffer and on disk.
    const std::string path = dir.File("rom è.bin");
    Bytes image(0x100, 0x41);
    // Two strings end in the range, at 0x12 and at 0x1F, so two pointers are expected.
    image[0x12] = 0;
    image[0x1F] = 0;
    std::fill(image.begin() + 0x80, image.end(), 0xFF); // free space for the table
    WriteFile(path, image);
    SetText(Control(TControlId::IT), "0x10");
    SetText(Control(TControlId::FT), "0x1F");
    SetText(Control(TControlId::DP), "0x80");

    toolkit->answers = {std::nullopt};
    Click(TControlId::Button3);
    EXPECT_TRUE(TakeBoxes().empty()) << "Cancel ends the click";
    EXPECT_EQ(ReadFile(path), image);

    toolkit->answers = {path};
    Click(TControlId::Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{{kSucceeded, msg::kInformationCaption}}));
    Bytes expected = image;
    // Each pointer is 0x08000000 plus the offset just after a zero: 0x12 + 1 gives 0x08000013 and
    // 0x1F + 1 gives 0x08000020. They are four bytes each, so the second goes to 0x84. Comparing
    // the whole file also shows that no other byte changed.
    PutWord(expected, 0x80, 0x08000013);
    PutWord(expected, 0x84, 0x08000020);
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(Form1->OpenDialog2->FileName, path);

    // Pointers that would run off the end: refused, nothing written.
    WriteFile(path, image);
    // The first pointer would fill 0xFC to 0xFF, the last four bytes of the file; the second would
    // start at 0x100, which is the file's length. The refusal covers both, so not even the one
    // that fits is written.
    SetText(Control(TControlId::DP), "0xFC");
    toolkit->answers = {path};
    Click(TControlId::Button3);
    EXPECT_EQ(TakeBoxes(),
              (std::vector<TBox>{
                  {kFailed + "\nil puntatore 2 andrebbe a 0x100, fuori dal file (lungo 0x100 byte).", kWarning}}));
    EXPECT_EQ(ReadFile(path), image);

    // A name that names no file: refused, nothing made.
    SetText(Control(TControlId::DP), "0x80");
    // The answer stands for a name typed by hand: the dialog does not ask for an existing file, so
    // the rebuild itself has to notice that it is missing.
    toolkit->answers = {dir.File("manca.bin")};
    Click(TControlId::Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{
                               {kFailed + "\nimpossibile aprire \"" + dir.File("manca.bin") + "\": il file non esiste.",
                                kWarning}}));

    // The fields swapped: refused with the reason, nothing written.
    SetText(Control(TControlId::IT), "0x1F");
    SetText(Control(TControlId::FT), "0x10");
    toolkit->answers = {path};
    Click(TControlId::Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{{kFailed + "\nil blocco è vuoto: l'inizio del testo 0x1F viene dopo la "
                                                         "fine 0x10 (forse Inizio Testo e Fine Testo sono scambiati).",
                                               kWarning}}));
    EXPECT_EQ(ReadFile(path), image);
    EXPECT_FALSE(std::filesystem::exists(NativePath(dir.File("manca.bin"))));
}

TEST_F(Win32Window, DialogueRebuildEndToEnd)
{
    const std::string path = dir.File("rom.gba");
    const GameImage full = GameImage::WithTerminators(20, 11);
    WriteFile(path, full.bytes);
    // The bar keeps its position from one click to the next and SetUp does not reset it, so the
    // test measures how far it moves from here.
    const int before = BarPosition();

    toolkit->answers = {std::nullopt};
    Click(TControlId::Button1);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(BarPosition(), before);
    EXPECT_EQ(ReadFile(path), full.bytes);

    toolkit->answers = {path};
    Click(TControlId::Button1);
    EXPECT_TRUE(TakeBoxes().empty()) << "success says nothing";
    // The image was made with 20 as its first figure, and the bar moves on by the same amount.
    EXPECT_EQ(BarPosition(), before + 20);
    EXPECT_EQ(GetWord(ReadFile(path), kPointerAreaFirst), 0x08000000u + static_cast<std::uint32_t>(full.targets[0]));

    // A file too short for the range: refused, the bar stays.
    const std::string small = dir.File("corta.gba");
    WriteFile(small, Bytes(0x1000, 0x41));
    toolkit->answers = {small};
    Click(TControlId::Button1);
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{{kFailed +
                                                   "\nl'immagine è troppo corta: 0x1000 byte, ma il testo dei "
                                                   "dialoghi e i suoi puntatori arrivano fino a " +
                                                   HexOffset(kPointerAreaEnd - 1) + ".",
                                               kWarning}}));
    EXPECT_EQ(BarPosition(), before + 20);
    EXPECT_EQ(ReadFile(small), Bytes(0x1000, 0x41));
}

// Enter on a focused button clicks it through IsDialogMessage, as a mouse
// click does; Escape and Enter without a focused button do nothing.
TEST_F(Win32Window, KeyboardReachesTheButtonsThroughTheDialogManager)
{
    // The first field lacks its prefix on purpose: a click then shows itself by two boxes and
    // never gets as far as a file dialog.
    SetText(Control(TControlId::IT), "1");
    SetText(Control(TControlId::FT), "0x2");
    SetText(Control(TControlId::DP), "0x3");
    SetFocus(Window().Handle());
    Press(Window().Handle(), VK_RETURN);
    Press(Window().Handle(), VK_ESCAPE);
    EXPECT_TRUE(TakeBoxes().empty());
    SetFocus(Control(TControlId::Button3));
    Press(Window().Handle(), VK_RETURN);
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{{kPrefixIT, kWarning}, {kNoOperation, kWarning}}));
    // The window is shared, so the focus goes back to the form for the tests that follow.
    SetFocus(Window().Handle());
}

// The focus comes back to the control that had it once a real file dialog
// is cancelled, and once the window is left for another one and taken back:
// Space then presses the same button again.
TEST_F(Win32Window, TheFocusComesBackToItsControl)
{
    HWND form = Window().Handle();
    SetActiveWindow(form);
    SetFocus(form);
    Press(form, VK_TAB);
    // Fatal, because Space below goes to whatever has the focus and would otherwise press nothing.
    ASSERT_EQ(GetFocus(), Control(TControlId::Button1)) << "Tab reaches the first button";

    toolkit->realDialogs = true;
    // Started before the key is pressed, as Press does not return while the dialog is open. The
    // cancel is posted, so this thread does not wait for the dialog to act on it.
    std::thread cancel = WhenDialogShows(form, [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    Press(form, VK_SPACE);
    cancel.join();
    toolkit->realDialogs = false;
    EXPECT_EQ(GetFocus(), Control(TControlId::Button1)) << "after the dialog";
    toolkit->answers = {std::nullopt};
    Press(form, VK_SPACE);
    // Only this second dialog is counted, since the real one before it was not recorded.
    EXPECT_EQ(toolkit->dialogs.size(), 1u) << "Space opens the dialog again";

    // Another window taken in front, then this one again.
    HWND other = CreateWindowExW(0, L"STATIC", L"altro programma", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    SetActiveWindow(other);
    // Makes sure the focus has really left the button; otherwise finding it there afterwards would
    // say nothing about its return.
    EXPECT_NE(GetFocus(), Control(TControlId::Button1));
    SetActiveWindow(form);
    EXPECT_EQ(GetFocus(), Control(TControlId::Button1)) << "after another window";
    DestroyWindow(other);
    SetFocus(form);
}

// The two buttons draw their captions in the layout's colours (navy, and the
// system's hot-light colour), not the black the button draws by itself: read
// back from the pixels on screen. A hot-light colour that would not show on
// the button's face gives way to the button text colour.
TEST_F(Win32Window, ButtonCaptionsHaveTheirColours)
{
    // Counts the pixels of exactly this colour after a forced repaint. Pixels blended at the edges
    // of smoothed letters do not count, so the limits below are a rough floor and ceiling, not
    // exact figures.
    const auto captionPixels = [](HWND button, COLORREF colour) {
        RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        RECT client;
        GetClientRect(button, &client);
        HDC dc = GetDC(button);
        int count = 0;
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x)
                count += GetPixel(dc, x, y) == colour ? 1 : 0;
        ReleaseDC(button, dc);
        return count;
    };
    const int element = COLOR_HOTLIGHT;
    // SetSysColors changes the colour for the whole desktop session, not just for this program, so
    // the value is kept and put back at the end.
    const COLORREF saved = GetSysColor(element);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // A system blue, as on Windows, then one too close to the button's face.
    const COLORREF faint =
        RGB(std::max(0, GetRValue(face) - 8), std::max(0, GetGValue(face) - 8), std::max(0, GetBValue(face) - 8));
    // The faint colour is the button's face less 8 in each channel, stopped at 0: a channel of 240
    // becomes 232 and one of 5 becomes 0.
    for (const COLORREF hotLight : {RGB(0, 102, 204), faint}) {
        SetSysColors(1, &element, &hotLight);
        for (TControlId id : {TControlId::Button1, TControlId::Button3}) {
            const TControlLayout& layout = ControlLayout(id);
            SCOPED_TRACE(layout.Name);
            // Button1 has a fixed navy and must not follow the system. Button3 takes the hot-light
            // colour, or the button text colour when the hot-light one is too faint.
            const COLORREF expected = id == TControlId::Button1 ? RGB(0, 0, 128)
                                      : hotLight == faint       ? GetSysColor(COLOR_BTNTEXT)
                                                                : hotLight;
            EXPECT_EQ(win32::CaptionColour(layout), expected);
            EXPECT_GT(captionPixels(Control(id), expected), 20) << "caption pixels in its colour";
            // When the expected colour is the plain one itself, the caption is made of those
            // pixels, so asking for fewer than 5 of them would contradict the check above.
            if (expected != GetSysColor(COLOR_BTNTEXT)) {
                EXPECT_LT(captionPixels(Control(id), GetSysColor(COLOR_BTNTEXT)), 5) << "pixels in the plain colour";
            }
        }
    }
    SetSysColors(1, &element, &saved);
}

// Real boxes with a word longer than the screen is wide (hundreds of digits, a
// deep path): the box breaks it where its lines end, and every line fits its
// place whole; taking out the box's own breaks gives the message back, and
// the box copies the message as it is.
TEST_F(Win32Window, ALongWordBreaksInsideItsBoxWithNothingLost)
{
    toolkit->realBoxes = true;
    std::string deep = "C:\\users\\traduttore\\AppData\\Local\\Korvath";
    while (deep.size() < 280)
        deep += "\\cartella-di-lavoro";
    // The third text has a line break of its own, a lone "\n". Unbroken takes out only "\r\n"
    // pairs, so that break must still be there when the text is compared with the message.
    const std::string texts[] = {
        "'0x" + std::string(600, '1') + "' is not a valid integer value.",
        "Il diario è stato messo da parte in \"" + deep + "\\1-2.accantonato\".",
        kFailed + "\nimpossibile aprire \"" + deep + "\\rom.gba\": il file non esiste.",
    };
    for (const std::string& message : texts) {
        SCOPED_TRACE(message.substr(0, 40));
        // Filled by the closing thread and read here only after join, so the two threads never use
        // it at the same time.
        BoxReading box;
        std::wstring copied;
        std::thread closer = WhenDialogShows(Window().Handle(), [&](HWND dialog) {
            // Everything is read while the box is still open; the click that closes it is posted
            // last.
            box = ReadBox(dialog);
            // Sent and not posted, so the box has finished copying before the clipboard is opened.
            SendMessageW(dialog, WM_COPY, 0, 0);
            if (OpenClipboard(nullptr)) {
                if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                    // The memory belongs to the clipboard, so the text is copied into the string
                    // before the clipboard is closed.
                    copied = static_cast<const wchar_t*>(GlobalLock(data));
                    GlobalUnlock(data);
                }
                CloseClipboard();
            }
            PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        });
        toolkit->ShowBox({message, "Korvath", TBoxIcon::Stop});
        closer.join();
        EXPECT_EQ(Unbroken(box.Shown), message) << "every character shown";
        EXPECT_NE(box.Shown.find(L"\r\n"), std::wstring::npos) << "broken into lines";
        EXPECT_LE(box.WidestLine, box.Label.right - box.Label.left) << "every line fits its place";
        EXPECT_LE(box.LinesHeight, box.Label.bottom - box.Label.top);
        EXPECT_GE(box.Frame.left, box.WorkArea.left);
        EXPECT_GE(box.Frame.top, box.WorkArea.top);
        EXPECT_LE(box.Frame.right, box.WorkArea.right);
        EXPECT_LE(box.Frame.bottom, box.WorkArea.bottom);
        std::wstring expected = os::Utf8ToWide(message);
        // Makes each "\n" a "\r\n", the form the copied text is expected in. The insertion moves
        // the "\n" to at + 1, so the search goes on from at + 2; from at + 1 it would find the
        // same one for ever. In "a\nb" the break is found at 1, and the next search starts at 3,
        // on the "b".
        for (std::size_t at = expected.find(L'\n'); at != std::wstring::npos; at = expected.find(L'\n', at + 2))
            expected.insert(at, 1, L'\r');
        EXPECT_EQ(copied, expected) << "Ctrl+C copies the message";
    }
}

// A value of thousands of characters typed in a field: its box, shown by the
// form, gives its start and end and its length, and stays on the screen.
TEST_F(Win32Window, AThousandsLongValueIsCutInItsBox)
{
    toolkit->realBoxes = true;
    // 3002 characters with the prefix, which is the figure the box has to name; the quotes around
    // the value are not counted.
    const std::string typed = "0x" + std::string(3000, '1');
    SetText(Control(TControlId::IT), typed);
    SetText(Control(TControlId::FT), "0x2");
    SetText(Control(TControlId::DP), "0x3");
    RECT box{};
    std::string shown;
    std::thread closer = WhenDialogShows(Window().Handle(), [&](HWND dialog) {
        GetWindowRect(dialog, &box);
        shown = Unbroken(ReadBox(dialog).Shown);
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    Click(TControlId::Button3);
    closer.join();
    // The expected text comes from the program's own shortening, so the next check looks for the
    // count as a literal, apart from that function.
    EXPECT_EQ(shown, ShortenLongRuns("'" + typed + "' is not a valid integer value.", kLongestShownRun));
    EXPECT_NE(shown.find("(3002 caratteri)"), std::string::npos) << shown;
    EXPECT_GE(box.left, 0);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LE(box.bottom, GetSystemMetrics(SM_CYSCREEN));
}

TEST_F(Win32Window, ConverterErrorBoxHasTheStopIcon)
{
    // Called directly with no click, so only the converter's own box is expected, under its own
    // caption "Error".
    Form1->HexConv1->StringCode("");
    EXPECT_EQ(TakeBoxes(), (std::vector<TBox>{{THexConv::kEmptyInputMessage, "Error", TBoxIcon::Stop}}));
}

// Real MessageBoxW boxes, found from a second thread and closed with their
// OK button: caption, text and icon as Windows shows them.
TEST_F(Win32Window, RealMessageBoxesFoundAndClosed)
{
    toolkit->realBoxes = true;
    struct Seen {
        std::string caption, text;
        bool icon = false;
        bool ownedByTheWindow = false;
    };
    const DWORD thread = GetWindowThreadProcessId(Window().Handle(), nullptr);
    const HWND form = Window().Handle();
    // Closes count boxes, one after the other, recording each.
    const auto closeBoxes = [thread, form](std::size_t count, std::vector<Seen>& seen) {
        return std::thread([&seen, count, thread, form] {
            HWND previous = nullptr;
            // Gives up after 1000 waits of 20 ms, about 20 seconds, so a box that never comes ends
            // in a failed count and not in a thread that never finishes.
            for (int tries = 0; tries < 1000 && seen.size() < count; ++tries) {
                HWND box = VisibleDialog(thread);
                // The click is posted, so the box just recorded may still be on screen at the next
                // look. It is passed over while it exists, or it would be recorded twice.
                if (box == nullptr || (box == previous && IsWindow(previous))) {
                    Sleep(20);
                    continue;
                }
                Seen one;
                one.caption = Text(box);
                one.text = Unbroken(ReadBox(box).Shown);
                one.ownedByTheWindow = GetWindow(box, GW_OWNER) == form;
                EnumChildWindows(
                    box,
                    [](HWND child, LPARAM icon) {
                        // The static control's type is a value in the low style bits and not a
                        // flag, so it is masked out and compared. The control must also be visible
                        // and hold an icon, so an empty or hidden one does not count.
                        if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                            ClassOf(child) == "Static" && IsWindowVisible(child) &&
                            SendMessageW(child, STM_GETICON, 0, 0) != 0)
                            *reinterpret_cast<bool*>(icon) = true;
                        // TRUE goes on to the next child; the flag is only ever set, so a later
                        // child cannot undo it.
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&one.icon));
                seen.push_back(one);
                previous = box;
                PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
            }
        });
    };
    std::vector<Seen> boxes;
    std::thread closer = closeBoxes(2, boxes);
    SetText(Control(TControlId::IT), "0x1");
    SetText(Control(TControlId::FT), "0x2");
    Click(TControlId::Button3); // DP is only "0x": its box, then "no operation"
    closer.join();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, kWarning);
    EXPECT_EQ(boxes[0].text, kPrefixDP);
    EXPECT_EQ(boxes[1].text, kNoOperation);
    for (const Seen& box : boxes) {
        EXPECT_FALSE(box.icon);
        EXPECT_TRUE(box.ownedByTheWindow);
    }

    std::vector<Seen> stop;
    // The first thread has been joined above; assigning to a std::thread that is still joinable
    // would end the program.
    closer = closeBoxes(1, stop);
    // The other two fields still hold "0x1" and "0x2". "0xZ" has the prefix but is no number, so
    // the click gives the single conversion box and no "no operation" after it.
    SetText(Control(TControlId::DP), "0xZ");
    Click(TControlId::Button3);
    closer.join();
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].caption, kApplicationTitle);
    EXPECT_EQ(stop[0].text, "'0xZ' is not a valid integer value.");
    EXPECT_TRUE(stop[0].icon);
    EXPECT_TRUE(stop[0].ownedByTheWindow);
}

} // namespace
} // namespace korvath::test
