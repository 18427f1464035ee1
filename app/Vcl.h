// A small layer that gives Qt the behaviour the window relies on: an
// application object with a title, message boxes and an exception display, open
// dialogs that remember their last file, a stepping progress bar and a picture
// control. Message boxes and file dialogs have seams that tests can preset.
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvath::vcl {

// Flags of MessageBox: only a single OK button is used.
inline constexpr int MB_OK = 0;
inline constexpr int IDOK = 1;

// A message box as it would be shown: for tests and for the seam.
struct TShownBox {
    QString Text;
    QString Caption;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    bool operator==(const TShownBox&) const = default;
};

// Test seam for every box this layer shows. With a responder set, no box is
// shown: the responder receives it and the box counts as closed with OK.
class TMessageSeam {
public:
    using TResponder = std::function<void(const TShownBox&)>;
    static void SetResponder(TResponder responder);
    static bool Active();
    static void Respond(const TShownBox& box);

private:
    static TResponder& Responder();
};

// Shows a modal box with the given icon and a single OK button that is both
// the default and the escape button. Goes through the seam when it is set.
void ShowBox(QWidget* parent, const TShownBox& box);

// Gives a box the look of the classic one: the OK button without an icon and
// centred, no room kept for an icon the box does not have, and only a close
// button in its frame, under no icon of the program's.
void ShapeBox(QMessageBox& box);

class TApplication {
public:
    QString Title;

    void Initialize();
    // Constructs the main form and keeps it as the main window.
    template <typename TFormClass> void CreateForm(TFormClass*& reference)
    {
        auto form = std::make_unique<TFormClass>();
        reference = form.get();
        mainForm_ = std::move(form);
    }
    // Shows the main form and runs the event loop until it is closed.
    int Run();
    // Text and caption in a modal box without an icon, a single OK button.
    int MessageBox(const QString& text, const QString& caption, int flags = MB_OK);
    // The message in a box with the stop icon under the application title; a
    // full stop is added when the message ends in a character after ".".
    void ShowException(const QString& message);
    QWidget* MainForm() const { return mainForm_.get(); }
    void DestroyMainForm() { mainForm_.reset(); }

    static QString WithFullStop(const QString& message);

private:
    std::unique_ptr<QWidget> mainForm_;
};

// The one application object.
extern TApplication* Application;

// An open dialog that keeps the name last chosen in it. Filter uses the
// "description|pattern|description|pattern" form; empty lists every file.
class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner) : owner_(owner) {}
    QString Filter;
    QString FileName;

    // True when the user chose a file (FileName is then that file); false on
    // cancel, with FileName as it was. A typed name is taken as it stands,
    // whether the file exists or not: opening it is the caller's business.
    bool Execute();

    // Test seam: the answers the next Execute calls give, in order, without
    // showing a dialog; an empty optional is a cancel.
    static void PresetAnswers(std::deque<std::optional<QString>> answers);
    static std::size_t PendingAnswers();

    // The Qt form of Filter: "ROM GBA (*.gba)" style entries.
    QStringList QtFilters() const;

private:
    QWidget* owner_;
};

// A push button that Return and Enter press when it has the focus, as Space
// does. It is never a default button: without the focus it takes no key.
class TButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A progress bar with StepIt: one step, and past the maximum it starts over.
class TProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    int Step = 1;
    void StepIt();
};

// Draws its picture at its own size from the control's top-left corner, over
// an opaque background.
class TImage : public QWidget {
public:
    using QWidget::QWidget;
    void SetPicture(QImage picture);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

} // namespace korvath::vcl
