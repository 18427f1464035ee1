// The Qt toolkit of the window: modal boxes with the classic look, the open
// dialog, the event loop, and the few widgets Qt lacks as the window needs
// them. Tests replace the boxes and dialogs by overriding ShowBox and
// RunOpenDialog.
#pragma once

#include "Form.h"

#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace korvath::qt {

class TQtToolkit : public TToolkit {
public:
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm1& form) override;
    // A QMessageBox with a single OK button, shaped by ShapeBox.
    void ShowBox(const TBox& box) override;
    void RunEventLoop() override;

    // A QFileDialog over owner with the dialog's filter and fileName filled in;
    // the chosen or typed name, none on cancel. Any name is accepted, an
    // existing file's or not: a missing file then fails to open like any
    // other, with the form's message, instead of Qt's own box keeping the
    // dialog open.
    virtual std::optional<QString> RunOpenDialog(QWidget* owner, const TOpenDialogLayout& dialog,
                                                 const QString& fileName);

    // The window boxes are shown over, once it exists.
    QWidget* MainWindow() const { return mainWindow_; }

private:
    QPointer<QWidget> mainWindow_;
};

// The Qt form of a dialog's filter: "ROM GBA (*.gba)" style entries.
QStringList QtFilters(const TOpenDialogLayout& dialog);

// The icon Qt shows for a box's icon kind.
QMessageBox::Icon QtIcon(TBoxIcon icon);

// Gives a box the look of the classic one: the OK button without an icon and
// centred, no room kept for an icon the box does not have, and only a close
// button in its frame, under no icon of the program's. Its text uses the
// box's whole width, and a run of more than kLongestUnbrokenRun characters
// with nowhere to wrap gets invisible places to wrap at.
void ShapeBox(QMessageBox& box);

// A push button that Return and Enter press when it has the focus, as Space
// does. It is never a default button: without the focus it takes no key.
class TButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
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

} // namespace korvath::qt
