/*
 * Builds the main window from layout data. The constructor walks kControls, makes one widget for
 * each entry and files it in controls_ under its id, which Control and the typed accessors later
 * use as the index. Clicks travel to the form as ids, and the overrides at the end give access to
 * field text, the bar and the open dialog in standard C++ types. The window keeps references to
 * the form and the toolkit, so both must outlive it.
 */
#include "Form1Widget.h"

#include "Jpeg.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

namespace korvath::qt {

QColor QtColor(TColorName color)
{
    const TRgb rgb = StandInRgb(color);
    return {rgb.R, rgb.G, rgb.B};
}

QFont FormFont(const TFontLayout& layout)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(layout.PixelSize);
    font.setBold(layout.Bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

namespace {

void SetColor(QWidget* widget, QPalette::ColorRole role, TColorName color)
{
    // A copy of the whole palette is changed and set back, so roles set by earlier calls survive
    // and callers can set one role after another.
    QPalette palette = widget->palette();
    palette.setColor(role, QtColor(color));
    widget->setPalette(palette);
}

// Runs on a worker thread, which is why it produces a QImage: a QPixmap belongs to the GUI thread.
// A resource that does not open or decode gives a null image.
QImage LoadBackground()
{
    QFile file(QStringLiteral(":/korvath/background.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    TJpegPicture picture;
    std::string error;
    if (!DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                    picture, error))
        return {};
    QImage image(picture.Width, picture.Height, QImage::Format_RGB888);
    // Copied row by row because QImage pads each scan line to a multiple of four bytes, while Rgb
    // is read without padding. A picture 481 pixels wide has 1443 bytes per row in Rgb and 1444 in
    // the image.
    for (int y = 0; y < picture.Height; ++y)
        std::memcpy(image.scanLine(y), picture.Rgb.data() + static_cast<std::size_t>(y) * picture.Width * 3,
                    static_cast<std::size_t>(picture.Width) * 3);
    return image;
}

// An opaque label whose width follows its text.
QWidget* MakeLabel(QWidget* owner, const TControlLayout& layout)
{
    const QString text = QString::fromUtf8(layout.Text);
    auto* label = new QLabel(text, owner);
    label->setAutoFillBackground(true);
    SetColor(label, QPalette::WindowText, layout.Font.Color);
    if (layout.Background)
        SetColor(label, QPalette::Window, *layout.Background);
    label->setContentsMargins(0, 0, 0, 0);
    label->setFocusPolicy(Qt::NoFocus);
    label->setFont(FormFont(layout.Font));
    // Measured after setFont, because fontMetrics follows the font the label has at that moment.
    const int width = layout.AutoWidth ? label->fontMetrics().horizontalAdvance(text) : layout.Width;
    label->setGeometry(layout.Left, layout.Top, width, layout.Height);
    return label;
}

QWidget* MakeButton(QWidget* owner, const TControlLayout& layout)
{
    auto* button = new TButton(QString::fromUtf8(layout.Text), owner);
    SetColor(button, QPalette::ButtonText, layout.Font.Color);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QWidget* MakeEdit(QWidget* owner, const TControlLayout& layout)
{
    auto* edit = new QLineEdit(QString::fromUtf8(layout.Text), owner);
    edit->setFrame(false);
    if (layout.Background)
        SetColor(edit, QPalette::Base, *layout.Background);
    SetColor(edit, QPalette::Text, layout.Font.Color);
    return edit;
}

QWidget* MakeBar(QWidget* owner, int position)
{
    auto* bar = new QProgressBar(owner);
    bar->setRange(kProgressBar1.Min, kProgressBar1.Max);
    // Set after the range, since QProgressBar ignores a value outside the range in force.
    bar->setValue(position);
    bar->setOrientation(Qt::Horizontal);
    bar->setTextVisible(false);
    bar->setFocusPolicy(Qt::NoFocus);
    // Drawn in segments, as the classic Windows bar is.
    if (kProgressBar1.Segments)
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: #FFFFFF; }"
                                          "QProgressBar::chunk { background: #000080; width: 5px; margin: 1px; }"));
    return bar;
}

// Read as the PNG it is: a reader left to guess the format loads every
// image plugin installed to ask each of them (a few milliseconds at start).
QIcon WindowIcon()
{
    QImageReader reader(QStringLiteral(":/korvath/korvath-32.png"), "png");
    reader.setAutoDetectImageFormat(false);
    // If the picture cannot be read, the null image turns into an empty icon and the window is
    // still built.
    return QIcon(QPixmap::fromImage(reader.read()));
}

} // namespace

TForm1Widget::TForm1Widget(TForm1& form, TQtToolkit& toolkit)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint |
                           (kForm1Layout.MinimizeButton ? Qt::WindowMinimizeButtonHint : Qt::WindowType{}) |
                           (kForm1Layout.MaximizeButton ? Qt::WindowMaximizeButtonHint : Qt::WindowType{})),
      form_(form), toolkit_(toolkit)
{
    // The background picture is decoded on another thread while the
    // controls are made (the first text makes Qt load its fonts, which takes
    // longer): the window shows sooner.
    std::future<QImage> background = std::async(std::launch::async, LoadBackground);
    setObjectName(QString::fromUtf8(kForm1Layout.Name));
    setWindowTitle(QString::fromUtf8(kForm1Layout.Caption));
    setWindowIcon(WindowIcon());
    setFixedSize(kForm1Layout.ClientWidth, kForm1Layout.ClientHeight);
    move(kForm1Layout.Left, kForm1Layout.Top);
    setFont(FormFont(kForm1Layout.Font));
    SetColor(this, QPalette::Window, kForm1Layout.Color);
    SetColor(this, QPalette::WindowText, kForm1Layout.Font.Color);
    setAutoFillBackground(true);

    // Created in painting order, back to front.
    for (const TControlLayout& layout : kControls) {
        // Each kind that occurs in kControls needs a case below, because widget is dereferenced
        // right after the switch.
        QWidget* widget = nullptr;
        switch (layout.Kind) {
        case TControlKind::Image:
            widget = new TImage(this);
            break;
        case TControlKind::Label:
            widget = MakeLabel(this, layout);
            break;
        case TControlKind::Button:
            widget = MakeButton(this, layout);
            break;
        case TControlKind::ProgressBar:
            // Starts from the position the form already holds, so the form's ProgressBar1 must
            // exist before this window is constructed.
            widget = MakeBar(this, form.ProgressBar1->Position);
            break;
        case TControlKind::Edit:
            widget = MakeEdit(this, layout);
            break;
        }
        widget->setObjectName(QString::fromUtf8(layout.Name));
        // MakeLabel has already set a label's font and geometry. Applying layout.Width here would
        // undo the width measured from the text.
        if (layout.Kind != TControlKind::Label) {
            widget->setFont(FormFont(layout.Font));
            widget->setGeometry(layout.Left, layout.Top, layout.Width, layout.Height);
        }
        // The id is copied into the lambda, as the loop's reference is gone by the time a click
        // arrives.
        if (auto* button = qobject_cast<QPushButton*>(widget))
            connect(button, &QPushButton::clicked, this, [this, id = layout.Id] { form_.Click(id); });
        // The id is the array index, so ids in kControls must be distinct and below kControlCount.
        // A repeated id would replace the earlier widget in the lookup.
        controls_[static_cast<std::size_t>(layout.Id)] = widget;
    }

    // Waits for the decoding thread and rethrows whatever it threw. It has to follow the loop,
    // which creates the control that Image returns.
    Image()->SetPicture(background.get());

    std::vector<const TControlLayout*> tabStops;
    // Entries with a TabOrder of 0 or less stay out of the chain built here.
    for (const TControlLayout& layout : kControls)
        if (layout.TabOrder > 0)
            tabStops.push_back(&layout);
    std::ranges::sort(tabStops, {}, &TControlLayout::TabOrder);
    // setTabOrder links two widgets at a time, so the sorted stops are chained pairwise: orders 1,
    // 2 and 3 give the calls (1, 2) and (2, 3). With fewer than two stops the loop makes no call.
    for (std::size_t i = 1; i < tabStops.size(); ++i)
        setTabOrder(Control(tabStops[i - 1]->Id), Control(tabStops[i]->Id));

    // The form itself holds the focus when it opens, so Enter and Space reach
    // no control until a click or Tab moves it.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
}

std::string TForm1Widget::Text(TControlId edit) const
{
    // Edit casts without a check, so the id must be that of an Edit control.
    return Edit(edit)->text().toStdString();
}

void TForm1Widget::SetBarPosition(int position)
{
    Bar()->setValue(position);
}

std::optional<std::string> TForm1Widget::ExecuteOpenDialog(const TOpenDialogLayout& dialog, const std::string& fileName)
{
    // The form keeps names as the file system's bytes.
    const std::optional<QString> chosen = toolkit_.RunOpenDialog(this, dialog, QFile::decodeName(fileName.c_str()));
    if (!chosen)
        return std::nullopt;
    // Reverses the decodeName above, so the result is in the same form as fileName and can be
    // passed in again at the next call.
    return QFile::encodeName(*chosen).toStdString();
}

TForm1Widget& TForm1Widget::Of(const TForm1& form)
{
    // A cast to a reference throws std::bad_cast when the form's window is of another class, so
    // there is no null result to test.
    return dynamic_cast<TForm1Widget&>(form.Window());
}

} // namespace korvath::qt
