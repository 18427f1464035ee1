// The main window without a toolkit: its layout as data, the small interface a
// toolkit provides, and everything the window does, written once for the Qt
// window and the Win32 window alike. No toolkit header is included here.
//
// The toolkit's pieces are TToolkit (boxes and the event loop) and TFormWindow
// (the real window of TForm1, built from kForm1Layout and kControls). The
// classes below them (TApplication, TForm1, TOpenDialog, TProgressBar) are the
// program's own and hold all of its behaviour and state.
#pragma once

#include "Hexc.h"

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

// ---------------------------------------------------------------------------
// Layout. Positions and sizes in pixels at 96 pixels per inch; texts in UTF-8.

// The colours the window names. The first five are system colours: a toolkit
// that can ask the system for them does; StandInRgb gives the classic values
// for one that cannot.
enum class TColorName { clBtnFace, clWindowText, clActiveCaption, clHotLight, clWindow, clNavy, clWhite, clBlack };

struct TRgb {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

constexpr bool IsSystemColor(TColorName color)
{
    return color == TColorName::clBtnFace || color == TColorName::clWindowText ||
           color == TColorName::clActiveCaption || color == TColorName::clHotLight || color == TColorName::clWindow;
}

constexpr TRgb StandInRgb(TColorName color)
{
    switch (color) {
    case TColorName::clBtnFace:
        return {0xF0, 0xF0, 0xF0};
    case TColorName::clWindowText:
        return {0x00, 0x00, 0x00};
    case TColorName::clActiveCaption:
        return {0x0A, 0x24, 0x6A};
    case TColorName::clHotLight:
        return {0x00, 0x66, 0xCC};
    case TColorName::clWindow:
        return {0xFF, 0xFF, 0xFF};
    case TColorName::clNavy:
        return {0x00, 0x00, 0x80};
    case TColorName::clWhite:
        return {0xFF, 0xFF, 0xFF};
    case TColorName::clBlack:
        return {0x00, 0x00, 0x00};
    }
    return {};
}

// The face every control uses; a toolkit without it substitutes a
// metric-compatible sans-serif.
inline constexpr const char* kFontFace = "MS Sans Serif";

struct TFontLayout {
    int PixelSize = 11; // character height: 11 is 8 point, 13 is 10 point
    bool Bold = false;
    TColorName Color = TColorName::clWindowText;
};

enum class TControlKind { Image, Label, Button, ProgressBar, Edit };

// The window's controls, in painting order (back to front); the value indexes
// kControls.
enum class TControlId { Image1, Label1, Label2, Label3, Label4, Button1, ProgressBar1, IT, FT, DP, Button3 };
inline constexpr std::size_t kControlCount = 11;

struct TControlLayout {
    TControlId Id;
    const char* Name; // also the toolkit widget's object name
    TControlKind Kind;
    int Left, Top, Width, Height;
    const char* Text;                     // caption or initial text; "" for the picture and the bar
    TFontLayout Font;                     // the Image's and the bar's are the form's font
    std::optional<TColorName> Background; // none: the toolkit's own (buttons, bar) or the picture
    int TabOrder;                         // 1 first; 0 not a tab stop
    // Labels: opaque, and the width follows the text in the toolkit's font
    // (Width is the value with "MS Sans Serif").
    bool AutoWidth;
};

struct TFormLayout {
    const char* Name;    // "Form1"
    const char* Caption; // the window's title
    int Left, Top;       // outer top-left corner on the screen
    int ClientWidth, ClientHeight;
    TColorName Color;
    TFontLayout Font;
    bool Resizable;      // false: fixed frame
    bool MaximizeButton; // false
    bool MinimizeButton; // true; plus the system menu and the close button
    const char* Icon;    // the icon resource's name
};

// The background picture: a baseline JPEG of this size built into the
// program, drawn at its own size from Image1's top-left corner (which lies one
// row above the client area).
inline constexpr int kPictureWidth = 480;
inline constexpr int kPictureHeight = 321;

enum class TDialogId { OpenDialog1, OpenDialog2 };

struct TOpenDialogLayout {
    TDialogId Id;
    const char* Name;
    // "description|patterns|description|patterns...", patterns separated by
    // ';'. Empty: every file is listed. No title of its own, no initial
    // folder, no read-only box, resizable.
    const char* Filter;
};

struct TProgressBarLayout {
    int Min, Max, Step;
    bool Segments; // drawn in segments
};

inline constexpr const char* kApplicationTitle = "Korvath";

inline constexpr TFormLayout kForm1Layout{.Name = "Form1",
                                          .Caption = "KORVATH PER ROM BOF GBA USA",
                                          .Left = 244,
                                          .Top = 191,
                                          .ClientWidth = 480,
                                          .ClientHeight = 309,
                                          .Color = TColorName::clBtnFace,
                                          .Font = {11, false, TColorName::clWindowText},
                                          .Resizable = false,
                                          .MaximizeButton = false,
                                          .MinimizeButton = true,
                                          .Icon = "MAINICON"};

// clang-format off
// Id, Name, Kind, Left, Top, Width, Height, Text, Font {pixels, bold, colour}, Background, TabOrder, AutoWidth
inline constexpr std::array<TControlLayout, kControlCount> kControls{{
    {TControlId::Image1, "Image1", TControlKind::Image, 0, -1, 481, 313, "", {}, std::nullopt, 0, false},
    {TControlId::Label1, "Label1", TControlKind::Label, 160, 223, 150, 13, "Korvath per altro testo", {11, true, TColorName::clWhite}, TColorName::clBlack, 0, true},
    {TControlId::Label2, "Label2", TControlKind::Label, 8, 250, 54, 13, "Inizio Testo", {11, false, TColorName::clWhite}, TColorName::clActiveCaption, 0, true},
    {TControlId::Label3, "Label3", TControlKind::Label, 9, 273, 53, 13, " Fine Testo", {11, false, TColorName::clWhite}, TColorName::clActiveCaption, 0, true},
    {TControlId::Label4, "Label4", TControlKind::Label, 208, 250, 66, 13, "Dove Puntare", {11, false, TColorName::clWhite}, TColorName::clActiveCaption, 0, true},
    {TControlId::Button1, "Button1", TControlKind::Button, 2, 8, 169, 17, "Apri Rom per Ripuntare i Dialoghi", {11, false, TColorName::clNavy}, std::nullopt, 1, false},
    {TControlId::ProgressBar1, "ProgressBar1", TControlKind::ProgressBar, 173, 7, 305, 17, "", {}, std::nullopt, 0, false},
    {TControlId::IT, "IT", TControlKind::Edit, 68, 248, 121, 17, "0x", {13, false, TColorName::clWindowText}, TColorName::clWindow, 2, false},
    {TControlId::FT, "FT", TControlKind::Edit, 68, 272, 121, 17, "0x", {13, false, TColorName::clWindowText}, TColorName::clWindow, 3, false},
    {TControlId::DP, "DP", TControlKind::Edit, 280, 248, 121, 17, "0x", {13, false, TColorName::clWindowText}, TColorName::clWindow, 4, false},
    {TControlId::Button3, "Button3", TControlKind::Button, 281, 272, 121, 17, "Apri Rom da Ripuntare", {11, false, TColorName::clHotLight}, std::nullopt, 5, false},
}};
// clang-format on

constexpr const TControlLayout& ControlLayout(TControlId id)
{
    return kControls[static_cast<std::size_t>(id)];
}

inline constexpr TOpenDialogLayout kOpenDialog1{TDialogId::OpenDialog1, "OpenDialog1", "ROM GBA (*.gba)|*.gba"};
inline constexpr TOpenDialogLayout kOpenDialog2{TDialogId::OpenDialog2, "OpenDialog2", ""};

// Max is the number of dialogue pointer slots.
inline constexpr TProgressBarLayout kProgressBar1{0, 2602, 1, true};

// One entry of a dialog's filter: "ROM GBA (*.gba)" and {"*.gba"}.
struct TFilterEntry {
    std::string Description;
    std::vector<std::string> Patterns;
    bool operator==(const TFilterEntry&) const = default;
};

// The entries of a "description|patterns|..." filter; a last description
// without patterns is dropped.
std::vector<TFilterEntry> SplitFilter(std::string_view filter);

// ---------------------------------------------------------------------------
// What a toolkit provides.

enum class TBoxIcon { None, Stop };

// A modal message box with a single OK button, which is both its default and
// its escape button.
struct TBox {
    std::string Text;
    std::string Caption;
    TBoxIcon Icon = TBoxIcon::None;
    bool operator==(const TBox&) const = default;
};

class TForm1;

// The toolkit's real window of TForm1, built from kForm1Layout and kControls
// with no initial focus. A click on Button1 or Button3 (mouse or keyboard)
// calls form.Click with that button's id; nothing of the window's own escapes
// into the toolkit's event loop.
class TFormWindow {
public:
    virtual ~TFormWindow() = default;
    // The current text of an edit box (IT, FT, DP), UTF-8.
    virtual std::string Text(TControlId edit) const = 0;
    // Moves the bar to position (within kProgressBar1's range).
    virtual void SetBarPosition(int position) = 0;
    // Shows the modal open dialog for dialog, with fileName filled in (empty:
    // none). Returns the name the user chose or typed, whether the file exists
    // or not, in the form TRomFile::Open takes; no value when cancelled.
    virtual std::optional<std::string> ExecuteOpenDialog(const TOpenDialogLayout& dialog,
                                                         const std::string& fileName) = 0;
    // Shows the window (at start-up).
    virtual void Show() = 0;
};

class TToolkit {
public:
    virtual ~TToolkit() = default;
    // Builds the real window of form.
    virtual std::unique_ptr<TFormWindow> CreateFormWindow(TForm1& form) = 0;
    // Shows a modal box over the main window (or alone when there is none)
    // and returns when the user closes it.
    virtual void ShowBox(const TBox& box) = 0;
    // Runs the event loop until the main window is closed.
    virtual void RunEventLoop() = 0;
};

// ---------------------------------------------------------------------------
// The program's pieces.

// Flags and result of MessageBox: only a single OK button is used.
inline constexpr int MB_OK = 0;
inline constexpr int IDOK = 1;

class TApplication {
public:
    explicit TApplication(TToolkit& toolkit) : toolkit_(toolkit) {}
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    std::string Title;

    // Makes this the one Application.
    void Initialize();
    // Constructs the main form, sets reference to it and keeps it as the
    // main window.
    void CreateForm(TForm1*& reference);
    // Shows the main form and runs the event loop until it is closed.
    void Run();
    // Text and caption in a modal box without an icon, a single OK button.
    int MessageBox(const std::string& text, const std::string& caption, int flags = MB_OK);
    // The message, with WithFullStop, in a box with the stop icon under Title.
    void ShowException(const std::string& message);
    // A full stop added when the message ends in a character that sorts after
    // "." (compared as bytes: a UTF-8 letter's last byte sorts after it too).
    static std::string WithFullStop(const std::string& message);

    TForm1* MainForm() const { return mainForm_.get(); }
    void DestroyMainForm();
    TToolkit& Toolkit() const { return toolkit_; }

private:
    TToolkit& toolkit_;
    std::unique_ptr<TForm1> mainForm_;
};

// The one application object, set by Initialize.
extern TApplication* Application;

// An open dialog that keeps the name last chosen in it.
class TOpenDialog {
public:
    TOpenDialog(TForm1& owner, const TOpenDialogLayout& layout) : Filter(layout.Filter), owner_(owner), layout_(layout)
    {
    }
    std::string Filter;
    std::string FileName; // UTF-8 on Windows, the file system's bytes elsewhere

    // True when the user chose a file (FileName is then that file); false on
    // cancel, with FileName as it was.
    bool Execute();

private:
    TForm1& owner_;
    const TOpenDialogLayout& layout_;
};

// The bar's state; the toolkit's bar shows Position.
class TProgressBar {
public:
    explicit TProgressBar(TForm1& owner) : owner_(owner) {}
    int Min = kProgressBar1.Min;
    int Max = kProgressBar1.Max;
    int Step = kProgressBar1.Step;
    int Position = kProgressBar1.Min;
    // One step; a step past Max starts over from Min.
    void StepIt();

private:
    TForm1& owner_;
};

class TForm1 {
public:
    // Builds the form's components and then, through toolkit, its window.
    explicit TForm1(TToolkit& toolkit);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The components that are not only drawn, in their declaration order
    // (Button1, Image1, the labels, the edit boxes and Button3 are the
    // window's: see kControls).
    std::unique_ptr<TOpenDialog> OpenDialog1;
    std::unique_ptr<THexConv> HexConv1;
    std::unique_ptr<TProgressBar> ProgressBar1;
    std::unique_ptr<TOpenDialog> OpenDialog2;

    // The click handlers; sender is the clicked control.
    void Button1Click(TControlId sender);
    void Button3Click(TControlId sender);

    // What the window calls on a click: runs the control's handler through
    // Guarded. Controls without a handler do nothing.
    void Click(TControlId control);

    // Runs a handler; an Exception that escapes it is shown with
    // ShowException, anything else as an empty message, and goes no further.
    static void Guarded(const std::function<void()>& handler);

    // The text of an edit box, as the window holds it now.
    std::string Text(TControlId edit) const;

    TFormWindow& Window() const { return *window_; }

private:
    std::unique_ptr<TFormWindow> window_;
};

// The one main form, set while it exists.
extern TForm1* Form1;

// The program's start: Initialize, Title, createForm and Run inside one
// guard. An Exception that escapes is shown with ShowException, anything else
// as an empty message. Returns 0.
int RunKorvath(TApplication& application, const std::function<void(TApplication&)>& createForm);

// The text with mark put into every run of more than longest characters that
// has nowhere to wrap (no space, tab or line break), after each longest
// characters of it: a box can then wrap a long value to its own width and
// show it whole. Characters are counted, not bytes.
std::string BreakLongRuns(std::string_view text, std::size_t longest, std::string_view mark);
// How long a run may get in a box before it is broken so.
inline constexpr std::size_t kLongestUnbrokenRun = 40;

// The text with every value of more than longest characters that has nowhere
// to wrap (a run without spaces, less the quotes and punctuation around it)
// cut in the middle: its first and last longest / 3 characters around "…",
// then, after its punctuation, how long it is: "'0x11…11' (3002 caratteri)".
// Every box shows its text so,
// and stays on the screen whatever was typed in a field; the whole value is
// still in the field or the file dialog it came from. Characters are counted,
// not bytes.
std::string ShortenLongRuns(std::string_view text, std::size_t longest);
// How long a run may be in a box: a Windows path of MAX_PATH fits whole.
inline constexpr std::size_t kLongestShownRun = 300;

// The window program's own arguments, before any window: "--help" and "-h"
// print a short Italian text, "--version" the version; both return the exit
// code (0). Anything else is left to the window, which takes no arguments:
// no value then.
std::optional<int> WindowProgramArguments(int argc, const char* const* argv, std::ostream& out);

// Said, and exit code 1, when there is no screen to open the window on.
inline constexpr const char* kNoScreen =
    "korvath: nessuno schermo trovato. La finestra di Korvath ha bisogno di un desktop grafico (X11 o Wayland); "
    "senza schermo si usa korvath-cli (korvath-cli --help).";

// The form creation the program uses.
void CreateMainForm(TApplication& application);

} // namespace korvath
