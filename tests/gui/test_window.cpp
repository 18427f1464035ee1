// The main window driven headless: its layout, both buttons end to end on small
// images, the message boxes it shows, start-up and the picture.
#include "Exception.h"
#include "GameImage.h"
#include "Jpeg.h"
#include "Messages.h"
#include "PrivateHome.h"
#include "RomFile.h"
#include "Startup.h"
#include "TestFiles.h"
#include "Unit1.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <filesystem>

using namespace korvath;
using namespace korvath::test;
using vcl::TShownBox;

namespace {

const QString kPrefixIT = QStringLiteral("Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Inizio Testo'");
const QString kPrefixFT = QStringLiteral("Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Fine Testo'");
const QString kPrefixDP = QStringLiteral("Manca il prefisso '0x' (o è digitato male)\ndalla casella 'Dove Puntare'");
const QString kNoOperation = QStringLiteral("Nessuna Operazione Eseguita");
const QString kFailed = QStringLiteral("Errore durante il ripuntamento!!");
const QString kSucceeded = QStringLiteral("Operazione Terminata con Successo!!");
const QString kWarning = QStringLiteral("Attenzione!");
const QString kInformation = QStringLiteral("Informazione!");
// Set in the environment of the child process that nothingWrittenButTheRom
// starts: the folder of its ROM files.
const char* const kChildVariable = "KORVATH_GUI_TEST_CHILD_ROMS";

// Runs act on the next modal dialog of type T once it is up.
template <typename T> void WhenModal(std::function<void(T*)> act)
{
    QTimer::singleShot(0, [act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
            act(dialog);
        else
            WhenModal<T>(act);
    });
}

// Types a name into a real file dialog's name field and presses Return there.
void TypeFileName(QFileDialog* dialog, const QString& name)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit != nullptr);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

// A text as shown, without its shortcut marker.
QString Shown(QString text)
{
    return text.remove(u'&');
}

// How a real message box looks, as far as the window's behaviour goes.
struct TBoxLook {
    int Buttons = 0;
    QString ButtonText;
    bool ButtonIcon = true;
    bool Centred = false;
    int TextIndent = -1; // from the frame's margin to the text
    bool MinimiseOrMaximise = true;
    bool CloseButton = false;
    bool FrameIconShows = true;
};

TBoxLook LookOf(QMessageBox* box)
{
    TBoxLook look;
    look.Buttons = static_cast<int>(box->buttons().size());
    if (!box->buttons().isEmpty()) {
        look.ButtonText = Shown(box->buttons().constFirst()->text());
        look.ButtonIcon = !box->buttons().constFirst()->icon().isNull();
    }
    if (auto* buttons = box->findChild<QDialogButtonBox*>())
        look.Centred = buttons->centerButtons();
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        look.TextIndent = label->geometry().left() - box->layout()->contentsMargins().left();
    const Qt::WindowFlags flags = box->windowFlags();
    look.MinimiseOrMaximise = (flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) != 0;
    look.CloseButton = (flags & Qt::WindowCloseButtonHint) != 0;
    // The frame's icon shows when any of its pixels is not fully transparent.
    const QImage icon = box->windowIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    look.FrameIconShows = false;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            look.FrameIconShows = look.FrameIconShows || qAlpha(icon.pixel(x, y)) != 0;
    return look;
}

// Every file and folder under root, as paths relative to it.
QStringList Tree(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

// Every write and flush from the given step on fails, as on a failing disk.
int stepCount = 0;
int failFrom = 0;
void FailingStep()
{
    if (++stepCount >= failFrom)
        throw ERomError("errore di scrittura simulato");
}

} // namespace

namespace QTest {
template <> char* toString(const TShownBox& box)
{
    return qstrdup(QStringLiteral("[%1 | %2 | icon %3]").arg(box.Text, box.Caption).arg(box.Icon).toUtf8().constData());
}
} // namespace QTest

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<vcl::TApplication> app;
    std::vector<TShownBox> boxes;
    std::unique_ptr<TempDir> dir;

    TForm1& Form() { return *Form1; }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    std::vector<TShownBox> TakeBoxes() { return std::exchange(boxes, {}); }

    // Answers the next real modal box shown: records it and presses OK.
    static void AnswerNextModal(TShownBox& seen, QMessageBox::StandardButton* defaultButton = nullptr,
                                bool* escapeIsOk = nullptr, TBoxLook* look = nullptr)
    {
        WhenModal<QMessageBox>([&seen, defaultButton, escapeIsOk, look](QMessageBox* box) {
            seen = {box->text(), box->windowTitle(), box->icon()};
            if (look != nullptr)
                *look = LookOf(box);
            if (defaultButton != nullptr)
                *defaultButton = box->standardButton(box->defaultButton());
            if (escapeIsOk != nullptr)
                *escapeIsOk = box->escapeButton() == box->button(QMessageBox::Ok);
            QCOMPARE(box->buttons().size(), 1);
            box->button(QMessageBox::Ok)->click();
        });
    }

    // Checks a real box's look: one OK button without an icon, centred, only
    // a close button and no program icon in the frame; the text starts at the
    // frame's margin unless the box has an icon.
    static void CheckLook(const TBoxLook& look, bool withIcon)
    {
        QCOMPARE(look.Buttons, 1);
        QCOMPARE(look.ButtonText, QStringLiteral("OK"));
        QVERIFY(!look.ButtonIcon);
        QVERIFY(look.Centred);
        QVERIFY(!look.MinimiseOrMaximise);
        QVERIFY(look.CloseButton);
        QVERIFY(!look.FrameIconShows);
        if (withIcon)
            QVERIFY2(look.TextIndent > 16, qPrintable(QString::number(look.TextIndent)));
        else
            QCOMPARE(look.TextIndent, 0);
    }

private slots:
    void initTestCase()
    {
        PrepareQt(); // as the program does before its window exists
    }

    void init()
    {
        vcl::TMessageSeam::SetResponder([this](const TShownBox& box) { boxes.push_back(box); });
        vcl::TOpenDialog::PresetAnswers({});
        app = std::make_unique<vcl::TApplication>();
        app->Initialize();
        app->Title = QStringLiteral("Korvath");
        CreateMainForm(*app);
        Form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form()));
        dir = std::make_unique<TempDir>();
    }

    void cleanup()
    {
        app.reset();
        vcl::TMessageSeam::SetResponder({});
        vcl::TOpenDialog::PresetAnswers({});
        QVERIFY(boxes.empty());
        boxes.clear();
        dir.reset();
    }

    void windowFrame()
    {
        QCOMPARE(Form().windowTitle(), QStringLiteral("KORVATH PER ROM BOF GBA USA"));
        QCOMPARE(Form().size(), QSize(480, 309));
        QCOMPARE(Form().minimumSize(), QSize(480, 309));
        QCOMPARE(Form().maximumSize(), QSize(480, 309));
        QCOMPARE(Form().pos(), QPoint(244, 191));
        const Qt::WindowFlags flags = Form().windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!Form().windowIcon().isNull());
        QCOMPARE(Form().windowIcon().availableSizes().value(0), QSize(32, 32));
        QCOMPARE(Form().font().pixelSize(), 11);
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("foreground");
        // Label widths follow their text: checked separately.
        QTest::newRow("Label1") << "Label1" << QRect(160, 223, -1, 13) << "Korvath per altro testo" << 11 << true
                                << QColor(Qt::white);
        QTest::newRow("Label2") << "Label2" << QRect(8, 250, -1, 13) << "Inizio Testo" << 11 << false
                                << QColor(Qt::white);
        QTest::newRow("Label3") << "Label3" << QRect(9, 273, -1, 13) << " Fine Testo" << 11 << false
                                << QColor(Qt::white);
        QTest::newRow("Label4") << "Label4" << QRect(208, 250, -1, 13) << "Dove Puntare" << 11 << false
                                << QColor(Qt::white);
        QTest::newRow("Button1") << "Button1" << QRect(2, 8, 169, 17) << "Apri Rom per Ripuntare i Dialoghi" << 11
                                 << false << QColor(0, 0, 0x80);
        QTest::newRow("IT") << "IT" << QRect(68, 248, 121, 17) << "0x" << 13 << false << QColor(Qt::black);
        QTest::newRow("FT") << "FT" << QRect(68, 272, 121, 17) << "0x" << 13 << false << QColor(Qt::black);
        QTest::newRow("DP") << "DP" << QRect(280, 248, 121, 17) << "0x" << 13 << false << QColor(Qt::black);
        QTest::newRow("Button3") << "Button3" << QRect(281, 272, 121, 17) << "Apri Rom da Ripuntare" << 11 << false
                                 << QColor(0x00, 0x66, 0xCC);
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(QColor, foreground);
        const std::map<QString, QWidget*> widgets = {
            {"Label1", Form().Label1}, {"Label2", Form().Label2},   {"Label3", Form().Label3},
            {"Label4", Form().Label4}, {"Button1", Form().Button1}, {"IT", Form().IT},
            {"FT", Form().FT},         {"DP", Form().DP},           {"Button3", Form().Button3},
        };
        QWidget* widget = widgets.at(name);
        QCOMPARE(widget->font().pixelSize(), pixelSize);
        QCOMPARE(widget->font().bold(), bold);
        QCOMPARE(widget->x(), geometry.x());
        QCOMPARE(widget->y(), geometry.y());
        QCOMPARE(widget->height(), geometry.height());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->width(), label->fontMetrics().horizontalAdvance(text));
            QVERIFY(label->autoFillBackground());
            QCOMPARE(label->palette().color(QPalette::WindowText), foreground);
            QCOMPARE(label->palette().color(QPalette::Window),
                     name == "Label1" ? QColor(Qt::black) : QColor(0x0A, 0x24, 0x6A));
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
            QCOMPARE(button->width(), geometry.width());
            QCOMPARE(button->palette().color(QPalette::ButtonText), foreground);
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(edit->text(), text);
            QCOMPARE(edit->width(), geometry.width());
            QVERIFY(!edit->hasFrame());
            QVERIFY(!edit->isReadOnly());
            QCOMPARE(edit->maxLength(), 32767); // Qt's own limit: no length limit of ours
            QCOMPARE(edit->palette().color(QPalette::Text), foreground);
            QCOMPARE(edit->palette().color(QPalette::Base), QColor(Qt::white));
        }
    }

    void progressBarAndPicture()
    {
        vcl::TProgressBar* bar = Form().ProgressBar1;
        QCOMPARE(bar->geometry(), QRect(173, 7, 305, 17));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 2602);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->Step, 1);
        QCOMPARE(bar->orientation(), Qt::Horizontal);
        QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
        QCOMPARE(Form().Image1->geometry(), QRect(0, -1, 481, 313));
        QCOMPARE(Form().OpenDialog1->QtFilters(), QStringList{"ROM GBA (*.gba)"});
        QVERIFY(Form().OpenDialog2->Filter.isEmpty());
    }

    void embeddedPictureShowsFromItsSecondRow()
    {
        QFile file(QStringLiteral(":/korvath/background.jpg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xFF\xD8"));
        TJpegPicture picture;
        std::string error;
        QVERIFY(DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()), picture, error));
        QCOMPARE(picture.Width, 480);
        QCOMPARE(picture.Height, 321);
        QCOMPARE(picture.Components, 3);
        QVERIFY(!picture.Progressive);

        const QImage window = Form().grab().toImage();
        QCOMPARE(window.size(), QSize(480, 309));
        // Points clear of every control, top, middle and bottom rows included.
        for (const QPoint p : {QPoint(0, 0), QPoint(479, 0), QPoint(240, 100), QPoint(420, 200), QPoint(5, 308),
                               QPoint(479, 308), QPoint(450, 240)}) {
            const std::size_t at = (static_cast<std::size_t>(p.y() + 1) * 480 + static_cast<std::size_t>(p.x())) * 3;
            const QColor expected(picture.Rgb[at], picture.Rgb[at + 1], picture.Rgb[at + 2]);
            QCOMPARE(window.pixelColor(p), expected);
        }
        // The picture really varies with the row, so the row offset is tested.
        const std::size_t row0 = 240 * 3, row1 = (480 + 240) * 3, row100 = (100 * 480 + 240) * 3;
        QVERIFY(picture.Rgb[row0 + 2] != picture.Rgb[row100 + 2] || picture.Rgb[row1 + 2] != picture.Rgb[row100 + 2]);
        QVERIFY(!DecodeJpeg(reinterpret_cast<const std::uint8_t*>("not a jpeg"), 10, picture, error));
        QVERIFY(!error.empty());
    }

    void noInitialFocusAndTabOrder()
    {
        QApplication::setActiveWindow(&Form());
        QTRY_VERIFY(Form().isActiveWindow());
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(focus == nullptr || focus == &Form(), qPrintable(focus ? focus->objectName() : QString()));
        // Return, Enter and Space start nothing.
        vcl::TOpenDialog::PresetAnswers({std::nullopt, std::nullopt, std::nullopt});
        QTest::keyClick(&Form(), Qt::Key_Return);
        QTest::keyClick(&Form(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(&Form(), Qt::Key_Space);
        QCOMPARE(vcl::TOpenDialog::PendingAnswers(), std::size_t{3});

        const std::vector<QWidget*> order = {Form().Button1, Form().IT, Form().FT, Form().DP, Form().Button3};
        for (QWidget* expected : order) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &Form(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        // Once Tab has given it the focus, Return, Enter and Space each press
        // Button1 once (its dialog is asked once).
        const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> presses = {
            {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Space, Qt::NoModifier}};
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // round to Button1
        QCOMPARE(QApplication::focusWidget(), Form().Button1);
        for (const auto& [key, modifiers] : presses) {
            vcl::TOpenDialog::PresetAnswers({std::nullopt, std::nullopt});
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            QCOMPARE(vcl::TOpenDialog::PendingAnswers(), std::size_t{1});
        }
        vcl::TOpenDialog::PresetAnswers({});
    }

    void rangeFieldChecks()
    {
        const QString path = dir->File("rom.bin").c_str();
        WriteFile(path.toStdString(), Bytes(0x100, 0x41));
        vcl::TOpenDialog::PresetAnswers({path});

        Click(Form().Button3); // all three at "0x"
        QCOMPARE(TakeBoxes(),
                 (std::vector<TShownBox>{
                     {kPrefixIT, kWarning}, {kPrefixFT, kWarning}, {kPrefixDP, kWarning}, {kNoOperation, kWarning}}));
        Form().IT->setText("10");
        Form().FT->setText("0x20");
        Form().DP->setText("0x80");
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kPrefixIT, kWarning}, {kNoOperation, kWarning}}));
        Form().IT->setText("0X10");
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kPrefixIT, kWarning}, {kNoOperation, kWarning}}));
        QCOMPARE(vcl::TOpenDialog::PendingAnswers(), std::size_t{1}); // no dialog shown
        QCOMPARE(ReadFile(path.toStdString()), Bytes(0x100, 0x41));
    }

    void rangeConversionErrorGoesToTheExceptionDisplay()
    {
        vcl::TOpenDialog::PresetAnswers({dir->File("x").c_str()});
        Form().IT->setText("0x12G4");
        Form().FT->setText("bad"); // never looked at
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{
                                  {"'0x12G4' is not a valid integer value.", "Korvath", QMessageBox::Critical}}));
        QCOMPARE(vcl::TOpenDialog::PendingAnswers(), std::size_t{1});
        // The window goes on working.
        Form().IT->setText("0x1A ");
        Form().FT->setText("0x1");
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(),
                 (std::vector<TShownBox>{{"'0x1A ' is not a valid integer value.", "Korvath", QMessageBox::Critical}}));
    }

    void rangeRebuildEndToEnd()
    {
        const std::string path = dir->File("rom.bin");
        Bytes image(0x100, 0x41);
        image[0x12] = 0;
        image[0x1F] = 0;
        WriteFile(path, image);
        Form().IT->setText("0x10");
        Form().FT->setText("0x1F");
        Form().DP->setText("0x80");

        // Cancel: nothing opened, nothing said.
        vcl::TOpenDialog::PresetAnswers({std::nullopt});
        Click(Form().Button3);
        QVERIFY(TakeBoxes().empty());
        QVERIFY(Form().OpenDialog2->FileName.isEmpty());

        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(path)});
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kSucceeded, kInformation}}));
        Bytes expected = image;
        PutWord(expected, 0x80, 0x08000013);
        PutWord(expected, 0x84, 0x08000020);
        QCOMPARE(ReadFile(path), expected);
        QCOMPARE(Form().OpenDialog2->FileName, QString::fromStdString(path));

        // A later cancel keeps the name chosen before and still writes nothing.
        WriteFile(path, image);
        vcl::TOpenDialog::PresetAnswers({std::nullopt});
        Click(Form().Button3);
        QVERIFY(TakeBoxes().empty());
        QCOMPARE(Form().OpenDialog2->FileName, QString::fromStdString(path));
        QCOMPARE(ReadFile(path), image);

        // Start after end: opened, nothing written, success.
        Form().IT->setText("0x20");
        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(path)});
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kSucceeded, kInformation}}));
        QCOMPARE(ReadFile(path), image);

        // Pointers that would run off the end: refused, nothing written.
        Form().IT->setText("0x10");
        Form().DP->setText("0xFC");
        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(path)});
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
        QCOMPARE(ReadFile(path), image);

        // A file that does not exist.
        Form().DP->setText("0x80");
        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(dir->File("missing.bin"))});
        Click(Form().Button3);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
        QVERIFY(!QFile::exists(QString::fromStdString(dir->File("missing.bin"))));
    }

    // A run whose old bytes cannot be put back says the file may be damaged;
    // the next click puts them back from the journal, says so, and goes on.
    void damagedFileIsSaidAndRepairedByTheNextClick()
    {
        const std::string rangeRom = dir->File("range.bin");
        Bytes rangeImage(0x1000, 0x41);
        for (std::size_t i = 0; i < 0x800; i += 16)
            rangeImage[i] = 0;
        Form().IT->setText("0x0");
        Form().FT->setText("0x7FF");
        Form().DP->setText("0x800");
        const std::string dialogueRom = dir->File("rom.gba");
        const GameImage game = GameImage::WithTerminators(300, 4);
        struct Case {
            QPushButton* button;
            std::string path;
            Bytes image;
            std::vector<TShownBox> success; // what a good run shows at its end
        };
        const Case cases[] = {
            {Form().Button3, rangeRom, rangeImage, {{kSucceeded, kInformation}}},
            {Form().Button1, dialogueRom, game.bytes, {}},
        };
        const QString damaged = kFailed + QLatin1Char('\n') + QString::fromUtf8(msg::kFileMayBeDamaged);
        const QString undone = QString::fromUtf8(msg::kInterruptedRunUndone);
        for (const Case& c : cases) {
            WriteFile(c.path, c.image);
            vcl::TOpenDialog::PresetAnswers({QString::fromStdString(c.path)});
            Click(c.button);
            QCOMPARE(TakeBoxes(), c.success);
            const Bytes rebuilt = ReadFile(c.path);
            QVERIFY(rebuilt != c.image);
            WriteFile(c.path, c.image);

            // The journal's five steps and the ROM's write pass; its flush and
            // every write after it fail.
            stepCount = 0;
            failFrom = 7;
            SetStepHook(FailingStep);
            vcl::TOpenDialog::PresetAnswers({QString::fromStdString(c.path)});
            Click(c.button);
            SetStepHook(nullptr);
            QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{damaged, kWarning}}));

            vcl::TOpenDialog::PresetAnswers({QString::fromStdString(c.path)});
            Click(c.button);
            std::vector<TShownBox> expected = {{undone, kWarning}};
            expected.insert(expected.end(), c.success.begin(), c.success.end());
            QCOMPARE(TakeBoxes(), expected);
            QCOMPARE(ReadFile(c.path), rebuilt);
            QVERIFY(!std::filesystem::exists(PrivateHome() / "state"));
        }
    }

    void dialogueRebuildEndToEnd()
    {
        const std::string path = dir->File("rom.gba");
        const GameImage full = GameImage::WithTerminators(2602, 11);
        WriteFile(path, full.bytes);

        // A first cancel: no file, no message, nothing written.
        vcl::TOpenDialog::PresetAnswers({std::nullopt});
        Click(Form().Button1);
        QVERIFY(TakeBoxes().empty());
        QVERIFY(Form().OpenDialog1->FileName.isEmpty());
        QCOMPARE(Form().ProgressBar1->value(), 0);

        // The bar moves only once the file holds the run: the first step
        // already finds the pointers written.
        std::vector<bool> writtenAtStep;
        const QMetaObject::Connection watch =
            connect(Form().ProgressBar1, &QProgressBar::valueChanged, [&path, &full, &writtenAtStep] {
                if (writtenAtStep.empty())
                    writtenAtStep.push_back(ReadFile(path) != full.bytes);
            });
        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(path)});
        Click(Form().Button1);
        disconnect(watch);
        QVERIFY(TakeBoxes().empty()); // success says nothing
        QCOMPARE(writtenAtStep, std::vector<bool>{true});
        QCOMPARE(Form().ProgressBar1->value(), 2602);
        const Bytes after = ReadFile(path);
        QCOMPARE(GetWord(after, 0x117DD4), 0x08000000u + static_cast<std::uint32_t>(full.targets[0]));
        QVERIFY(after != full.bytes);

        // The bar is never reset: a step past 2602 starts it over.
        const std::string small = dir->File("small.gba");
        const GameImage few = GameImage::WithTerminators(10, 12);
        WriteFile(small, few.bytes);
        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(small)});
        Click(Form().Button1);
        QVERIFY(TakeBoxes().empty());
        QCOMPARE(Form().ProgressBar1->value(), 9);

        // A wrong image: the error box, nothing written, the bar unmoved.
        Bytes wrong = few.bytes;
        wrong[0x117DD4 + 3] = 0;
        WriteFile(small, wrong);
        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(small)});
        Click(Form().Button1);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
        QCOMPARE(ReadFile(small), wrong);
        QCOMPARE(Form().ProgressBar1->value(), 9);

        // More terminators than slots: refused as a whole, and the bar never
        // moves (2603 steps would bring it round to where it was).
        const GameImage tooMany = GameImage::WithTerminators(2603, 13);
        WriteFile(small, tooMany.bytes);
        QSignalSpy moves(Form().ProgressBar1, &QProgressBar::valueChanged);
        vcl::TOpenDialog::PresetAnswers({QString::fromStdString(small)});
        Click(Form().Button1);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
        QCOMPARE(ReadFile(small), tooMany.bytes);
        QCOMPARE(moves.count(), 0);
        QCOMPARE(Form().ProgressBar1->value(), 9);
    }

    void realFileDialogKeepsTheLastName()
    {
        const QString path = QString::fromStdString(dir->File("game.gba"));
        WriteFile(path.toStdString(), Bytes(16, 0));
        QStringList filters;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept is protected
        });
        QVERIFY(Form().OpenDialog1->Execute());
        QCOMPARE(Form().OpenDialog1->FileName, path);
        QCOMPARE(filters, QStringList{"ROM GBA (*.gba)"});

        // Opened again: the last file is filled in; a cancel keeps it.
        QStringList selected;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            selected = dialog->selectedFiles();
            dialog->reject();
        });
        QVERIFY(!Form().OpenDialog1->Execute());
        QCOMPARE(selected, QStringList{path});
        QCOMPARE(Form().OpenDialog1->FileName, path);

        // The range dialog lists every file.
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            dialog->reject();
        });
        QVERIFY(!Form().OpenDialog2->Execute());
        QVERIFY(Form().OpenDialog2->FileName.isEmpty());
        QVERIFY2(filters.isEmpty() || filters == QStringList{"Tutti i file (*)"}, qPrintable(filters.join(", ")));
    }

    void qtTextsAreItalian()
    {
        const std::map<QString, QString> expected = {
            {"title", "Apri"},  {"lookInLabel", "Cerca in:"},       {"fileNameLabel", "Nome del file:"},
            {"accept", "Apri"}, {"fileTypeLabel", "File di tipo:"}, {"cancel", "Annulla"},
        };
        for (vcl::TOpenDialog* dialog : {Form().OpenDialog1, Form().OpenDialog2}) {
            std::map<QString, QString> texts;
            WhenModal<QFileDialog>([&texts](QFileDialog* shown) {
                texts["title"] = shown->windowTitle();
                for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                    if (auto* label = shown->findChild<QLabel*>(name))
                        texts[name] = Shown(label->text());
                if (auto* buttons = shown->findChild<QDialogButtonBox*>()) {
                    texts["accept"] = Shown(buttons->button(QDialogButtonBox::Open)->text());
                    texts["cancel"] = Shown(buttons->button(QDialogButtonBox::Cancel)->text());
                }
                shown->reject();
            });
            QVERIFY(!dialog->Execute());
            QCOMPARE(texts, expected);
        }

        // The edit boxes' own menu.
        const std::unique_ptr<QMenu> menu(Form().IT->createStandardContextMenu());
        QStringList actions;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                actions << Shown(action->text()).section(u'\t', 0, 0);
        for (const char* italian : {"Taglia", "Copia", "Incolla", "Seleziona tutto"})
            QVERIFY2(actions.contains(italian), qPrintable(actions.join(", ")));
    }

    void missingFileTypedInADialog_data()
    {
        QTest::addColumn<bool>("dialogue");
        QTest::newRow("dialogue") << true;
        QTest::newRow("range") << false;
    }

    // The dialog takes the name as typed; the run then fails to open it.
    void missingFileTypedInADialog()
    {
        QFETCH(bool, dialogue);
        const QString missing = QString::fromStdString(dir->File("missing.gba"));
        Form().IT->setText("0x10");
        Form().FT->setText("0x1F");
        Form().DP->setText("0x80");
        // A box of Qt's own inside the dialog ("file not found") is counted and
        // closed, and then the dialog, so that the test ends either way.
        int qtBoxes = 0;
        QTimer closer;
        closer.callOnTimeout([&qtBoxes] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ++qtBoxes;
                box->reject();
            } else if (auto* fileDialog = qobject_cast<QFileDialog*>(modal); fileDialog != nullptr && qtBoxes > 0) {
                fileDialog->reject();
            }
        });
        closer.start(50);
        WhenModal<QFileDialog>([&missing](QFileDialog* shown) { TypeFileName(shown, missing); });
        Click(dialogue ? Form().Button1 : Form().Button3);
        closer.stop();
        QCOMPARE(qtBoxes, 0);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kFailed, kWarning}}));
        QCOMPARE(Tree(QString::fromStdString(dir->Path().string())), QStringList{});
        QCOMPARE((dialogue ? Form().OpenDialog1 : Form().OpenDialog2)->FileName, missing);
    }

    void showExceptionFullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Qualcosa non va"
                                << "Qualcosa non va.";
        QTest::newRow("bang") << "Fatto!"
                              << "Fatto!";
        QTest::newRow("stop") << "Fine."
                              << "Fine.";
        QTest::newRow("digit") << "Valore 7"
                               << "Valore 7.";
        QTest::newRow("comma sorts before the stop") << "a,"
                                                     << "a,";
        QTest::newRow("blank sorts before the stop") << "a "
                                                     << "a ";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("accented") << "Errore è"
                                  << "Errore è.";
    }

    void showExceptionFullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        TForm1::Guarded([&message] { throw Exception(message.toStdString()); });
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{shown, "Korvath", QMessageBox::Critical}}));
    }

    void anythingElseEscapingAHandlerShowsAnEmptyBox()
    {
        TForm1::Guarded([] { throw 42; });
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{"", "Korvath", QMessageBox::Critical}}));
    }

    void realMessageBoxes()
    {
        vcl::TMessageSeam::SetResponder({});

        TShownBox seen;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        bool escapeIsOk = false;
        TBoxLook look;
        AnswerNextModal(seen, &defaultButton, &escapeIsOk, &look);
        Form().IT->setText("0x12G4");
        Click(Form().Button3);
        QCOMPARE(seen, (TShownBox{"'0x12G4' is not a valid integer value.", "Korvath", QMessageBox::Critical}));
        QCOMPARE(defaultButton, QMessageBox::Ok);
        QVERIFY(escapeIsOk);
        CheckLook(look, true);

        // A cancelled field check goes through MessageBox: no icon.
        Form().IT->setText("0x1");
        Form().FT->setText("0x2");
        Form().DP->setText("3");
        TShownBox first, second;
        TBoxLook firstLook, secondLook;
        AnswerNextModal(first, nullptr, nullptr, &firstLook);
        QTimer::singleShot(0, [&second, &secondLook] { AnswerNextModal(second, nullptr, nullptr, &secondLook); });
        Click(Form().Button3);
        QCOMPARE(first, (TShownBox{kPrefixDP, kWarning, QMessageBox::NoIcon}));
        QCOMPARE(second, (TShownBox{kNoOperation, kWarning, QMessageBox::NoIcon}));
        CheckLook(firstLook, false);
        CheckLook(secondLook, false);

        // The converter's own error dialog.
        AnswerNextModal(seen, &defaultButton, &escapeIsOk, &look);
        QCOMPARE(Form().HexConv1->StringDecode(""), std::string());
        QCOMPARE(seen, (TShownBox{"Input AnsiString Empty", "Error", QMessageBox::Critical}));
        QCOMPARE(defaultButton, QMessageBox::Ok);
        QVERIFY(escapeIsOk);
        CheckLook(look, true);
    }

    // The program run in a child process with an empty home, temporary folder
    // and runtime folder of its own: both dialogs used, both runs written,
    // the window closed. Afterwards only the two ROM files have changed.
    void nothingWrittenButTheRom()
    {
        const std::filesystem::path root = dir->Path();
        for (const char* folder : {"home", "tmp", "runtime", "roms"})
            std::filesystem::create_directory(root / folder);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        const GameImage game = GameImage::WithTerminators(10, 21);
        WriteFile((root / "roms" / "game.gba").string(), game.bytes);
        Bytes range(0x100, 0x41);
        range[0x12] = 0;
        WriteFile((root / "roms" / "range.bin").string(), range);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            environment.remove(name);
        environment.insert("HOME", QString::fromStdString((root / "home").string()));
        environment.insert("TMPDIR", QString::fromStdString((root / "tmp").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "runtime").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert(kChildVariable, QString::fromStdString((root / "roms").string()));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        // The range run's one message; the dialogue run says nothing on success.
        QCOMPARE(output.count(QStringLiteral("box: ")), 1);
        QVERIFY2(output.contains(QStringLiteral("box: ") + kSucceeded), qPrintable(output));

        for (const char* folder : {"home", "tmp", "runtime"}) {
            const QStringList created = Tree(QString::fromStdString((root / folder).string()));
            QVERIFY2(created.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(folder, created.join(", "))));
        }
        QCOMPARE(Tree(QString::fromStdString((root / "roms").string())), (QStringList{"game.gba", "range.bin"}));
        QVERIFY(ReadFile((root / "roms" / "game.gba").string()) != game.bytes);
        QVERIFY(ReadFile((root / "roms" / "range.bin").string()) != range);
    }

    void startupGuard()
    {
        app.reset(); // this test runs its own start-up
        vcl::TApplication own;
        QCOMPARE(RunKorvath(own, [](vcl::TApplication&) { throw std::runtime_error("not an Exception"); }), 0);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{"", "Korvath", QMessageBox::Critical}}));
        QCOMPARE(RunKorvath(own, [](vcl::TApplication&) { throw Exception("Avvio non riuscito"); }), 0);
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{"Avvio non riuscito.", "Korvath", QMessageBox::Critical}}));
        // A normal start: the form exists, the loop runs until the window closes.
        QTimer::singleShot(0, [] {
            QTRY_VERIFY(Form1 != nullptr && Form1->isVisible());
            Form1->close();
        });
        QCOMPARE(RunKorvath(own, CreateMainForm), 0);
        QVERIFY(TakeBoxes().empty());
        QCOMPARE(own.Title, QStringLiteral("Korvath"));
    }

    // Run on a real X server (see CMakeLists.txt): the titles the window
    // system gets are exactly ours.
    // The window's class is the one the desktop entry names.
    void x11TitlesAreExact()
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X server");
        const auto title = [](WId id) {
            QProcess xprop;
            xprop.start(qEnvironmentVariable("XPROP", "xprop"),
                        {"-id", QString::number(id), "_NET_WM_NAME", "WM_NAME", "WM_CLASS"});
            xprop.waitForFinished();
            return QString::fromUtf8(xprop.readAllStandardOutput());
        };
        QString formTitle = title(Form().winId());
        QVERIFY2(formTitle.contains("_NET_WM_NAME(UTF8_STRING) = \"KORVATH PER ROM BOF GBA USA\"\n"),
                 qPrintable(formTitle));
        QFile desktop(QStringLiteral(KORVATH_DESKTOP_FILE));
        QVERIFY(desktop.open(QIODevice::ReadOnly | QIODevice::Text));
        QString startupClass;
        for (const QString& line : QString::fromUtf8(desktop.readAll()).split(u'\n'))
            if (line.startsWith(QStringLiteral("StartupWMClass=")))
                startupClass = line.section(u'=', 1);
        QCOMPARE(startupClass, QStringLiteral("Korvath"));
        QVERIFY2(formTitle.contains(QStringLiteral(", \"%1\"\n").arg(startupClass)), qPrintable(formTitle));

        vcl::TMessageSeam::SetResponder({});
        QString boxTitle;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QTRY_VERIFY(box->windowHandle() != nullptr && box->windowHandle()->isExposed());
            boxTitle = title(box->winId());
            box->button(QMessageBox::Ok)->click();
        });
        vcl::Application->MessageBox(kSucceeded, kInformation, vcl::MB_OK);
        QVERIFY2(boxTitle.contains("_NET_WM_NAME(UTF8_STRING) = \"Informazione!\"\n"), qPrintable(boxTitle));
    }
};

// The child of nothingWrittenButTheRom: the program as main() starts it, both
// buttons pressed with real dialogs and boxes, then the window closed.
int RunAsChild(int argc, char** argv, const QString& roms)
{
    QApplication qt(argc, argv);
    PrepareQt();
    vcl::TApplication application;
    // Every box is answered with OK and reported.
    QTimer answer;
    answer.callOnTimeout([] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::printf("box: %s\n", qPrintable(box->text()));
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(20);
    bool written = false;
    QTimer::singleShot(0, [&roms, &written] {
        WhenModal<QFileDialog>([&roms](QFileDialog* shown) { TypeFileName(shown, roms + "/game.gba"); });
        Form1->Button1->click();
        Form1->IT->setText("0x10");
        Form1->FT->setText("0x1F");
        Form1->DP->setText("0x80");
        WhenModal<QFileDialog>([&roms](QFileDialog* shown) { TypeFileName(shown, roms + "/range.bin"); });
        Form1->Button3->click();
        written = true;
        Form1->close();
    });
    const int code = RunKorvath(application, CreateMainForm);
    return written ? code : 1;
}

int main(int argc, char** argv)
{
    if (const QString roms = qEnvironmentVariable(kChildVariable); !roms.isEmpty())
        return RunAsChild(argc, argv, roms);
    QApplication qt(argc, argv);
    WindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
