#include "Unit1.h"

#include "Exception.h"
#include "Journal.h"
#include "Jpeg.h"
#include "Messages.h"
#include "Offsets.h"
#include "PointerSlots.h"
#include "Rebuild.h"
#include "RomFile.h"

#include <QFile>
#include <QFont>
#include <QIcon>
#include <QPalette>

#include <cstring>

namespace korvath {

TForm1* Form1 = nullptr;

namespace {

// Stand-ins for the Windows system colours and the 8-point "MS Sans Serif":
// the classic Windows values, and a metric-compatible sans-serif from Debian.
const QColor kBtnFace(0xF0, 0xF0, 0xF0);
const QColor kWindowText(0x00, 0x00, 0x00);
const QColor kActiveCaption(0x0A, 0x24, 0x6A);
const QColor kHotLight(0x00, 0x66, 0xCC);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kWindow(0xFF, 0xFF, 0xFF);

QFont FormFont(int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void SetColor(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// An opaque label whose width follows its text.
QLabel* MakeLabel(QWidget* owner, const QString& text, int left, int top, bool bold, const QColor& background)
{
    auto* label = new QLabel(text, owner);
    label->setFont(FormFont(11, bold));
    label->setAutoFillBackground(true);
    SetColor(label, QPalette::WindowText, Qt::white);
    SetColor(label, QPalette::Window, background);
    label->setContentsMargins(0, 0, 0, 0);
    label->setFocusPolicy(Qt::NoFocus);
    label->setGeometry(left, top, label->fontMetrics().horizontalAdvance(text), 13);
    return label;
}

vcl::TButton* MakeButton(QWidget* owner, const QString& text, const QRect& geometry, const QColor& color)
{
    auto* button = new vcl::TButton(text, owner);
    button->setFont(FormFont(11));
    SetColor(button, QPalette::ButtonText, color);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLineEdit* MakeEdit(QWidget* owner, const QRect& geometry)
{
    auto* edit = new QLineEdit(QStringLiteral("0x"), owner);
    edit->setFont(FormFont(13));
    edit->setFrame(false);
    SetColor(edit, QPalette::Base, kWindow);
    SetColor(edit, QPalette::Text, kWindowText);
    edit->setGeometry(geometry);
    return edit;
}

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
    for (int y = 0; y < picture.Height; ++y)
        std::memcpy(image.scanLine(y), picture.Rgb.data() + static_cast<std::size_t>(y) * picture.Width * 3,
                    static_cast<std::size_t>(picture.Width) * 3);
    return image;
}

std::string LocalFileName(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

void Warn(const QString& text)
{
    vcl::Application->MessageBox(text, QString::fromUtf8(msg::kWarningCaption), vcl::MB_OK);
}

// Opens the ROM for writing and first undoes a run that was interrupted on
// it, telling the user so.
void OpenForRebuild(TRomFile& rom, const QString& fileName)
{
    rom.Open(LocalFileName(fileName));
    if (RecoverInterruptedRun(rom) == TLeftover::Restored)
        Warn(QString::fromUtf8(msg::kInterruptedRunUndone));
}

// The failure box; when the old bytes could not be put back it does not let
// the user believe the file is unchanged.
void WarnRebuildFailed(bool damaged)
{
    QString text = QString::fromUtf8(msg::kRebuildFailed);
    if (damaged)
        text += QLatin1Char('\n') + QString::fromUtf8(msg::kFileMayBeDamaged);
    Warn(text);
}

} // namespace

TForm1::TForm1(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    Form1 = this;
    setWindowTitle(QStringLiteral("KORVATH PER ROM BOF GBA USA"));
    setWindowIcon(QIcon(QStringLiteral(":/korvath/korvath-32.png")));
    setFixedSize(480, 309);
    move(244, 191);
    setFont(FormFont(11));
    SetColor(this, QPalette::Window, kBtnFace);
    SetColor(this, QPalette::WindowText, kWindowText);
    setAutoFillBackground(true);

    // Created back to front: the picture first, then the labels over it, then
    // the buttons, the bar and the fields over everything.
    Image1 = new vcl::TImage(this);
    Image1->setGeometry(0, -1, 481, 313);
    Image1->SetPicture(LoadBackground());
    Label1 = MakeLabel(this, QStringLiteral("Korvath per altro testo"), 160, 223, true, Qt::black);
    Label2 = MakeLabel(this, QStringLiteral("Inizio Testo"), 8, 250, false, kActiveCaption);
    Label3 = MakeLabel(this, QStringLiteral(" Fine Testo"), 9, 273, false, kActiveCaption);
    Label4 = MakeLabel(this, QStringLiteral("Dove Puntare"), 208, 250, false, kActiveCaption);

    Button1 = MakeButton(this, QStringLiteral("Apri Rom per Ripuntare i Dialoghi"), {2, 8, 169, 17}, kNavy);
    ProgressBar1 = new vcl::TProgressBar(this);
    ProgressBar1->setGeometry(173, 7, 305, 17);
    ProgressBar1->setRange(0, PointerSlots.Size);
    ProgressBar1->setValue(0);
    ProgressBar1->setOrientation(Qt::Horizontal);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    // Drawn in segments, as the classic Windows bar is.
    ProgressBar1->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #808080; background: #FFFFFF; }"
                       "QProgressBar::chunk { background: #000080; width: 5px; margin: 1px; }"));
    IT = MakeEdit(this, {68, 248, 121, 17});
    FT = MakeEdit(this, {68, 272, 121, 17});
    DP = MakeEdit(this, {280, 248, 121, 17});
    Button3 = MakeButton(this, QStringLiteral("Apri Rom da Ripuntare"), {281, 272, 121, 17}, kHotLight);

    OpenDialog1 = new vcl::TOpenDialog(this);
    OpenDialog1->Filter = QStringLiteral("ROM GBA (*.gba)|*.gba");
    OpenDialog2 = new vcl::TOpenDialog(this);
    HexConv1 = new THexConv();
    HexConv1->SetReporter([this](const std::string& message) { ShowConverterError(message); });

    setTabOrder(Button1, IT);
    setTabOrder(IT, FT);
    setTabOrder(FT, DP);
    setTabOrder(DP, Button3);

    // The form itself holds the focus when it opens, so Enter and Space reach
    // no control until a click or Tab moves it.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);

    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(Button1); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(Button3); }); });
}

TForm1::~TForm1()
{
    delete OpenDialog1;
    delete OpenDialog2;
    delete HexConv1;
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Exception& error) {
        vcl::Application->ShowException(QString::fromStdString(error.Message()));
    } catch (...) {
        vcl::Application->ShowException(QString());
    }
}

void TForm1::ShowConverterError(const std::string& message)
{
    vcl::ShowBox(this, {QString::fromStdString(message), QStringLiteral("Error"), QMessageBox::Critical});
}

void TForm1::Button1Click(QObject*)
{
    try {
        // A cancelled dialog ends the click with nothing opened or written.
        if (!OpenDialog1->Execute())
            return;
        TRomFile rom;
        OpenForRebuild(rom, OpenDialog1->FileName);
        const TRebuildPlan plan = PlanDialogue(rom, false, {}, TDetail::Summary);
        CommitPlan(rom, plan);
        rom.Close();
        // The bar follows only a run that was written: one step per string end.
        for (int i = 0; i < plan.Terminators; ++i)
            ProgressBar1->StepIt();
    } catch (const ERestoreFailed&) {
        WarnRebuildFailed(true);
    } catch (...) {
        WarnRebuildFailed(false);
    }
}

void TForm1::Button3Click(QObject*)
{
    // A field whose text does not convert throws EConvertError out of here,
    // to be shown by the exception display.
    const auto offsets = ParseOffsetFields(
        {IT->text().toStdString(), FT->text().toStdString(), DP->text().toStdString()}, [](const std::string& message) {
            vcl::Application->MessageBox(QString::fromStdString(message), QString::fromUtf8(msg::kWarningCaption),
                                         vcl::MB_OK);
        });
    if (!offsets)
        return;
    try {
        if (!OpenDialog2->Execute())
            return;
        TRomFile rom;
        OpenForRebuild(rom, OpenDialog2->FileName);
        const TRebuildPlan plan = PlanRange(rom, (*offsets)[0], (*offsets)[1], (*offsets)[2], TDetail::Summary);
        CommitPlan(rom, plan);
        rom.Close();
    } catch (const ERestoreFailed&) {
        WarnRebuildFailed(true);
        return;
    } catch (...) {
        WarnRebuildFailed(false);
        return;
    }
    vcl::Application->MessageBox(QString::fromUtf8(msg::kRebuildSucceeded), QString::fromUtf8(msg::kInformationCaption),
                                 vcl::MB_OK);
}

} // namespace korvath
