// The Win32 window, run in this process under Wine: its controls read back
// through the Win32 API, both buttons driven with BM_CLICK, and one real
// message box found and closed.
#include "Exception.h"
#include "Form.h"
#include "GameImage.h"
#include "PointerSlots.h"
#include "TestFiles.h"
#include "Toolkit.h"
#include "WideText.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

namespace korvath::test {
namespace {

using win32::TShownBox;

const std::string kWarning = "Attenzione!";
const std::string kPrefixIT = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Inizio Testo'";
const std::string kPrefixDP = "Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Dove Puntare'";
const std::string kNoOperation = "Nessuna Operazione Eseguita";
const std::string kFailed = "Errore durante il ripuntamento!!";
const std::string kSucceeded = "Operazione Terminata con Successo!!";

std::string Text(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return os::WideToUtf8(text);
}

std::string ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return os::WideToUtf8(name);
}

// The control's rectangle in its parent's client coordinates.
RECT Bounds(HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void SetText(HWND control, const std::string& text)
{
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(os::Utf8ToWide(text).c_str()));
}

class Win32Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        application = new win32::TApplication;
        win32::Application = application;
        form = new win32::TForm1(GetModuleHandleW(nullptr));
        application->MainForm = form->Handle;
        form->Show(SW_SHOWNORMAL);
    }
    static void TearDownTestSuite()
    {
        delete form;
        delete application;
        win32::Application = nullptr;
    }
    void SetUp() override
    {
        win32::TMessageSeam::SetResponder([this](const TShownBox& box) { boxes.push_back(box); });
        win32::TOpenDialog::PresetAnswers({});
        for (HWND field : {form->IT, form->FT, form->DP})
            SetText(field, "0x");
    }
    void TearDown() override { win32::TMessageSeam::SetResponder({}); }

    static void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
    std::vector<TShownBox> TakeBoxes() { return std::exchange(boxes, {}); }
    static int BarPosition() { return static_cast<int>(SendMessageW(form->ProgressBar1, PBM_GETPOS, 0, 0)); }

    static win32::TApplication* application;
    static win32::TForm1* form;
    std::vector<TShownBox> boxes;
    TempDir dir;
};

win32::TApplication* Win32Window::application = nullptr;
win32::TForm1* Win32Window::form = nullptr;

TEST_F(Win32Window, FrameCaptionAndClientArea)
{
    EXPECT_EQ(Text(form->Handle), "KORVATH PER ROM BOF GBA USA");
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(form->Handle, GWL_STYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), DWORD(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u) << "no maximise, no resize";
    RECT client;
    GetClientRect(form->Handle, &client);
    EXPECT_EQ(client.right - client.left, 480);
    EXPECT_EQ(client.bottom - client.top, 309);
    RECT frame;
    GetWindowRect(form->Handle, &frame);
    EXPECT_EQ(frame.left, 244);
    EXPECT_EQ(frame.top, 191);
    // The icon, from the program's MAINICON resource.
    EXPECT_NE(FindResourceW(nullptr, L"MAINICON", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
    EXPECT_NE(GetClassLongPtrW(form->Handle, GCLP_HICON), 0u);
}

struct ControlCase {
    const char* name;
    HWND win32::TForm1::*control;
    const char* windowClass;
    const char* text;
    RECT bounds; // left, top, right, bottom; right -1: the label's width follows its text
    int fontPixels;
    bool bold;
};

TEST_F(Win32Window, ControlsClassTextBoundsAndFont)
{
    const ControlCase cases[] = {
        {"Button1", &win32::TForm1::Button1, "Button", "Apri Rom per Ripuntare i Dialoghi", {2, 8, 171, 25}, 11, false},
        {"IT", &win32::TForm1::IT, "Edit", "0x", {68, 248, 189, 265}, 13, false},
        {"FT", &win32::TForm1::FT, "Edit", "0x", {68, 272, 189, 289}, 13, false},
        {"DP", &win32::TForm1::DP, "Edit", "0x", {280, 248, 401, 265}, 13, false},
        {"Button3", &win32::TForm1::Button3, "Button", "Apri Rom da Ripuntare", {281, 272, 402, 289}, 11, false},
        {"ProgressBar1", &win32::TForm1::ProgressBar1, "msctls_progress32", "", {173, 7, 478, 24}, 11, false},
        {"Label1", &win32::TForm1::Label1, "Static", "Korvath per altro testo", {160, 223, -1, 236}, 11, true},
        {"Label2", &win32::TForm1::Label2, "Static", "Inizio Testo", {8, 250, -1, 263}, 11, false},
        {"Label3", &win32::TForm1::Label3, "Static", " Fine Testo", {9, 273, -1, 286}, 11, false},
        {"Label4", &win32::TForm1::Label4, "Static", "Dove Puntare", {208, 250, -1, 263}, 11, false},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND control = form->*c.control;
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), form->Handle);
        EXPECT_EQ(_stricmp(ClassOf(control).c_str(), c.windowClass), 0) << ClassOf(control);
        EXPECT_EQ(Text(control), c.text);
        const RECT bounds = Bounds(control);
        EXPECT_EQ(bounds.left, c.bounds.left);
        EXPECT_EQ(bounds.top, c.bounds.top);
        EXPECT_EQ(bounds.bottom, c.bounds.bottom);
        if (c.bounds.right >= 0) {
            EXPECT_EQ(bounds.right, c.bounds.right);
        } else {
            // As wide as its text in its own font.
            HDC dc = GetDC(control);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
            const std::wstring wide = os::Utf8ToWide(c.text);
            SIZE size{};
            GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(control, dc);
            EXPECT_GT(size.cx, 0);
            EXPECT_EQ(bounds.right - bounds.left, size.cx);
        }
        LOGFONTW font{};
        ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font), 0);
        EXPECT_EQ(os::WideToUtf8(font.lfFaceName), "MS Sans Serif");
        EXPECT_EQ(font.lfHeight, -c.fontPixels);
        EXPECT_EQ(font.lfWeight >= FW_BOLD, c.bold);
    }
}

TEST_F(Win32Window, FieldsHaveNoBorderAndTheBarIsInSegmentsOverEverySlot)
{
    for (HWND field : {form->IT, form->FT, form->DP}) {
        EXPECT_EQ(GetWindowLongPtrW(field, GWL_STYLE) & WS_BORDER, 0);
        EXPECT_EQ(GetWindowLongPtrW(field, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
    }
    EXPECT_EQ(GetWindowLongPtrW(form->ProgressBar1, GWL_STYLE) & PBS_SMOOTH, 0);
    PBRANGE range{};
    SendMessageW(form->ProgressBar1, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, PointerSlots.Size);
    EXPECT_EQ(PointerSlots.Size, 2602);
    // One step per PBM_STEPIT.
    const int before = BarPosition();
    SendMessageW(form->ProgressBar1, PBM_STEPIT, 0, 0);
    EXPECT_EQ(BarPosition(), before + 1);
    SendMessageW(form->ProgressBar1, PBM_SETPOS, before, 0);
}

struct ColorCase {
    const char* name;
    HWND win32::TForm1::*control;
    UINT message;
    COLORREF text;
    COLORREF background;
};

TEST_F(Win32Window, ColoursTheControlsAreDrawnIn)
{
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0), caption = RGB(0x0A, 0x24, 0x6A);
    const ColorCase cases[] = {
        {"Label1", &win32::TForm1::Label1, WM_CTLCOLORSTATIC, white, black},
        {"Label2", &win32::TForm1::Label2, WM_CTLCOLORSTATIC, white, caption},
        {"Label3", &win32::TForm1::Label3, WM_CTLCOLORSTATIC, white, caption},
        {"Label4", &win32::TForm1::Label4, WM_CTLCOLORSTATIC, white, caption},
        {"IT", &win32::TForm1::IT, WM_CTLCOLOREDIT, black, white},
        {"FT", &win32::TForm1::FT, WM_CTLCOLOREDIT, black, white},
        {"DP", &win32::TForm1::DP, WM_CTLCOLOREDIT, black, white},
    };
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetTextColor(dc, RGB(1, 2, 3));
        SetBkColor(dc, RGB(4, 5, 6));
        const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(form->Handle, c.message, reinterpret_cast<WPARAM>(dc),
                                                                 reinterpret_cast<LPARAM>(form->*c.control)));
        ASSERT_NE(brush, nullptr);
        LOGBRUSH fill{};
        GetObjectW(brush, sizeof fill, &fill);
        EXPECT_EQ(fill.lbColor, c.background) << "the control's background (opaque)";
        EXPECT_EQ(GetBkColor(dc), c.background);
        EXPECT_EQ(GetTextColor(dc), c.text);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(Win32Window, TabOrderAndNoInitialFocus)
{
    // Nothing but the window itself has the focus when it opens.
    EXPECT_EQ(GetFocus(), form->Handle);
    const std::vector<HWND> order = {form->Button1, form->IT, form->FT, form->DP, form->Button3};
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetNextDlgTabItem(form->Handle, order[i], FALSE), order[(i + 1) % order.size()]);
        EXPECT_EQ(GetNextDlgTabItem(form->Handle, order[(i + 1) % order.size()], TRUE), order[i]);
    }
    for (HWND skipped : {form->ProgressBar1, form->Label1, form->Label2, form->Label3, form->Label4})
        EXPECT_EQ(GetWindowLongPtrW(skipped, GWL_STYLE) & WS_TABSTOP, 0);
}

TEST_F(Win32Window, BackgroundPictureDecodedFromTheResource)
{
    ASSERT_NE(form->Background(), nullptr);
    BITMAP picture{};
    GetObjectW(form->Background(), sizeof picture, &picture);
    EXPECT_GE(picture.bmWidth, 480);
    EXPECT_GE(picture.bmHeight, 310);
}

TEST_F(Win32Window, OpenDialogSettings)
{
    std::vector<OPENFILENAMEW> seen;
    std::vector<std::wstring> shownNames;
    win32::TOpenDialog::SetInspector([&](const OPENFILENAMEW& dialog) -> std::optional<std::string> {
        seen.push_back(dialog);
        shownNames.emplace_back(dialog.lpstrFile);
        if (dialog.lpstrFilter != nullptr) {
            // Walk the double-NUL-terminated list.
            std::wstring filter;
            for (const wchar_t* p = dialog.lpstrFilter; *p != L'\0'; p += wcslen(p) + 1)
                filter += std::wstring(p) + L'|';
            shownNames.back() += L"#" + filter;
        }
        return seen.size() == 1 ? std::optional<std::string>(dir.File("scelta è.gba")) : std::nullopt;
    });
    win32::TOpenDialog dialog(form->Handle);
    dialog.Filter = "ROM GBA (*.gba)|*.gba";
    EXPECT_TRUE(dialog.Execute());
    EXPECT_FALSE(dialog.Execute()); // cancelled: the name stays
    win32::TOpenDialog::SetInspector({});
    EXPECT_EQ(dialog.FileName, dir.File("scelta è.gba"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(shownNames[0], L"#ROM GBA (*.gba)|*.gba|");
    // The second dialog opens on the name chosen in the first.
    EXPECT_EQ(shownNames[1], os::Utf8ToWide(dir.File("scelta è.gba")) + L"#ROM GBA (*.gba)|*.gba|");
    for (const OPENFILENAMEW& shown : seen) {
        EXPECT_EQ(shown.hwndOwner, form->Handle);
        EXPECT_EQ(shown.Flags & OFN_FILEMUSTEXIST, 0u) << "a typed missing name reaches the run";
        EXPECT_NE(shown.Flags & OFN_HIDEREADONLY, 0u);
        EXPECT_NE(shown.Flags & OFN_NOCHANGEDIR, 0u);
    }
    // Without a filter, every file.
    win32::TOpenDialog::SetInspector([&](const OPENFILENAMEW& shown) -> std::optional<std::string> {
        EXPECT_EQ(shown.lpstrFilter, nullptr);
        return std::nullopt;
    });
    EXPECT_FALSE(form->OpenDialog2->Execute());
    win32::TOpenDialog::SetInspector({});
}

TEST_F(Win32Window, RangeFieldChecksAndConversionErrors)
{
    const std::string path = dir.File("rom.bin");
    WriteFile(path, Bytes(0x100, 0x41));
    win32::TOpenDialog::PresetAnswers({path});
    SetText(form->IT, "10");
    SetText(form->FT, "0x20");
    SetText(form->DP, "3");
    Click(form->Button3);
    EXPECT_EQ(TakeBoxes(),
              (std::vector<TShownBox>{{kPrefixIT, kWarning}, {kPrefixDP, kWarning}, {kNoOperation, kWarning}}));
    EXPECT_EQ(win32::TOpenDialog::PendingAnswers(), 1u) << "no dialog";

    SetText(form->IT, "0x12G4");
    Click(form->Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TShownBox>{{"'0x12G4' is not a valid integer value.", "Korvath", true}}));
    EXPECT_EQ(win32::TOpenDialog::PendingAnswers(), 1u);
    EXPECT_EQ(ReadFile(path), Bytes(0x100, 0x41));
}

TEST_F(Win32Window, RangeRebuildEndToEnd)
{
    const std::string path = dir.File("rom è.bin");
    Bytes image(0x100, 0x41);
    image[0x12] = 0;
    image[0x1F] = 0;
    WriteFile(path, image);
    SetText(form->IT, "0x10");
    SetText(form->FT, "0x1F");
    SetText(form->DP, "0x80");

    win32::TOpenDialog::PresetAnswers({std::nullopt});
    Click(form->Button3);
    EXPECT_TRUE(TakeBoxes().empty()) << "Cancel ends the click";
    EXPECT_EQ(ReadFile(path), image);

    win32::TOpenDialog::PresetAnswers({path});
    Click(form->Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TShownBox>{{kSucceeded, "Informazione!"}}));
    Bytes expected = image;
    PutWord(expected, 0x80, 0x08000013);
    PutWord(expected, 0x84, 0x08000020);
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(form->OpenDialog2->FileName, path);

    // Pointers that would run off the end: refused, nothing written.
    WriteFile(path, image);
    SetText(form->DP, "0xFC");
    win32::TOpenDialog::PresetAnswers({path});
    Click(form->Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
    EXPECT_EQ(ReadFile(path), image);

    // A name that names no file.
    SetText(form->DP, "0x80");
    win32::TOpenDialog::PresetAnswers({dir.File("manca.bin")});
    Click(form->Button3);
    EXPECT_EQ(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
    EXPECT_FALSE(std::filesystem::exists(NativePath(dir.File("manca.bin"))));
}

TEST_F(Win32Window, DialogueRebuildEndToEnd)
{
    const std::string path = dir.File("rom.gba");
    const GameImage full = GameImage::WithTerminators(20, 11);
    WriteFile(path, full.bytes);
    SendMessageW(form->ProgressBar1, PBM_SETPOS, 0, 0);

    win32::TOpenDialog::PresetAnswers({std::nullopt});
    Click(form->Button1);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(BarPosition(), 0);
    EXPECT_EQ(ReadFile(path), full.bytes);

    win32::TOpenDialog::PresetAnswers({path});
    Click(form->Button1);
    EXPECT_TRUE(TakeBoxes().empty()) << "success says nothing";
    EXPECT_EQ(BarPosition(), 20);
    const Bytes after = ReadFile(path);
    EXPECT_EQ(GetWord(after, kPointerAreaFirst), 0x08000000u + static_cast<std::uint32_t>(full.targets[0]));

    // A file too short for the range: refused, the bar stays.
    const std::string small = dir.File("corta.gba");
    WriteFile(small, Bytes(0x1000, 0x41));
    win32::TOpenDialog::PresetAnswers({small});
    Click(form->Button1);
    EXPECT_EQ(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
    EXPECT_EQ(BarPosition(), 20);
    EXPECT_EQ(ReadFile(small), Bytes(0x1000, 0x41));
}

TEST_F(Win32Window, ExceptionDisplayFullStopRule)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Qualcosa non va", "Qualcosa non va."},
        {"Fatto!", "Fatto!"},
        {"Fine.", "Fine."},
        {"Valore 7", "Valore 7."},
        {"a,", "a,"},
        {"", ""},
        {"Errore è", "Errore è."},
    };
    for (const auto& [message, shown] : cases) {
        SCOPED_TRACE(message);
        application->ShowException(message);
        EXPECT_EQ(TakeBoxes(), (std::vector<TShownBox>{{shown, "Korvath", true}}));
    }
}

TEST_F(Win32Window, ConverterErrorBoxHasTheStopIcon)
{
    form->HexConv1->StringCode("");
    EXPECT_EQ(TakeBoxes(), (std::vector<TShownBox>{{THexConv::kEmptyInputMessage, "Error", true}}));
}

// A real MessageBoxW, found from a second thread and closed with its OK
// button: its caption, text and icon as Windows shows them.
TEST_F(Win32Window, RealMessageBoxFoundAndClosed)
{
    win32::TMessageSeam::SetResponder({});
    struct Seen {
        std::string caption, text;
        bool icon = false;
    };
    const auto closeNextBox = [](Seen& seen) {
        return std::thread([&seen] {
            for (int tries = 0; tries < 500; ++tries) {
                HWND box = nullptr;
                EnumThreadWindows(
                    GetWindowThreadProcessId(win32::Form1->Handle, nullptr),
                    [](HWND window, LPARAM found) {
                        if (ClassOf(window) == "#32770" && IsWindowVisible(window)) {
                            *reinterpret_cast<HWND*>(found) = window;
                            return FALSE;
                        }
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&box));
                if (box != nullptr) {
                    seen.caption = Text(box);
                    seen.text = Text(GetDlgItem(box, 0xFFFF));
                    // Any visible icon control in the box.
                    EnumChildWindows(
                        box,
                        [](HWND child, LPARAM icon) {
                            if (ClassOf(child) == "Static" &&
                                (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                                IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0) != 0)
                                *reinterpret_cast<bool*>(icon) = true;
                            return TRUE;
                        },
                        reinterpret_cast<LPARAM>(&seen.icon));
                    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                    return;
                }
                Sleep(20);
            }
        });
    };
    Seen plain, stop;
    std::thread closer = closeNextBox(plain);
    application->MessageBox(kNoOperation, kWarning);
    closer.join();
    closer = closeNextBox(stop);
    application->ShowException("Qualcosa non va");
    closer.join();
    EXPECT_EQ(plain.caption, kWarning);
    EXPECT_EQ(plain.text, kNoOperation);
    EXPECT_FALSE(plain.icon);
    EXPECT_EQ(stop.caption, "Korvath");
    EXPECT_EQ(stop.text, "Qualcosa non va.");
    EXPECT_TRUE(stop.icon);
}

} // namespace
} // namespace korvath::test
