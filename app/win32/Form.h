// The main window as a native Win32 window: the standard BUTTON, EDIT, STATIC
// and msctls_progress32 controls over the background picture.
#pragma once

#include "Hexc.h"
#include "Toolkit.h"

#include <windows.h>

#include <memory>
#include <string>

namespace korvath::win32 {

class TForm1 {
public:
    // Creates the window and its controls, hidden; Show() shows it.
    explicit TForm1(HINSTANCE instance);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle = nullptr;
    // The controls, in tab order first, then the ones the tab skips.
    HWND Button1 = nullptr;
    HWND IT = nullptr;
    HWND FT = nullptr;
    HWND DP = nullptr;
    HWND Button3 = nullptr;
    HWND ProgressBar1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TOpenDialog* OpenDialog2 = nullptr;
    THexConv* HexConv1 = nullptr;

    void Show(int how);
    void Button1Click(HWND sender);
    void Button3Click(HWND sender);

    // Runs a click handler; what escapes it is shown with ShowException.
    static void Guarded(void (TForm1::*handler)(HWND), TForm1* form, HWND sender);

    // The background picture as decoded, or null when it could not be read.
    HBITMAP Background() const { return background_; }

    // The font of the labels and buttons, and the fields' larger one.
    HFONT FormFont() const { return font_; }
    HFONT FieldFont() const { return fieldFont_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle_(UINT message, WPARAM w, LPARAM l);
    void Paint();
    std::string FieldText(HWND field) const;
    void ShowConverterError(const std::string& message);

    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT fieldFont_ = nullptr;
    HBITMAP background_ = nullptr;
    HBRUSH captionBrush_ = nullptr;
    HBRUSH blackBrush_ = nullptr;
    HBRUSH fieldBrush_ = nullptr;
};

// The one main form, set while it exists.
extern TForm1* Form1;

// Runs the message loop until the form is closed; Tab and Shift+Tab move
// between the controls in their tab order.
int RunMessageLoop(HWND form);

} // namespace korvath::win32
