// The Win32 toolkit of the form: TForm1's window built from the layout with
// the standard BUTTON, EDIT, STATIC and msctls_progress32 controls over the
// background picture, message boxes of its own (Win32Box.h), GetOpenFileNameW, and the
// message loop. Texts are UTF-8 in the form and UTF-16 only at the calls into
// Windows. Windows builds only.
#pragma once

#include "Form.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <array>
#include <memory>

namespace korvath::win32 {

class TWin32FormWindow;

class TWin32Toolkit : public TToolkit {
public:
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm1& form) override;
    // A message box over the main window: the stop icon or none, one OK
    // button (Win32Box.h).
    void ShowBox(const TBox& box) override;
    // Until the main window is closed; Tab and Shift+Tab move between the
    // controls in their tab order.
    void RunEventLoop() override;

    // Shows the open dialog described by settings and returns whether a name
    // was chosen (in settings.lpstrFile). GetOpenFileNameW here; a test
    // toolkit answers instead.
    virtual bool RunOpenDialog(OPENFILENAMEW& settings);

    // The main window while it exists.
    HWND MainWindow() const { return mainWindow_; }

private:
    friend class TWin32FormWindow;
    HWND mainWindow_ = nullptr;
};

// A function of user32.dll that older systems lack; nullptr where missing.
template <typename TFunction> TFunction User32Function(const char* name)
{
    return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The pixels per inch of the monitor the window is on; the system's where
// the system knows of one scale only.
int DpiOf(HWND window);

// The colour a layout colour has on this system: the system's own for the
// system colours, the fixed value for the others.
COLORREF ColorOf(TColorName color);

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double Contrast(COLORREF a, COLORREF b);

// The colour a button's caption is drawn in: the layout's, unless the
// system's theme makes it unreadable on the button's face (Wine's default
// theme has a light grey for the hot-light colour), then the system's button
// text colour.
inline constexpr double kLeastCaptionContrast = 3.0;
COLORREF CaptionColour(const TControlLayout& layout);

class TWin32FormWindow : public TFormWindow {
public:
    TWin32FormWindow(TWin32Toolkit& toolkit, TForm1& form);
    ~TWin32FormWindow() override;
    TWin32FormWindow(const TWin32FormWindow&) = delete;
    TWin32FormWindow& operator=(const TWin32FormWindow&) = delete;

    std::string Text(TControlId edit) const override;
    void SetBarPosition(int position) override;
    std::optional<std::string> ExecuteOpenDialog(const TOpenDialogLayout& dialog, const std::string& fileName) override;
    void Show() override;

    HWND Handle() const { return handle_; }
    // The control's window; none for Image1, which the form paints itself.
    HWND Control(TControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
    // The background picture as decoded, or null when it could not be read.
    HBITMAP Background() const { return background_; }
    // The picture as the window draws it: the decoded one at 96 pixels per
    // inch, stretched by the scale on other monitors.
    HBITMAP ShownBackground() const { return shownBackground_; }
    // The pixels per inch the window is laid out for now.
    int Dpi() const { return dpi_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    void Paint();
    // A push button with its caption in the layout's colour (custom draw).
    LRESULT DrawButton(NMCUSTOMDRAW& draw, const TControlLayout& layout);
    HFONT Font(const TFontLayout& font);
    // A length of the layout at this window's scale.
    int Scaled(int pixels) const;
    // Where a control goes at this scale, its text measured in font.
    RECT Bounds(const TControlLayout& layout, HFONT font) const;
    void ScaleBackground();
    // Lays everything out again for another scale, the frame at suggested.
    void ChangeScale(int dpi, const RECT& suggested);
    const TControlLayout* LayoutOf(HWND control) const;
    HBRUSH Brush(TColorName color);

    TWin32Toolkit& toolkit_;
    TForm1& form_;
    HWND handle_ = nullptr;
    std::array<HWND, kControlCount> controls_{};
    HBITMAP background_ = nullptr;
    HBITMAP shownBackground_ = nullptr; // background_ itself at 96 pixels per inch
    int dpi_ = 96;
    std::array<HFONT, 4> fonts_{};    // by layout pixel size 13 or 11, and bold, at this scale
    std::array<HBRUSH, 8> brushes_{}; // by TColorName
    bool closing_ = false;
    HWND focused_ = nullptr; // the control that had the focus when the window was left
};

} // namespace korvath::win32
