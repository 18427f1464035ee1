#include "QtToolkit.h"

#include "Form1Widget.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace korvath::qt {

std::unique_ptr<TFormWindow> TQtToolkit::CreateFormWindow(TForm1& form)
{
    auto window = std::make_unique<TForm1Widget>(form, *this);
    mainWindow_ = window.get();
    return window;
}

void TQtToolkit::ShowBox(const TBox& box)
{
    QMessageBox dialog(QtIcon(box.Icon), QString::fromStdString(box.Caption), QString::fromStdString(box.Text),
                       QMessageBox::NoButton, mainWindow_);
    // Typed values and file names are shown as they are, never as markup.
    dialog.setTextFormat(Qt::PlainText);
    QPushButton* ok = dialog.addButton(QMessageBox::Ok);
    dialog.setDefaultButton(ok);
    dialog.setEscapeButton(ok);
    ShapeBox(dialog);
    dialog.exec();
}

void TQtToolkit::RunEventLoop()
{
    QApplication::exec();
}

std::optional<QString> TQtToolkit::RunOpenDialog(QWidget* owner, const TOpenDialogLayout& layout,
                                                 const QString& fileName)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (const QStringList filters = QtFilters(layout); !filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!fileName.isEmpty()) {
        const QFileInfo last(fileName);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().constFirst();
    return std::nullopt;
}

QStringList QtFilters(const TOpenDialogLayout& dialog)
{
    QStringList filters;
    for (const TFilterEntry& entry : SplitFilter(dialog.Filter)) {
        QStringList patterns;
        for (const std::string& pattern : entry.Patterns)
            patterns << QString::fromStdString(pattern);
        const QString description = QString::fromStdString(entry.Description);
        const QString list = patterns.join(u' ');
        filters << (description.contains(u'(' + list + u')') ? description
                                                             : description + QStringLiteral(" (") + list + u')');
    }
    return filters;
}

QMessageBox::Icon QtIcon(TBoxIcon icon)
{
    return icon == TBoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon;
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
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    box.setWindowIcon(BlankIcon());
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
    if (auto* buttons = box.findChild<QDialogButtonBox*>())
        buttons->setCenterButtons(true);
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (grid == nullptr || label == nullptr)
        return;
    // Without an icon, the box keeps an empty spacer in the icon's column, and
    // the spacing after it.
    if (box.icon() == QMessageBox::NoIcon) {
        grid->setHorizontalSpacing(0);
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            if (QSpacerItem* spacer = grid->itemAt(i)->spacerItem(); spacer != nullptr && column == 0)
                spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        }
    }
    // The text takes all the width the box has: every other column keeps
    // only its own (a long text would otherwise be squeezed into its share).
    int row = 0, textColumn = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &textColumn, &rows, &columns);
    for (int column = 0; column < grid->columnCount(); ++column)
        grid->setColumnStretch(column, column == textColumn ? 1 : 0);
    // A long value with nowhere to wrap (hundreds of digits in a field) gets
    // invisible places to wrap at, so that it shows whole on screen.
    label->setText(QString::fromStdString(BreakLongRuns(label->text().toStdString(), kLongestUnbrokenRun, "\u200B")));
    grid->invalidate();
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TImage::SetPicture(QImage picture)
{
    picture_ = std::move(picture);
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.drawImage(QPoint(0, 0), picture_);
}

} // namespace korvath::qt
