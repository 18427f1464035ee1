// The Win32 window on a screen of another scale, run under Wine with the
// screen's pixels per inch set before the program starts (KORVATH_DPI tells
// the test which): the client area, every control, every font and the
// picture grow by dpi / 96, no text is cut off, and a change of scale while
// it runs (WM_DPICHANGED) lays it all out again.
#include "Form.h"
#include "WideText.h"
#include "Win32Toolkit.h"
#include "WindowReadings.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace korvath::test {
namespace {

constexpr UINT kDpiChanged = 0x02E0; // WM_DPICHANGED
// A push button draws its caption inside a frame of this many pixels.
constexpr int kButtonFrame = 3;

// The pixels per inch the screen was given for this run.
int ScreenDpi()
{
    const char* dpi = std::getenv("KORVATH_DPI");
    return dpi != nullptr ? std::atoi(dpi) : 96;
}

int Scaled(int pixels, int dpi)
{
    return MulDiv(pixels, dpi, 96);
}

HFONT FontOf(HWND control)
{
    return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

// The text's size in the control's font, on one line.
SIZE Extent(HWND control, const std::string& text)
{
    const std::wstring wide = os::Utf8ToWide(text);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, FontOf(control));
    RECT measured{0, 0, 0, 0};
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {measured.right, std::max<LONG>(measured.bottom, metrics.tmHeight)};
}

class ScaledWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        toolkit = new win32::TWin32Toolkit;
        application = new TApplication(*toolkit);
        application->Initialize();
        CreateMainForm(*application);
        Window().Show();
    }
    static void TearDownTestSuite()
    {
        delete application;
        delete toolkit;
    }

    static win32::TWin32FormWindow& Window() { return dynamic_cast<win32::TWin32FormWindow&>(Form1->Window()); }
    static HWND Form() { return Window().Handle(); }
    static HWND Control(TControlId id) { return Window().Control(id); }

    // The frame Windows suggests with WM_DPICHANGED: the client area of the
    // new scale inside this system's frame, where the window is now.
    static RECT Suggested(int dpi)
    {
        RECT frame{0, 0, Scaled(kForm1Layout.ClientWidth, dpi), Scaled(kForm1Layout.ClientHeight, dpi)};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(Form(), GWL_STYLE)), FALSE, 0);
        RECT now;
        GetWindowRect(Form(), &now);
        OffsetRect(&frame, now.left - frame.left, now.top - frame.top);
        return frame;
    }

    // The client area, every control's place and every font for dpi.
    static void ExpectLaidOutFor(int dpi)
    {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        EXPECT_EQ(Window().Dpi(), dpi);
        RECT client;
        GetClientRect(Form(), &client);
        EXPECT_EQ(client.right, Scaled(kForm1Layout.ClientWidth, dpi));
        EXPECT_EQ(client.bottom, Scaled(kForm1Layout.ClientHeight, dpi));
        for (const TControlLayout& layout : kControls) {
            HWND control = Control(layout.Id);
            if (control == nullptr)
                continue;
            SCOPED_TRACE(layout.Name);
            const RECT bounds = Bounds(control);
            EXPECT_EQ(bounds.left, Scaled(layout.Left, dpi));
            EXPECT_EQ(bounds.top, Scaled(layout.Top, dpi));
            EXPECT_EQ(bounds.bottom - bounds.top, Scaled(layout.Height, dpi));
            const int width = bounds.right - bounds.left;
            if (layout.AutoWidth) {
                EXPECT_EQ(width, Extent(control, layout.Text).cx);
            } else if (layout.Kind == TControlKind::Button) {
                // Wider only where its caption needs it.
                EXPECT_EQ(width,
                          std::max<int>(Scaled(layout.Width, dpi), Extent(control, layout.Text).cx + 2 * kButtonFrame));
            } else {
                EXPECT_EQ(width, Scaled(layout.Width, dpi));
            }
            if (layout.Kind == TControlKind::ProgressBar)
                continue;
            LOGFONTW font{};
            ASSERT_NE(GetObjectW(FontOf(control), sizeof font, &font), 0);
            EXPECT_EQ(font.lfHeight, -Scaled(layout.Font.PixelSize, dpi));
        }
    }

    // Every caption and label, and a field's text, fits inside its control,
    // and controls apart in the layout stay apart.
    static void ExpectNoTextCut()
    {
        for (const TControlLayout& a : kControls)
            for (const TControlLayout& b : kControls) {
                if (&a >= &b || Control(a.Id) == nullptr || Control(b.Id) == nullptr)
                    continue;
                const RECT atLayout[] = {{a.Left, a.Top, a.Left + a.Width, a.Top + a.Height},
                                         {b.Left, b.Top, b.Left + b.Width, b.Top + b.Height}};
                const RECT now[] = {Bounds(Control(a.Id)), Bounds(Control(b.Id))};
                RECT common;
                if (!IntersectRect(&common, &atLayout[0], &atLayout[1])) {
                    EXPECT_FALSE(IntersectRect(&common, &now[0], &now[1])) << a.Name << " and " << b.Name;
                }
            }
        for (const TControlLayout& layout : kControls) {
            HWND control = Control(layout.Id);
            if (control == nullptr || layout.Kind == TControlKind::ProgressBar)
                continue;
            SCOPED_TRACE(layout.Name);
            RECT client;
            GetClientRect(control, &client);
            const int frame = layout.Kind == TControlKind::Button ? kButtonFrame : 0;
            const SIZE needed = Extent(control, Text(control));
            EXPECT_LE(needed.cx, client.right - 2 * frame);
            EXPECT_LE(needed.cy, client.bottom - (frame > 0 ? 2 : 0));
        }
    }

    static win32::TWin32Toolkit* toolkit;
    static TApplication* application;
};

win32::TWin32Toolkit* ScaledWindow::toolkit = nullptr;
TApplication* ScaledWindow::application = nullptr;

// The program asks for each monitor's own scale (its manifest), so the system
// neither stretches its bitmap nor reports 96 pixels per inch.
TEST_F(ScaledWindow, ThePerMonitorScaleIsAskedFor)
{
    using TGetContext = HANDLE(WINAPI*)();
    using TAwareness = int(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto context =
        reinterpret_cast<TGetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    const auto awareness = reinterpret_cast<TAwareness>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    ASSERT_NE(context, nullptr);
    ASSERT_NE(awareness, nullptr);
    EXPECT_EQ(awareness(context()), 2) << "per monitor";
}

TEST_F(ScaledWindow, EverythingGrowsWithTheScreensScale)
{
    const int dpi = ScreenDpi();
    ExpectLaidOutFor(dpi);
    RECT frame;
    GetWindowRect(Form(), &frame);
    EXPECT_EQ(frame.left, kForm1Layout.Left) << "where the layout puts it";
    EXPECT_EQ(frame.top, kForm1Layout.Top);
    // The figures, for whoever reads the log.
    RECT client;
    GetClientRect(Form(), &client);
    LOGFONTW label{}, field{};
    GetObjectW(FontOf(Control(TControlId::Label2)), sizeof label, &label);
    GetObjectW(FontOf(Control(TControlId::IT)), sizeof field, &field);
    std::cout << "dpi " << dpi << ": client " << client.right << "x" << client.bottom << ", label font "
              << -label.lfHeight << " px (" << Extent(Control(TControlId::Label2), "Inizio Testo").cy
              << " px high), field font " << -field.lfHeight << " px\n";
}

TEST_F(ScaledWindow, NoTextIsCutOff)
{
    ExpectNoTextCut();
}

// The picture is stretched as the layout is, and drawn from Image1's corner
// (one row of the layout above the client area) at that size.
TEST_F(ScaledWindow, ThePictureIsStretchedToo)
{
    const int dpi = ScreenDpi();
    HBITMAP picture = Window().ShownBackground();
    ASSERT_NE(picture, nullptr);
    BITMAP info{};
    GetObjectW(picture, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, Scaled(kPictureWidth, dpi));
    EXPECT_EQ(info.bmHeight, Scaled(kPictureHeight, dpi));
    RECT client;
    GetClientRect(Form(), &client);
    EXPECT_GE(Scaled(kPictureHeight, dpi) + Scaled(ControlLayout(TControlId::Image1).Top, dpi), client.bottom)
        << "the picture covers the whole client area";
    RedrawWindow(Form(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC screen = GetDC(Form());
    HDC source = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(source, picture);
    const int shift = -Scaled(ControlLayout(TControlId::Image1).Top, dpi);
    const int y = Scaled(150, dpi);
    int same = 0, checked = 0;
    for (int x = Scaled(100, dpi); x < Scaled(400, dpi); x += 3, ++checked)
        same += GetPixel(screen, x, y) == GetPixel(source, x, y + shift);
    SelectObject(source, old);
    DeleteDC(source);
    ReleaseDC(Form(), screen);
    EXPECT_EQ(same, checked);
}

// Boxes at this scale, short and long (a field of 400 characters, a deep
// path, lines of their own): the OK button whole inside the box, below the
// text and centred, as tall as the scale makes a button; every line of the
// text inside its place, every character shown; the box on the screen.
TEST_F(ScaledWindow, ABoxKeepsItsButtonAndEveryCharacter)
{
    const int dpi = ScreenDpi();
    std::string deep = "C:\\users\\traduttore\\work\\win";
    while (deep.size() < 200)
        deep += "\\traduzione";
    const struct {
        std::string text;
        bool stop;
    } boxes[] = {
        {"Operazione Terminata con Successo!!", false},
        {"'0x" + std::string(400, '7') + "' is not a valid integer value.", true},
        {"Errore durante il ripuntamento!!\nimpossibile aprire \"" + deep + "\\ro.gba\": il file non esiste.", true},
        {"Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Inizio Testo'", false},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.text.substr(0, 40));
        BoxReading box;
        std::thread closer = WhenDialogShows(Form(), [&](HWND dialog) {
            box = ReadBox(dialog);
            PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        });
        toolkit->ShowBox({b.text, "Korvath", b.stop ? TBoxIcon::Stop : TBoxIcon::None});
        closer.join();
        ASSERT_TRUE(box.ButtonShown);
        EXPECT_GE(box.Button.left, box.Client.left);
        EXPECT_GE(box.Button.top, box.Label.bottom);
        EXPECT_LE(box.Button.right, box.Client.right);
        EXPECT_LE(box.Button.bottom, box.Client.bottom);
        EXPECT_LE(std::abs((box.Button.left - box.Client.left) - (box.Client.right - box.Button.right)), 1)
            << "centred";
        EXPECT_GE(box.Button.bottom - box.Button.top, Scaled(23, dpi));
        EXPECT_EQ(Unbroken(box.Shown), b.text);
        EXPECT_LE(box.WidestLine, box.Label.right - box.Label.left);
        EXPECT_LE(box.LinesHeight, box.Label.bottom - box.Label.top);
        EXPECT_GE(box.Label.left, box.Client.left);
        EXPECT_LE(box.Label.right, box.Client.right);
        EXPECT_GE(box.Frame.left, box.WorkArea.left);
        EXPECT_GE(box.Frame.top, box.WorkArea.top);
        EXPECT_LE(box.Frame.right, box.WorkArea.right);
        EXPECT_LE(box.Frame.bottom, box.WorkArea.bottom);
        // The text in a font of this scale: a line at least 12 pixels at 100 %.
        EXPECT_GE(box.LinesHeight, Scaled(12, dpi));
    }
}

// Moved to a monitor of another scale, and back: laid out for each in turn,
// in the frame the system suggests, nothing cut off.
TEST_F(ScaledWindow, AnotherMonitorsScaleLaysItOutAgain)
{
    const int start = ScreenDpi();
    for (const int dpi : {start == 192 ? 144 : 192, 96, start}) {
        RECT suggested = Suggested(dpi);
        SendMessageW(Form(), kDpiChanged, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        ExpectLaidOutFor(dpi);
        ExpectNoTextCut();
        RECT frame;
        GetWindowRect(Form(), &frame);
        EXPECT_TRUE(EqualRect(&frame, &suggested)) << "in the suggested frame";
        HBITMAP picture = Window().ShownBackground();
        BITMAP info{};
        GetObjectW(picture, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, Scaled(kPictureWidth, dpi));
    }
}

} // namespace
} // namespace korvath::test
