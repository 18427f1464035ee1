#include "Win32Toolkit.h"

#include "Exception.h"
#include "Jpeg.h"
#include "Resources.h"
#include "WideText.h"
#include "Win32Box.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <string_view>
#include <utility>
#include <vector>

namespace korvath::win32 {

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
constexpr int kFirstControlId = 100;

DWORD FormStyle()
{
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (kForm1Layout.MinimizeButton)
        style |= WS_MINIMIZEBOX;
    if (kForm1Layout.MaximizeButton)
        style |= WS_MAXIMIZEBOX;
    if (kForm1Layout.Resizable)
        style |= WS_THICKFRAME;
    return style;
}

// A picture in 24-bit colour, top row first, and where its pixels are.
HBITMAP NewPicture(int width, int height, void** bits)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

HBITMAP LoadBackground()
{
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_BACKGROUND), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (resource == nullptr)
        return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, resource)));
    TJpegPicture picture;
    std::string error;
    if (bytes == nullptr || !DecodeJpeg(bytes, SizeofResource(nullptr, resource), picture, error))
        return nullptr;
    void* bits = nullptr;
    HBITMAP bitmap = NewPicture(picture.Width, picture.Height, &bits);
    if (bitmap == nullptr)
        return nullptr;
    // Rows of a DIB are padded to four bytes and hold blue, green, red.
    const std::size_t stride = (static_cast<std::size_t>(picture.Width) * 3 + 3) & ~std::size_t{3};
    for (int y = 0; y < picture.Height; ++y) {
        const std::uint8_t* in = picture.Rgb.data() + static_cast<std::size_t>(y) * picture.Width * 3;
        std::uint8_t* out = static_cast<std::uint8_t*>(bits) + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < picture.Width; ++x) {
            out[x * 3] = in[x * 3 + 2];
            out[x * 3 + 1] = in[x * 3 + 1];
            out[x * 3 + 2] = in[x * 3];
        }
    }
    return bitmap;
}

void RegisterFormClass(HINSTANCE instance, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (GetClassInfoExW(instance, kClassName, &windowClass))
        return;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, os::Utf8ToWide(kForm1Layout.Icon).c_str());
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

// Tab stops first, in their order (siblings made first lie on top and come
// first for Tab), then the others front to back.
std::vector<const TControlLayout*> CreationOrder()
{
    std::vector<const TControlLayout*> order;
    for (const TControlLayout& control : kControls)
        if (control.TabOrder > 0)
            order.push_back(&control);
    std::sort(order.begin(), order.end(),
              [](const TControlLayout* a, const TControlLayout* b) { return a->TabOrder < b->TabOrder; });
    for (auto it = kControls.rbegin(); it != kControls.rend(); ++it)
        if (it->TabOrder == 0 && it->Kind != TControlKind::Image)
            order.push_back(&*it);
    return order;
}

// The screen's pixels per inch that the layout was made for.
constexpr int kLayoutDpi = 96;
// Between a push button's edge and its caption, each side.
constexpr int kButtonCaptionMargin = 3;

// Windows' messages and calls for a window that follows its monitor's scale,
// looked up where the system has them: older systems have none of them.
constexpr UINT kDpiChanged = 0x02E0; // WM_DPICHANGED

// The picture drawn at another size, smoothed.
HBITMAP StretchedPicture(HBITMAP picture, int width, int height)
{
    void* bits = nullptr;
    HBITMAP stretched = NewPicture(width, height, &bits);
    if (stretched == nullptr)
        return nullptr;
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldFrom = SelectObject(from, picture);
    HGDIOBJ oldTo = SelectObject(to, stretched);
    BITMAP size{};
    GetObjectW(picture, sizeof size, &size);
    SetStretchBltMode(to, HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    StretchBlt(to, 0, 0, width, height, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    return stretched;
}

} // namespace

int DpiOf(HWND window)
{
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32Function<TGetDpiForWindow>("GetDpiForWindow");
    if (getDpiForWindow != nullptr)
        if (const UINT dpi = getDpiForWindow(window); dpi > 0)
            return static_cast<int>(dpi);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kLayoutDpi;
}

COLORREF ColorOf(TColorName color)
{
    switch (color) {
    case TColorName::clBtnFace:
        return GetSysColor(COLOR_BTNFACE);
    case TColorName::clWindowText:
        return GetSysColor(COLOR_WINDOWTEXT);
    case TColorName::clActiveCaption:
        return GetSysColor(COLOR_ACTIVECAPTION);
    case TColorName::clHotLight:
        return GetSysColor(COLOR_HOTLIGHT);
    case TColorName::clWindow:
        return GetSysColor(COLOR_WINDOW);
    default: {
        const TRgb rgb = StandInRgb(color);
        return RGB(rgb.R, rgb.G, rgb.B);
    }
    }
}

namespace {

// Relative luminance, as the web's contrast guidelines define it.
double Luminance(COLORREF colour)
{
    const auto channel = [](BYTE value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(colour)) + 0.7152 * channel(GetGValue(colour)) +
           0.0722 * channel(GetBValue(colour));
}

} // namespace

double Contrast(COLORREF a, COLORREF b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

COLORREF CaptionColour(const TControlLayout& layout)
{
    const COLORREF wanted = ColorOf(layout.Font.Color);
    return Contrast(wanted, GetSysColor(COLOR_BTNFACE)) >= kLeastCaptionContrast ? wanted : GetSysColor(COLOR_BTNTEXT);
}

// ---------------------------------------------------------------------------

std::unique_ptr<TFormWindow> TWin32Toolkit::CreateFormWindow(TForm1& form)
{
    auto window = std::make_unique<TWin32FormWindow>(*this, form);
    mainWindow_ = window->Handle();
    return window;
}

void TWin32Toolkit::ShowBox(const TBox& box)
{
    ShowMessageBox(mainWindow_, os::Utf8ToWide(box.Text), os::Utf8ToWide(box.Caption), box.Icon == TBoxIcon::Stop);
}

void TWin32Toolkit::RunEventLoop()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (mainWindow_ != nullptr && IsDialogMessageW(mainWindow_, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool TWin32Toolkit::RunOpenDialog(OPENFILENAMEW& settings)
{
    // The dialog's library, and the dozen it brings, only at the first
    // dialog: not at every start. From the system's folder only, never from
    // beside the program.
    using TGetOpenFileName = BOOL(WINAPI*)(LPOPENFILENAMEW);
    static const auto getOpenFileName = [] {
        const HMODULE library = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return library == nullptr ? nullptr
                                  : reinterpret_cast<TGetOpenFileName>(
                                        reinterpret_cast<void*>(GetProcAddress(library, "GetOpenFileNameW")));
    }();
    if (getOpenFileName == nullptr)
        throw Exception("Impossibile aprire la finestra di scelta del file");
    return getOpenFileName(&settings) != FALSE;
}

// ---------------------------------------------------------------------------

TWin32FormWindow::TWin32FormWindow(TWin32Toolkit& toolkit, TForm1& form) : toolkit_(toolkit), form_(form)
{
    // The background picture is decoded on another thread while the windows
    // are made: the form shows sooner.
    std::future<HBITMAP> background = std::async(std::launch::async, LoadBackground);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterFormClass(instance, WindowProc);

    RECT frame{0, 0, kForm1Layout.ClientWidth, kForm1Layout.ClientHeight};
    AdjustWindowRectEx(&frame, FormStyle(), FALSE, 0);
    handle_ = CreateWindowExW(0, kClassName, os::Utf8ToWide(kForm1Layout.Caption).c_str(), FormStyle(),
                              kForm1Layout.Left, kForm1Layout.Top, frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, nullptr, instance, this);
    if (handle_ == nullptr) {
        if (HBITMAP picture = background.get())
            DeleteObject(picture);
        throw Exception("Impossibile creare la finestra");
    }
    // Laid out for 96 pixels per inch: on a monitor of another scale the
    // client area, every control, every font and the picture grow or shrink
    // by its pixels per inch / 96. The frame is the system's own.
    dpi_ = DpiOf(handle_);
    if (dpi_ != kLayoutDpi) {
        RECT outer, client;
        GetWindowRect(handle_, &outer);
        GetClientRect(handle_, &client);
        SetWindowPos(handle_, nullptr, 0, 0,
                     Scaled(kForm1Layout.ClientWidth) + (outer.right - outer.left) - client.right,
                     Scaled(kForm1Layout.ClientHeight) + (outer.bottom - outer.top) - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    for (const TControlLayout* layout : CreationOrder()) {
        const wchar_t* windowClass = L"STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE;
        switch (layout->Kind) {
        case TControlKind::Button:
            windowClass = L"BUTTON";
            style |= BS_PUSHBUTTON;
            break;
        case TControlKind::Edit:
            windowClass = L"EDIT";
            style |= ES_LEFT | ES_AUTOHSCROLL; // no border
            break;
        case TControlKind::ProgressBar:
            windowClass = PROGRESS_CLASSW; // in segments: no PBS_SMOOTH
            break;
        case TControlKind::Label:
        case TControlKind::Image:
            style |= SS_LEFT | SS_NOPREFIX;
            break;
        }
        if (layout->TabOrder > 0)
            style |= WS_TABSTOP;
        const std::wstring text = os::Utf8ToWide(layout->Text);
        HFONT font = Font(layout->Font);
        const RECT bounds = Bounds(*layout, font);
        const int id = kFirstControlId + static_cast<int>(layout->Id);
        HWND control = CreateWindowExW(0, windowClass, text.c_str(), style, bounds.left, bounds.top,
                                       bounds.right - bounds.left, bounds.bottom - bounds.top, handle_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        controls_[static_cast<std::size_t>(layout->Id)] = control;
    }
    background_ = background.get();
    ScaleBackground();
    HWND bar = Control(TControlId::ProgressBar1);
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(kProgressBar1.Min), kProgressBar1.Max);
    SendMessageW(bar, PBM_SETSTEP, static_cast<WPARAM>(kProgressBar1.Step), 0);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(kProgressBar1.Min), 0);
}

int TWin32FormWindow::Scaled(int pixels) const
{
    return MulDiv(pixels, dpi_, kLayoutDpi);
}

RECT TWin32FormWindow::Bounds(const TControlLayout& layout, HFONT font) const
{
    RECT bounds{Scaled(layout.Left), Scaled(layout.Top), 0, 0};
    bounds.right = bounds.left + Scaled(layout.Width);
    bounds.bottom = bounds.top + Scaled(layout.Height);
    if (layout.AutoWidth || layout.Kind == TControlKind::Button) {
        const std::wstring text = os::Utf8ToWide(layout.Text);
        HDC dc = GetDC(handle_);
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(handle_, dc);
        if (layout.AutoWidth) {
            // As wide as the text in its font, at this scale.
            bounds.right = bounds.left + size.cx;
        } else {
            // A font rounded up at some scales may need a pixel or two more
            // than the button grew: it grows to show its caption whole.
            bounds.right = std::max<LONG>(bounds.right, bounds.left + size.cx + 2 * kButtonCaptionMargin);
        }
    }
    return bounds;
}

void TWin32FormWindow::ScaleBackground()
{
    if (shownBackground_ != nullptr && shownBackground_ != background_)
        DeleteObject(shownBackground_);
    shownBackground_ = background_;
    if (background_ != nullptr && dpi_ != kLayoutDpi)
        if (HBITMAP stretched = StretchedPicture(background_, Scaled(kPictureWidth), Scaled(kPictureHeight)))
            shownBackground_ = stretched;
}

void TWin32FormWindow::ChangeScale(int dpi, const RECT& suggested)
{
    dpi_ = dpi;
    // The fonts of the new scale replace the old ones, which go once no
    // control uses them.
    const std::array<HFONT, 4> old = std::exchange(fonts_, {});
    for (const TControlLayout& layout : kControls) {
        HWND control = Control(layout.Id);
        if (control == nullptr)
            continue;
        HFONT font = Font(layout.Font);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        const RECT bounds = Bounds(layout, font);
        SetWindowPos(control, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (HFONT font : old)
        if (font != nullptr)
            DeleteObject(font);
    ScaleBackground();
    SetWindowPos(handle_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(handle_, nullptr, TRUE);
}

TWin32FormWindow::~TWin32FormWindow()
{
    if (toolkit_.mainWindow_ == handle_)
        toolkit_.mainWindow_ = nullptr;
    if (handle_ != nullptr && IsWindow(handle_)) {
        closing_ = true;
        DestroyWindow(handle_);
    }
    for (HFONT font : fonts_)
        if (font != nullptr)
            DeleteObject(font);
    for (HBRUSH brush : brushes_)
        if (brush != nullptr)
            DeleteObject(brush);
    if (shownBackground_ != nullptr && shownBackground_ != background_)
        DeleteObject(shownBackground_);
    if (background_ != nullptr)
        DeleteObject(background_);
}

HFONT TWin32FormWindow::Font(const TFontLayout& layout)
{
    HFONT& font = fonts_[(layout.PixelSize == 13 ? 2u : 0u) + (layout.Bold ? 1u : 0u)];
    if (font == nullptr) {
        LOGFONTW description{};
        description.lfHeight = -Scaled(layout.PixelSize);
        description.lfWeight = layout.Bold ? FW_BOLD : FW_NORMAL;
        description.lfCharSet = DEFAULT_CHARSET;
        const std::wstring face = os::Utf8ToWide(kFontFace);
        face.copy(description.lfFaceName, LF_FACESIZE - 1);
        font = CreateFontIndirectW(&description);
    }
    return font;
}

HBRUSH TWin32FormWindow::Brush(TColorName color)
{
    HBRUSH& brush = brushes_[static_cast<std::size_t>(color)];
    if (brush == nullptr)
        brush = CreateSolidBrush(ColorOf(color));
    return brush;
}

const TControlLayout* TWin32FormWindow::LayoutOf(HWND control) const
{
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i] == control && control != nullptr)
            return &kControls[i];
    return nullptr;
}

std::string TWin32FormWindow::Text(TControlId edit) const
{
    HWND control = Control(edit);
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return os::WideToUtf8(text);
}

void TWin32FormWindow::SetBarPosition(int position)
{
    SendMessageW(Control(TControlId::ProgressBar1), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

std::optional<std::string> TWin32FormWindow::ExecuteOpenDialog(const TOpenDialogLayout& dialog,
                                                               const std::string& fileName)
{
    // "description\0patterns\0...\0\0"; none when every file is listed.
    std::wstring filter;
    for (const TFilterEntry& entry : SplitFilter(dialog.Filter)) {
        std::string patterns;
        for (const std::string& pattern : entry.Patterns)
            patterns += (patterns.empty() ? "" : ";") + pattern;
        filter += os::Utf8ToWide(entry.Description) + L'\0' + os::Utf8ToWide(patterns) + L'\0';
    }
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring last = os::Utf8ToWide(fileName);
    if (last.size() < file.size())
        last.copy(file.data(), last.size());
    OPENFILENAMEW settings{};
    settings.lStructSize = sizeof settings;
    settings.hwndOwner = handle_;
    settings.lpstrFilter = filter.empty() ? nullptr : filter.c_str(); // ends in two NULs with c_str()'s own
    settings.nFilterIndex = 1;
    settings.lpstrFile = file.data();
    settings.nMaxFile = static_cast<DWORD>(file.size());
    // No "file must exist": a typed name that names no file reaches the run,
    // which says it cannot open it.
    settings.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
    if (!toolkit_.RunOpenDialog(settings))
        return std::nullopt;
    return os::WideToUtf8(file.data());
}

void TWin32FormWindow::Show()
{
    ShowWindow(handle_, SW_SHOWNORMAL);
    UpdateWindow(handle_);
    // No control holds the focus when the window opens: Enter and Space reach
    // none until a click or Tab moves it.
    SetFocus(handle_);
}

LRESULT CALLBACK TWin32FormWindow::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TWin32FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->handle_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TWin32FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, w, l);
    return self->Handle(message, w, l);
}

LRESULT TWin32FormWindow::Handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        if (const TControlLayout* layout = LayoutOf(reinterpret_cast<HWND>(l)); layout && layout->Background) {
            HDC dc = reinterpret_cast<HDC>(w);
            SetTextColor(dc, ColorOf(layout->Font.Color));
            SetBkColor(dc, ColorOf(*layout->Background));
            SetBkMode(dc, OPAQUE);
            return reinterpret_cast<LRESULT>(Brush(*layout->Background));
        }
        break;
    case WM_ACTIVATE:
        // As a dialog does: the control that had the focus when the window
        // was left (for a file dialog, a box, another program) gets it back.
        if (LOWORD(w) == WA_INACTIVE) {
            HWND focus = GetFocus();
            focused_ = focus != nullptr && IsChild(handle_, focus) ? focus : nullptr;
        } else if (focused_ != nullptr && IsWindow(focused_)) {
            SetFocus(focused_);
            return 0;
        }
        break;
    case WM_NOTIFY:
        if (const auto* header = reinterpret_cast<const NMHDR*>(l); header->code == NM_CUSTOMDRAW)
            if (const TControlLayout* layout = LayoutOf(header->hwndFrom);
                layout != nullptr && layout->Kind == TControlKind::Button)
                return DrawButton(*reinterpret_cast<NMCUSTOMDRAW*>(l), *layout);
        break;
    case DM_GETDEFID:
        // Enter presses the button that has the focus, as Space does; with
        // the focus anywhere else it presses nothing.
        if (const TControlLayout* layout = LayoutOf(GetFocus()); layout && layout->Kind == TControlKind::Button)
            return MAKELRESULT(kFirstControlId + static_cast<int>(layout->Id), DC_HASDEFID);
        return 0;
    case WM_COMMAND:
        // A click on a button, by mouse or keyboard; Enter and Escape that
        // IsDialogMessage turns into IDOK and IDCANCEL name no control here.
        if (HIWORD(w) == BN_CLICKED && l != 0) {
            if (const TControlLayout* layout = LayoutOf(reinterpret_cast<HWND>(l)))
                form_.Click(layout->Id);
        }
        return 0;
    case kDpiChanged:
        // Moved to a monitor of another scale, or the scale changed: the
        // system suggests where the window goes and how large it becomes.
        ChangeScale(LOWORD(w), *reinterpret_cast<const RECT*>(l));
        return 0;
    case WM_CLOSE:
        DestroyWindow(handle_);
        return 0;
    case WM_DESTROY:
        SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
        if (toolkit_.mainWindow_ == handle_)
            toolkit_.mainWindow_ = nullptr;
        handle_ = nullptr;
        if (!closing_)
            PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(handle_, message, w, l);
}

LRESULT TWin32FormWindow::DrawButton(NMCUSTOMDRAW& draw, const TControlLayout& layout)
{
    if (draw.dwDrawStage != CDDS_PREPAINT)
        return CDRF_DODEFAULT;
    // The system's own push button, drawn as the system draws it, with the
    // caption in the layout's colour (the button itself only draws black).
    HWND button = draw.hdr.hwndFrom;
    HDC dc = draw.hdc;
    RECT frame = draw.rc;
    RECT content = frame;
    const bool pressed = (draw.uItemState & CDIS_SELECTED) != 0;
    const bool disabled = (draw.uItemState & CDIS_DISABLED) != 0;
    const bool focused = (draw.uItemState & CDIS_FOCUS) != 0;
    if (HTHEME theme = OpenThemeData(button, L"BUTTON")) {
        const int state = disabled                            ? PBS_DISABLED
                          : pressed                           ? PBS_PRESSED
                          : (draw.uItemState & CDIS_HOT) != 0 ? PBS_HOT
                          : focused                           ? PBS_DEFAULTED
                                                              : PBS_NORMAL;
        if (IsThemeBackgroundPartiallyTransparent(theme, BP_PUSHBUTTON, state))
            DrawThemeParentBackground(button, dc, &frame);
        DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &frame, nullptr);
        GetThemeBackgroundContentRect(theme, dc, BP_PUSHBUTTON, state, &frame, &content);
        CloseThemeData(theme);
    } else {
        DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0u));
        InflateRect(&content, -kButtonCaptionMargin, -kButtonCaptionMargin);
        if (pressed)
            OffsetRect(&content, 1, 1);
    }
    const std::wstring caption = os::Utf8ToWide(layout.Text);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, disabled ? GetSysColor(COLOR_GRAYTEXT) : CaptionColour(layout));
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &content,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    if (focused && (SendMessageW(button, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) == 0)
        DrawFocusRect(dc, &content);
    return CDRF_SKIPDEFAULT;
}

void TWin32FormWindow::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(handle_, &paint);
    FillRect(dc, &paint.rcPaint, Brush(kForm1Layout.Color));
    if (shownBackground_ != nullptr) {
        const TControlLayout& image = ControlLayout(TControlId::Image1);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, shownBackground_);
        // At its own size (at this scale) from Image1's corner, one row above
        // the client area.
        BitBlt(dc, Scaled(image.Left), Scaled(image.Top), Scaled(kPictureWidth), Scaled(kPictureHeight), source, 0, 0,
               SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    EndPaint(handle_, &paint);
}

} // namespace korvath::win32
