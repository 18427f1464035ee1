/*
 * Puts message boxes, open dialogs, a button, a progress bar and a picture control on top of Qt.
 * MessageBox and ShowException both end in ShowBox, which hands the box to a responder if one is
 * set and otherwise runs a modal QMessageBox. Execute likewise takes a queued answer before it
 * would show a QFileDialog. The responder and the answers are shared by the whole process, and
 * Application stays null until Initialize runs.
 */
#include "Vcl.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace korvath::vcl {

TApplication* Application = nullptr;

TMessageSeam::TResponder& TMessageSeam::Responder()
{
    static TResponder responder;
    return responder;
}

void TMessageSeam::SetResponder(TResponder responder)
{
    Responder() = std::move(responder);
}

bool TMessageSeam::Active()
{
    return static_cast<bool>(Responder());
}

void TMessageSeam::Respond(const TShownBox& box)
{
    // Calling an empty std::function throws std::bad_function_call, so Active has to be checked
    // first, as ShowBox does.
    Responder()(box);
}

void ShowBox(QWidget* parent, const TShownBox& box)
{
    if (TMessageSeam::Active()) {
        TMessageSeam::Respond(box);
        return;
    }
    QMessageBox dialog(box.Icon, box.Caption, box.Text, QMessageBox::NoButton, parent);
    QPushButton* ok = dialog.addButton(QMessageBox::Ok);
    dialog.setDefaultButton(ok);
    dialog.setEscapeButton(ok);
    // Comes after the button is added, since ShapeBox works on the buttons it finds in the box.
    ShapeBox(dialog);
    dialog.exec();
}

namespace {

// A fully transparent icon: the box's frame shows no picture, where the
// window manager would otherwise fall back to the main window's icon.
QIcon BlankIcon()
{
    QPixmap blank(32, 32);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

} // namespace

void ShapeBox(QMessageBox& box)
{
    // setWindowFlags hides a widget that is already visible, so the shaping has to happen before
    // exec.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    box.setWindowIcon(BlankIcon());
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
    if (auto* buttons = box.findChild<QDialogButtonBox*>())
        buttons->setCenterButtons(true);
    // Without an icon, the box keeps an empty spacer in the icon's column, and
    // the spacing after it.
    if (box.icon() == QMessageBox::NoIcon)
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            grid->setHorizontalSpacing(0);
            for (int i = 0; i < grid->count(); ++i) {
                int row = 0, column = 0, rows = 0, columns = 0;
                grid->getItemPosition(i, &row, &column, &rows, &columns);
                if (QSpacerItem* spacer = grid->itemAt(i)->spacerItem(); spacer != nullptr && column == 0)
                    spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
            }
        }
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, which is masked out so that it counts as a plain
    // key. Ctrl+Enter fails the test and goes on to QPushButton.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A held key clicks once: its repeats are accepted below without a click.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TApplication::Initialize()
{
    Application = this;
}

int TApplication::Run()
{
    if (mainForm_)
        mainForm_->show();
    return QApplication::exec();
}

int TApplication::MessageBox(const QString& text, const QString& caption, int)
{
    // CreateForm stores the form only after its constructor has returned, so a box shown before
    // that has no parent.
    ShowBox(mainForm_.get(), {text, caption, QMessageBox::NoIcon});
    return IDOK;
}

QString TApplication::WithFullStop(const QString& message)
{
    // Compares character codes: "Errore" gains a full stop, "Fatto." keeps its own, and "Fatto!"
    // stays as it is because "!" sorts before ".". An empty message is tested first, as back()
    // needs a character.
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

void TApplication::ShowException(const QString& message)
{
    ShowBox(mainForm_.get(), {WithFullStop(message), Title, QMessageBox::Critical});
}

namespace {

std::deque<std::optional<QString>>& Answers()
{
    static std::deque<std::optional<QString>> answers;
    return answers;
}

} // namespace

void TOpenDialog::PresetAnswers(std::deque<std::optional<QString>> answers)
{
    Answers() = std::move(answers);
}

std::size_t TOpenDialog::PendingAnswers()
{
    return Answers().size();
}

QStringList TOpenDialog::QtFilters() const
{
    QStringList filters;
    const QStringList parts = Filter.split(u'|');
    // Steps over description and pattern in pairs; a last description without a pattern is
    // dropped. "ROM GBA (*.gba)|*.gba" already holds "(*.gba)" and passes unchanged, while
    // "Dati|*.a;*.b" becomes "Dati (*.a *.b)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ');
        filters << (description.contains(u'(' + patterns + u')')
                        ? description
                        : description + QStringLiteral(" (") + patterns + u')');
    }
    return filters;
}

bool TOpenDialog::Execute()
{
    std::optional<QString> chosen;
    if (!Answers().empty()) {
        chosen = Answers().front();
        Answers().pop_front();
    } else {
        QFileDialog dialog(owner_);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Any name is accepted, an existing file's or not: a missing file
        // then fails to open like any other, with the caller's message,
        // instead of Qt's own box keeping the dialog open.
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!Filter.isEmpty())
            dialog.setNameFilters(QtFilters());
        if (!FileName.isEmpty()) {
            const QFileInfo last(FileName);
            dialog.setDirectory(last.absolutePath());
            dialog.selectFile(last.fileName());
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

void TProgressBar::StepIt()
{
    const int next = value() + Step;
    // QProgressBar ignores a value outside its range, so the wrap is done here. With a range of 0
    // to 10 and a Step of 1, a bar at 10 computes 11 and goes back to 0.
    setValue(next > maximum() || next < minimum() ? minimum() : next);
}

void TImage::SetPicture(QImage picture)
{
    picture_ = std::move(picture);
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Covers the area that a smaller or null picture leaves bare.
    painter.fillRect(rect(), palette().window());
    painter.drawImage(QPoint(0, 0), picture_);
}

} // namespace korvath::vcl
