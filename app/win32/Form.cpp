/*
 * Builds the main window out of native controls, paints its background and runs the two rebuild
 * jobs behind its buttons. Messages arrive at WindowProc, which finds the form through the
 * window's user data and passes them to Handle_; a button click goes on through Guarded to its
 * handler. Each handler asks for a file, plans the changes on the opened ROM, commits the plan and
 * closes the file. Results and failures are reported through Application, which must be set before
 * a click can arrive.
 */
#include "Form.h"

#include "Exception.h"
#include "Jpeg.h"
#include "Messages.h"
#include "Offsets.h"
#include "PointerSlots.h"
#include "Rebuild.h"
#include "Resources.h"
#include "RomFile.h"
#include "WideText.h"

#include <commctrl.h>

#include <array>
#include <cstring>
#include <vector>

namespace korvath::win32 {

TForm1* Form1 = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
// No sizing border and no maximize box: the controls sit at fixed pixel positions and nothing
// moves them later.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

enum : int { kButton1 = 101, kIT, kFT, kDP, kButton3, kProgressBar1, kLabel1, kLabel2, kLabel3, kLabel4 };

// The classic Windows values of the colours the window names.
constexpr COLORREF kActiveCaption = RGB(0x0A, 0x24, 0x6A);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBlack = RGB(0x00, 0x00, 0x00);

HFONT MakeFont(int pixels, bool bold)
{
    LOGFONTW font{};
    // A negative height asks for the size of the characters themselves, a positive one for the
    // whole cell with its internal leading.
    font.lfHeight = -pixels;
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = DEFAULT_QUALITY;
    wcscpy(font.lfFaceName, L"MS Sans Serif");
    return CreateFontIndirectW(&font);
}

// The right and bottom of bounds carry a width and a height, not edges: {2, 8, 169, 17} covers x
// from 2 up to 171 and y from 8 up to 25.
HWND MakeControl(HWND owner, const wchar_t* windowClass, const std::string& text, DWORD style, int id, RECT bounds,
                 HFONT font)
{
    HWND control = CreateWindowExW(0, windowClass, os::Utf8ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                   bounds.left, bounds.top, bounds.right, bounds.bottom, owner,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // The control only borrows the font, so the font has to outlive it; the destructor destroys
    // the window before it deletes the fonts.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

// An opaque label whose width follows its text, 13 pixels high.
HWND MakeLabel(HWND owner, const std::string& text, int left, int top, int id, HFONT font)
{
    const std::wstring wide = os::Utf8ToWide(text);
    HDC dc = GetDC(owner);
    // The text is measured in the font the label will use, since the DC's default one would give
    // another width. The old font goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(owner, dc);
    return MakeControl(owner, L"STATIC", text, SS_LEFT | SS_NOPREFIX, id, {left, top, size.cx, 13}, font);
}

// Returns a bitmap the caller owns, or null when the resource is absent, does not decode or no
// bitmap can be made; Paint then leaves the plain face colour.
HBITMAP LoadBackground()
{
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_BACKGROUND), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (resource == nullptr)
        return nullptr;
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
    const DWORD size = SizeofResource(nullptr, resource);
    TJpegPicture picture;
    std::string error;
    if (bytes == nullptr || !DecodeJpeg(bytes, size, picture, error))
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.Width;
    info.bmiHeader.biHeight = -picture.Height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr)
        return nullptr;
    // Rows of a DIB are padded to a multiple of four bytes, while the decoded rows are packed: a
    // width of 5 gives 15 bytes, rounded up to 16.
    const std::size_t stride = (static_cast<std::size_t>(picture.Width) * 3 + 3) & ~std::size_t{3};
    auto* out = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < picture.Height; ++y) {
        const std::uint8_t* in = picture.Rgb.data() + static_cast<std::size_t>(y) * picture.Width * 3;
        std::uint8_t* row = out + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < picture.Width; ++x) {
            // The decoder gives red, green, blue; a 24-bit DIB stores blue first, so the outer two
            // bytes change places.
            row[x * 3] = in[x * 3 + 2];
            row[x * 3 + 1] = in[x * 3 + 1];
            row[x * 3 + 2] = in[x * 3];
        }
    }
    return bitmap;
}

void RegisterFormClass(HINSTANCE instance, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    // A class can be registered only once per process, so a later form uses the one already there.
    if (GetClassInfoExW(instance, kClassName, &windowClass))
        return;
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, L"MAINICON");
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

} // namespace

TForm1::TForm1(HINSTANCE instance)
{
    Form1 = this;
    RegisterFormClass(instance, WindowProc);
    font_ = MakeFont(11, false);
    boldFont_ = MakeFont(11, true);
    fieldFont_ = MakeFont(13, false);
    captionBrush_ = CreateSolidBrush(kActiveCaption);
    blackBrush_ = CreateSolidBrush(kBlack);
    fieldBrush_ = CreateSolidBrush(kWhite);
    background_ = LoadBackground();

    // The client area must come out at 480 by 309. The call moves left and top below zero as it
    // adds the frame, hence the subtractions when the window is created.
    RECT frame{0, 0, 480, 309};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
    // The last argument carries this to WindowProc, which needs it while the call is still
    // running. WS_CLIPCHILDREN keeps Paint from drawing over the controls.
    Handle = CreateWindowExW(0, kClassName, L"KORVATH PER ROM BOF GBA USA", kFormStyle | WS_CLIPCHILDREN, 244, 191,
                             frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);

    // Siblings made first lie on top and come first in the tab order: the
    // tab stops in their order, then the bar and the labels.
    Button1 = MakeControl(Handle, L"BUTTON", "Apri Rom per Ripuntare i Dialoghi", BS_PUSHBUTTON | WS_TABSTOP, kButton1,
                          {2, 8, 169, 17}, font_);
    const auto field = [this](int id, RECT bounds) {
        return MakeControl(Handle, L"EDIT", "0x", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, id, bounds, fieldFont_);
    };
    IT = field(kIT, {68, 248, 121, 17});
    FT = field(kFT, {68, 272, 121, 17});
    DP = field(kDP, {280, 248, 121, 17});
    Button3 = MakeControl(Handle, L"BUTTON", "Apri Rom da Ripuntare", BS_PUSHBUTTON | WS_TABSTOP, kButton3,
                          {281, 272, 121, 17}, font_);
    // In segments, as the classic bar: no PBS_SMOOTH.
    ProgressBar1 = MakeControl(Handle, PROGRESS_CLASSW, "", 0, kProgressBar1, {173, 7, 305, 17}, font_);
    // The range ends at the number of pointer slots and a step is one, so each PBM_STEPIT in
    // Button1Click stands for one string end.
    SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, PointerSlots.Size);
    SendMessageW(ProgressBar1, PBM_SETSTEP, 1, 0);
    SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
    Label1 = MakeLabel(Handle, "Korvath per altro testo", 160, 223, kLabel1, boldFont_);
    Label2 = MakeLabel(Handle, "Inizio Testo", 8, 250, kLabel2, font_);
    Label3 = MakeLabel(Handle, " Fine Testo", 9, 273, kLabel3, font_);
    Label4 = MakeLabel(Handle, "Dove Puntare", 208, 250, kLabel4, font_);

    OpenDialog1 = new TOpenDialog(Handle);
    OpenDialog1->Filter = "ROM GBA (*.gba)|*.gba";
    OpenDialog2 = new TOpenDialog(Handle);
    HexConv1 = new THexConv();
    // The callback holds this, so the converter must not outlive the form; the destructor deletes
    // it.
    HexConv1->SetReporter([this](const std::string& message) { ShowConverterError(message); });
}

TForm1::~TForm1()
{
    if (Handle != nullptr && IsWindow(Handle)) {
        // With the user data cleared, WindowProc no longer finds the form, so the WM_DESTROY that
        // follows goes to the default procedure and posts no quit message. After a normal close
        // the window is already gone and this is skipped.
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        DestroyWindow(Handle);
    }
    delete OpenDialog1;
    delete OpenDialog2;
    delete HexConv1;
    for (HGDIOBJ object :
         std::array<HGDIOBJ, 7>{font_, boldFont_, fieldFont_, captionBrush_, blackBrush_, fieldBrush_, background_})
        if (object != nullptr)
            DeleteObject(object);
    // A form made later may have taken the pointer over, and then it must stay.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Show(int how)
{
    ShowWindow(Handle, how);
    UpdateWindow(Handle);
    // No control holds the focus when the window opens: Enter and Space reach
    // none until a click or Tab moves it.
    SetFocus(Handle);
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    // WM_NCCREATE brings the pointer given to CreateWindowExW. Messages sent before it find no
    // form and get the default handling.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr)
        return DefWindowProcW(window, message, w, l);
    // CreateWindowExW has not returned yet when the first messages come, but Handle_ already needs
    // the handle for DefWindowProcW.
    if (form->Handle == nullptr)
        form->Handle = window;
    return form->Handle_(message, w, l);
}

LRESULT TForm1::Handle_(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_ERASEBKGND:
        // Claims the erasing as done: Paint fills the whole invalid area itself, and erasing first
        // would only flicker.
        return 1;
    case WM_PAINT:
        Paint();
        return 0;
    // The returned brush fills the control and the colours set on the DC apply to its text, so the
    // two backgrounds must match. The form keeps the brushes; Windows does not free them.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
        HDC dc = reinterpret_cast<HDC>(w);
        const HWND control = reinterpret_cast<HWND>(l);
        if (control == IT || control == FT || control == DP) {
            SetTextColor(dc, kBlack);
            SetBkColor(dc, kWhite);
            return reinterpret_cast<LRESULT>(fieldBrush_);
        }
        if (control == Label1 || control == Label2 || control == Label3 || control == Label4) {
            const COLORREF background = control == Label1 ? kBlack : kActiveCaption;
            SetTextColor(dc, kWhite);
            SetBkColor(dc, background);
            SetBkMode(dc, OPAQUE);
            return reinterpret_cast<LRESULT>(control == Label1 ? blackBrush_ : captionBrush_);
        }
        break;
    }
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED) {
            const HWND sender = reinterpret_cast<HWND>(l);
            // IsDialogMessageW turns Enter and Escape into commands that can come with a null
            // sender, which would equal a button that was never created.
            if (sender == Button1 && sender != nullptr)
                Guarded(&TForm1::Button1Click, this, sender);
            else if (sender == Button3 && sender != nullptr)
                Guarded(&TForm1::Button3Click, this, sender);
        }
        return 0;
    case WM_CLOSE:
        // Destroying the window sends WM_DESTROY, whose quit message ends RunMessageLoop.
        DestroyWindow(Handle);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Handle, message, w, l);
}

void TForm1::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Handle, &paint);
    // Filled before the picture is drawn, so that whatever the picture does not reach still gets
    // the face colour.
    FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
    if (background_ != nullptr) {
        BITMAP info{};
        GetObjectW(background_, sizeof info, &info);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, background_);
        // The picture sits one row above the client area: its first row is
        // hidden under the caption.
        BitBlt(dc, 0, -1, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    EndPaint(Handle, &paint);
}

// The buffer has one place more for the closing null. The reported length may exceed the real one,
// so the text is cut to the count actually copied.
std::string TForm1::FieldText(HWND field) const
{
    const int length = GetWindowTextLengthW(field);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), length + 1)));
    return os::WideToUtf8(text);
}

// Keeps exceptions from travelling out through the window procedure into Windows. One that is not
// an Exception has no message to show, so its box is empty.
void TForm1::Guarded(void (TForm1::*handler)(HWND), TForm1* form, HWND sender)
{
    try {
        (form->*handler)(sender);
    } catch (const Exception& error) {
        Application->ShowException(error.Message());
    } catch (...) {
        Application->ShowException("");
    }
}

// Shows the message as it comes, where ShowException may add a full stop.
void TForm1::ShowConverterError(const std::string& message)
{
    ShowBox(Handle, {message, "Error", true});
}

void TForm1::Button1Click(HWND)
{
    try {
        // A cancelled dialog ends the click with nothing opened or written.
        if (!OpenDialog1->Execute())
            return;
        TRomFile rom;
        rom.Open(OpenDialog1->FileName);
        // The plan is complete before CommitPlan is called, so a failure while planning leaves for
        // the catch with nothing committed.
        const TRebuildPlan plan = PlanDialogue(rom, false, {}, TDetail::Summary);
        CommitPlan(rom, plan);
        rom.Close();
        // The bar follows only a run that was written: one step per string end.
        for (int i = 0; i < plan.Terminators; ++i)
            SendMessageW(ProgressBar1, PBM_STEPIT, 0, 0);
    } catch (...) {
        Application->MessageBox(msg::kRebuildFailed, msg::kWarningCaption);
    }
}

void TForm1::Button3Click(HWND)
{
    // A field whose text does not convert throws EConvertError out of here,
    // to be shown by the exception display.
    const auto offsets = ParseOffsetFields({FieldText(IT), FieldText(FT), FieldText(DP)}, [](const std::string& text) {
        // Called with a warning about the fields; when no offsets come back, the click ends before
        // a file is asked for.
        Application->MessageBox(text, msg::kWarningCaption);
    });
    if (!offsets)
        return;
    // Only failures from here on become the general rebuild message; the fields are read outside
    // the try so that their error keeps its own text.
    try {
        if (!OpenDialog2->Execute())
            return;
        TRomFile rom;
        rom.Open(OpenDialog2->FileName);
        const TRebuildPlan plan = PlanRange(rom, (*offsets)[0], (*offsets)[1], (*offsets)[2], TDetail::Summary);
        CommitPlan(rom, plan);
        rom.Close();
    } catch (...) {
        Application->MessageBox(msg::kRebuildFailed, msg::kWarningCaption);
        return;
    }
    // Reached only once the plan is committed and the file closed; a cancel or a failure has
    // returned before.
    Application->MessageBox(msg::kRebuildSucceeded, msg::kInformationCaption);
}

int RunMessageLoop(HWND form)
{
    MSG message;
    // Zero means the quit message and -1 an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Handles Tab and the other dialog keys; a message it has dealt with must not be
        // dispatched again.
        if (IsWindow(form) && IsDialogMessageW(form, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

} // namespace korvath::win32
