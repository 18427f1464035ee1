// The Qt window driven headless: its widgets against the layout, the keyboard,
// both buttons reaching the form, Qt's real dialogs and boxes, its texts in
// Italian, the event loop, nothing written in the home and the X11 titles.
// What the form does on a click is tested once, without Qt, in test_form.cpp.
#include "Form.h"
#include "Form1Widget.h"
#include "GameImage.h"
#include "Jpeg.h"
#include "Messages.h"
#include "PrivateHome.h"
#include "QtToolkit.h"
#include "Startup.h"
#include "TestFiles.h"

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
#include <deque>
#include <filesystem>

using namespace korvath;
using namespace korvath::test;
using korvath::qt::TForm1Widget;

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

// A box as shown: its text, caption and icon.
struct TShownBox {
    QString Text;
    QString Caption;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    bool operator==(const TShownBox&) const = default;
};

// The Qt toolkit with its boxes recorded instead of shown, and its dialogs
// answered from a list, while the test asks for it.
class TTestToolkit : public qt::TQtToolkit {
public:
    bool RecordBoxes = true;
    std::vector<TShownBox> Boxes;
    // No value: the real dialog. Otherwise the answers of the next dialogs,
    // in order; no value is a cancel.
    std::optional<std::deque<std::optional<QString>>> Answers;

    void ShowBox(const TBox& box) override
    {
        if (!RecordBoxes)
            return TQtToolkit::ShowBox(box);
        Boxes.push_back({QString::fromStdString(box.Text), QString::fromStdString(box.Caption), qt::QtIcon(box.Icon)});
    }
    std::optional<QString> RunOpenDialog(QWidget* owner, const TOpenDialogLayout& dialog,
                                         const QString& fileName) override
    {
        if (!Answers)
            return TQtToolkit::RunOpenDialog(owner, dialog, fileName);
        std::optional<QString> answer;
        if (!Answers->empty()) {
            answer = Answers->front();
            Answers->pop_front();
        }
        return answer;
    }
};

} // namespace

namespace QTest {
template <> char* toString(const TShownBox& box)
{
    return qstrdup(QStringLiteral("[%1 | %2 | icon %3]").arg(box.Text, box.Caption).arg(box.Icon).toUtf8().constData());
}
} // namespace QTest

class WindowTest : public QObject {
    Q_OBJECT

    TTestToolkit kit;
    std::unique_ptr<TApplication> app;
    std::unique_ptr<TempDir> dir;

    // The Qt window of the form.
    TForm1Widget& Form() { return TForm1Widget::Of(*Form1); }
    QPushButton* Button(TControlId id) { return Form().Button(id); }
    QLineEdit* Edit(TControlId id) { return Form().Edit(id); }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    std::vector<TShownBox> TakeBoxes() { return std::exchange(kit.Boxes, {}); }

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
        qt::PrepareQt(); // as the program does before its window exists
    }

    void init()
    {
        kit.RecordBoxes = true;
        kit.Answers.reset();
        app = std::make_unique<TApplication>(kit);
        app->Initialize();
        app->Title = kApplicationTitle;
        CreateMainForm(*app);
        Form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form()));
        dir = std::make_unique<TempDir>();
    }

    void cleanup()
    {
        app.reset();
        QVERIFY(TakeBoxes().empty());
        kit.Answers.reset();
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
        auto* widget = Form().findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
        QVERIFY(widget != nullptr);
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
        QProgressBar* bar = Form().Bar();
        QCOMPARE(bar->geometry(), QRect(173, 7, 305, 17));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 2602);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->orientation(), Qt::Horizontal);
        QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
        QCOMPARE(Form().Image()->geometry(), QRect(0, -1, 481, 313));
        QCOMPARE(qt::QtFilters(kOpenDialog1), QStringList{"ROM GBA (*.gba)"});
        QVERIFY(qt::QtFilters(kOpenDialog2).isEmpty());
        // A filter whose description does not show its patterns gets them.
        QCOMPARE(qt::QtFilters({TDialogId::OpenDialog2, "x", "ROM|*.gba;*.agb|Tutti|*"}),
                 (QStringList{"ROM (*.gba *.agb)", "Tutti (*)"}));
    }

    // Every control of the layout, painting order and tab order included, as
    // the widgets have it.
    void widgetsFollowTheLayoutData()
    {
        const QObjectList children = Form().children();
        std::vector<QWidget*> painted;
        for (QObject* child : children)
            if (auto* widget = qobject_cast<QWidget*>(child))
                painted.push_back(widget);
        QCOMPARE(painted.size(), kControls.size());
        std::vector<QWidget*> tabStops(6, nullptr);
        for (std::size_t i = 0; i < kControls.size(); ++i) {
            const TControlLayout& layout = kControls[i];
            QWidget* widget = painted[i]; // children are painted in creation order
            QCOMPARE(widget->objectName(), QString::fromUtf8(layout.Name));
            QCOMPARE(widget, Form().Control(layout.Id));
            QCOMPARE(widget->pos(), QPoint(layout.Left, layout.Top));
            QCOMPARE(widget->height(), layout.Height);
            if (!layout.AutoWidth)
                QCOMPARE(widget->width(), layout.Width);
            if (layout.Kind != TControlKind::Image && layout.Kind != TControlKind::ProgressBar)
                QCOMPARE(widget->font().pixelSize(), layout.Font.PixelSize);
            QCOMPARE(widget->focusPolicy() != Qt::NoFocus, layout.TabOrder > 0);
            if (layout.TabOrder > 0)
                tabStops.at(static_cast<std::size_t>(layout.TabOrder)) = widget;
        }
        // The focus chain, skipping what takes no focus.
        const auto nextStop = [](QWidget* widget) {
            do
                widget = widget->nextInFocusChain();
            while (widget->focusPolicy() == Qt::NoFocus);
            return widget;
        };
        for (std::size_t i = 1; i + 1 < tabStops.size(); ++i)
            QCOMPARE(nextStop(tabStops[i]), tabStops[i + 1]);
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
        kit.Answers = {{std::nullopt, std::nullopt, std::nullopt}};
        QTest::keyClick(&Form(), Qt::Key_Return);
        QTest::keyClick(&Form(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(&Form(), Qt::Key_Space);
        QCOMPARE(kit.Answers->size(), std::size_t{3});

        const std::vector<QWidget*> order = {Button(TControlId::Button1), Edit(TControlId::IT), Edit(TControlId::FT),
                                             Edit(TControlId::DP), Button(TControlId::Button3)};
        for (QWidget* expected : order) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &Form(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        // Once Tab has given it the focus, Return, Enter and Space each press
        // Button1 once (its dialog is asked once).
        const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> presses = {
            {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Space, Qt::NoModifier}};
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // round to Button1
        QCOMPARE(QApplication::focusWidget(), Button(TControlId::Button1));
        for (const auto& [key, modifiers] : presses) {
            kit.Answers = {{std::nullopt, std::nullopt}};
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            QCOMPARE(kit.Answers->size(), std::size_t{1});
        }
        kit.Answers.reset();
    }

    // Both buttons through the real widgets: the fields as typed reach the
    // form, the form's boxes are shown, its bar moves the real bar.
    void buttonsReachTheForm()
    {
        const std::string range = dir->File("rom.bin");
        Bytes image(0x100, 0x41);
        image[0x12] = 0;
        std::fill(image.begin() + 0x80, image.end(), 0xFF); // free space for the table
        WriteFile(range, image);
        for (const auto& [id, text] :
             std::vector<std::pair<TControlId, QString>>{{TControlId::IT, "10"}, {TControlId::FT, "1F"}}) {
            Edit(id)->setFocus();
            Edit(id)->end(false);
            QTest::keyClicks(Edit(id), text);
        }
        kit.Answers = {{QString::fromStdString(range)}};
        Click(Button(TControlId::Button3)); // DP still reads "0x"
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kPrefixDP, kWarning}, {kNoOperation, kWarning}}));
        QTest::keyClicks(Edit(TControlId::DP), "80");
        Click(Button(TControlId::Button3));
        QCOMPARE(TakeBoxes(), (std::vector<TShownBox>{{kSucceeded, kInformation}}));
        QCOMPARE(GetWord(ReadFile(range), 0x80), 0x08000013u);

        const std::string game = dir->File("rom.gba");
        WriteFile(game, GameImage::WithTerminators(10, 12).bytes);
        kit.Answers = {{QString::fromStdString(game)}};
        Click(Button(TControlId::Button1));
        QVERIFY(TakeBoxes().empty());
        QCOMPARE(Form().Bar()->value(), 10);
        QVERIFY(Form1->OpenDialog1->FileName == game);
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
        QVERIFY(Form1->OpenDialog1->Execute());
        QCOMPARE(QString::fromStdString(Form1->OpenDialog1->FileName), path);
        QCOMPARE(filters, QStringList{"ROM GBA (*.gba)"});

        // Opened again: the last file is filled in; a cancel keeps it.
        QStringList selected;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            selected = dialog->selectedFiles();
            dialog->reject();
        });
        QVERIFY(!Form1->OpenDialog1->Execute());
        QCOMPARE(selected, QStringList{path});
        QCOMPARE(QString::fromStdString(Form1->OpenDialog1->FileName), path);

        // The range dialog lists every file.
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            dialog->reject();
        });
        QVERIFY(!Form1->OpenDialog2->Execute());
        QVERIFY(Form1->OpenDialog2->FileName.empty());
        QVERIFY2(filters.isEmpty() || filters == QStringList{"Tutti i file (*)"}, qPrintable(filters.join(", ")));
    }

    void qtTextsAreItalian()
    {
        const std::map<QString, QString> expected = {
            {"title", "Apri"},  {"lookInLabel", "Cerca in:"},       {"fileNameLabel", "Nome del file:"},
            {"accept", "Apri"}, {"fileTypeLabel", "File di tipo:"}, {"cancel", "Annulla"},
        };
        for (TOpenDialog* dialog : {Form1->OpenDialog1.get(), Form1->OpenDialog2.get()}) {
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
        const std::unique_ptr<QMenu> menu(Edit(TControlId::IT)->createStandardContextMenu());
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
        Edit(TControlId::IT)->setText("0x10");
        Edit(TControlId::FT)->setText("0x1F");
        Edit(TControlId::DP)->setText("0x80");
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
        Click(dialogue ? Button(TControlId::Button1) : Button(TControlId::Button3));
        closer.stop();
        QCOMPARE(qtBoxes, 0);
        // The reason on the second line.
        QCOMPARE(TakeBoxes(),
                 (std::vector<TShownBox>{
                     {kFailed + QStringLiteral("\nimpossibile aprire \"%1\": il file non esiste.").arg(missing),
                      kWarning}}));
        QCOMPARE(Tree(QString::fromStdString(dir->Path().string())), QStringList{});
        QCOMPARE(QString::fromStdString((dialogue ? Form1->OpenDialog1 : Form1->OpenDialog2)->FileName), missing);
    }

    // A refused range run in a real box: the reason on its second line, as
    // plain text, and the file as it was.
    void aRefusedTableIsSaidInARealBox()
    {
        kit.RecordBoxes = false;
        const std::string range = dir->File("refused.bin");
        Bytes image(0x100, 0x41);
        image[0x12] = 0;
        WriteFile(range, image);
        Edit(TControlId::IT)->setText("0x10");
        Edit(TControlId::FT)->setText("0x1F");
        Edit(TControlId::DP)->setText("0x80");
        kit.Answers = {{QString::fromStdString(range)}};
        TShownBox seen;
        AnswerNextModal(seen);
        Click(Button(TControlId::Button3));
        QCOMPARE(seen.Caption, QStringLiteral("Attenzione!"));
        QVERIFY2(seen.Text.startsWith(QStringLiteral("Errore durante il ripuntamento!!\na 0x80 non c'è una tabella")),
                 qPrintable(seen.Text));
        QVERIFY(ReadFile(range) == image);
        kit.RecordBoxes = true;
    }

    void realMessageBoxes()
    {
        kit.RecordBoxes = false;

        TShownBox seen;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        bool escapeIsOk = false;
        TBoxLook look;
        AnswerNextModal(seen, &defaultButton, &escapeIsOk, &look);
        Edit(TControlId::IT)->setText("0x12G4");
        Click(Button(TControlId::Button3));
        QCOMPARE(seen, (TShownBox{"'0x12G4' is not a valid integer value.", "Korvath", QMessageBox::Critical}));
        QCOMPARE(defaultButton, QMessageBox::Ok);
        QVERIFY(escapeIsOk);
        CheckLook(look, true);

        // A cancelled field check goes through MessageBox: no icon.
        Edit(TControlId::IT)->setText("0x1");
        Edit(TControlId::FT)->setText("0x2");
        Edit(TControlId::DP)->setText("3");
        TShownBox first, second;
        TBoxLook firstLook, secondLook;
        AnswerNextModal(first, nullptr, nullptr, &firstLook);
        QTimer::singleShot(0, [&second, &secondLook] { AnswerNextModal(second, nullptr, nullptr, &secondLook); });
        Click(Button(TControlId::Button3));
        QCOMPARE(first, (TShownBox{kPrefixDP, kWarning, QMessageBox::NoIcon}));
        QCOMPARE(second, (TShownBox{kNoOperation, kWarning, QMessageBox::NoIcon}));
        CheckLook(firstLook, false);
        CheckLook(secondLook, false);

        // The converter's own error dialog.
        AnswerNextModal(seen, &defaultButton, &escapeIsOk, &look);
        QCOMPARE(Form1->HexConv1->StringDecode(""), std::string());
        QCOMPARE(seen, (TShownBox{"Input AnsiString Empty", "Error", QMessageBox::Critical}));
        QCOMPARE(defaultButton, QMessageBox::Ok);
        QVERIFY(escapeIsOk);
        CheckLook(look, true);
    }

    // The program run in a child process with an empty home, temporary folder
    // and runtime folder of its own: both dialogs used, both runs written,
    // the window closed. Afterwards only the two ROM files have changed, and
    // the home holds the journals' folder, empty.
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
        std::fill(range.begin() + 0x80, range.end(), 0xFF); // free space for the table
        WriteFile((root / "roms" / "range.bin").string(), range);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            environment.remove(name);
        environment.insert("HOME", QString::fromStdString((root / "home").string()));
        environment.insert(kOwnHomeVariable, "1");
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
            const QStringList expected = std::string(folder) == "home"
                                             ? QStringList{".local", ".local/state", ".local/state/korvath"}
                                             : QStringList{};
            QVERIFY2(created == expected, qPrintable(QStringLiteral("%1: %2").arg(folder, created.join(", "))));
        }
        QCOMPARE(Tree(QString::fromStdString((root / "roms").string())), (QStringList{"game.gba", "range.bin"}));
        QVERIFY(ReadFile((root / "roms" / "game.gba").string()) != game.bytes);
        QVERIFY(ReadFile((root / "roms" / "range.bin").string()) != range);
    }

    // Long texts in real boxes: they use the box's whole width (from the
    // margin when there is no icon, to the right margin always), are never
    // cut, and a value of hundreds of digits wraps instead of making the box
    // wider than the screen.
    void longTextsUseTheWholeBoxAndStayOnScreen()
    {
        kit.RecordBoxes = false;
        const QString huge =
            QStringLiteral("'0x") + QString(400, u'1') + QStringLiteral("' is not a valid integer value.");
        const struct {
            QString text;
            TBoxIcon icon;
        } cases[] = {
            {QString::fromUtf8(msg::kInterruptedRunUndone), TBoxIcon::None},
            {QString::fromUtf8(msg::kRebuildFailed) + u'\n' + QString::fromUtf8(msg::kFileMayBeDamaged),
             TBoxIcon::None},
            {huge, TBoxIcon::None},
            {huge, TBoxIcon::Stop},
        };
        for (const auto& c : cases) {
            QRect label, box, screen;
            int margin = 0, needed = 0;
            QString shown;
            WhenModal<QMessageBox>([&](QMessageBox* b) {
                auto* text = b->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                QVERIFY(text != nullptr);
                label = text->geometry();
                box = b->geometry();
                screen = b->screen()->availableGeometry();
                margin = b->layout()->contentsMargins().left();
                needed = text->heightForWidth(text->width());
                shown = text->text();
                b->button(QMessageBox::Ok)->click();
            });
            kit.ShowBox({c.text.toStdString(), "Attenzione!", c.icon});
            QCOMPARE(shown.remove(QChar(0x200B)), c.text);
            QVERIFY2(box.width() <= screen.width(), qPrintable(QString::number(box.width())));
            QVERIFY2(needed <= label.height(), qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(label.height())));
            QVERIFY2(label.right() >= box.width() - margin - 3,
                     qPrintable(QStringLiteral("%1 of %2").arg(label.right()).arg(box.width())));
            if (c.icon == TBoxIcon::None)
                QCOMPARE(label.left(), margin);
        }
    }

    // What was typed is shown as typed, never read as markup, and a value
    // of thousands of characters leaves the whole box, its OK button too, on
    // the screen.
    void typedTextIsShownAsItIsAndStaysOnScreen()
    {
        kit.RecordBoxes = false;
        const QString thousands = QStringLiteral("0x") + QString(3000, u'1');
        const struct {
            QString typed;
            QString shown;
        } cases[] = {
            {QStringLiteral("0x<b>12</b>34"), QStringLiteral("'0x<b>12</b>34' is not a valid integer value.")},
            {QStringLiteral("0x1&lt;2"), QStringLiteral("'0x1&lt;2' is not a valid integer value.")},
            {thousands, QStringLiteral("'0x") + QString(98, u'1') + QChar(0x2026) + QString(100, u'1') +
                            QStringLiteral("' (3002 caratteri) is not a valid integer value.")},
        };
        for (const auto& c : cases) {
            QString text;
            Qt::TextFormat format = Qt::AutoText;
            QRect box, ok, screen;
            WhenModal<QMessageBox>([&](QMessageBox* b) {
                auto* label = b->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                QVERIFY(label != nullptr);
                text = label->text();
                format = label->textFormat();
                box = b->frameGeometry();
                ok = QRect(b->button(QMessageBox::Ok)->mapToGlobal(QPoint(0, 0)), b->button(QMessageBox::Ok)->size());
                screen = b->screen()->availableGeometry();
                b->button(QMessageBox::Ok)->click();
            });
            Edit(TControlId::IT)->setText(c.typed);
            Click(Button(TControlId::Button3));
            QCOMPARE(text.remove(QChar(0x200B)), c.shown);
            QCOMPARE(format, Qt::PlainText);
            QVERIFY2(box.height() <= screen.height(), qPrintable(QString::number(box.height())));
            QVERIFY2(screen.contains(ok), qPrintable(QStringLiteral("OK at %1,%2 of %3x%4")
                                                         .arg(ok.left())
                                                         .arg(ok.bottom())
                                                         .arg(screen.width())
                                                         .arg(screen.height())));
        }
    }

    // Started outside a desktop session (no XDG_RUNTIME_DIR), the program
    // says nothing of the runtime folder Qt makes for itself.
    void noRuntimeFolderNote()
    {
        const std::filesystem::path tmp = dir->Path() / "tmp";
        std::filesystem::create_directory(tmp);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("TMPDIR", QString::fromStdString(tmp.string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KORVATH_PROGRAM), {});
        QVERIFY(program.waitForStarted(30000));
        // Qt has started and shown the window by then; the window stays open.
        QVERIFY(!program.waitForFinished(3000));
        program.kill();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), QString());
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    // The real program where no screen can be reached: Qt would abort with
    // its own English words; the user is told in Italian, exit code 1.
    void withoutAScreenTheProgramSaysSoInItalian()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        for (const QString& display : {QString(), QStringLiteral(":77")}) {
            if (!display.isEmpty())
                environment.insert("DISPLAY", display); // no server there
            QProcess program;
            program.setProcessEnvironment(environment);
            program.start(QStringLiteral(KORVATH_PROGRAM), {});
            QVERIFY(program.waitForFinished(30000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 1);
            QCOMPARE(QString::fromUtf8(program.readAllStandardError()), QString::fromUtf8(kNoScreen) + u'\n');
            QCOMPARE(program.readAllStandardOutput(), QByteArray());
        }
    }

    // --help and --version answer in a line or three and open no window (no
    // screen is needed for them).
    void helpAndVersionOpenNoWindow()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        for (const QString& argument : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("--version")}) {
            QProcess program;
            program.setProcessEnvironment(environment);
            program.start(QStringLiteral(KORVATH_PROGRAM), {argument});
            QVERIFY(program.waitForFinished(30000));
            QCOMPARE(program.exitCode(), 0);
            const QString out = QString::fromUtf8(program.readAllStandardOutput());
            if (argument == QStringLiteral("--version"))
                QVERIFY2(out.startsWith(QStringLiteral("korvath 1.")), qPrintable(out));
            else
                QVERIFY2(out.contains(QStringLiteral("Uso: korvath [--help | --version]")), qPrintable(out));
            QCOMPARE(program.readAllStandardError(), QByteArray());
        }
    }

    // The program's start on Qt: the window shown, the loop running until
    // it is closed, then the form gone.
    void startupRunsTheEventLoopUntilTheWindowCloses()
    {
        app.reset(); // this test runs its own start-up
        TApplication own(kit);
        bool visible = false;
        QTimer::singleShot(0, [&visible] {
            QTRY_VERIFY(Form1 != nullptr && TForm1Widget::Of(*Form1).isVisible());
            visible = true;
            TForm1Widget::Of(*Form1).close();
        });
        QCOMPARE(RunKorvath(own, CreateMainForm), 0);
        QVERIFY(visible);
        QVERIFY(TakeBoxes().empty());
        QVERIFY(Form1 == nullptr);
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

        kit.RecordBoxes = false;
        QString boxTitle;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QTRY_VERIFY(box->windowHandle() != nullptr && box->windowHandle()->isExposed());
            boxTitle = title(box->winId());
            box->button(QMessageBox::Ok)->click();
        });
        Application->MessageBox(kSucceeded.toStdString(), kInformation.toStdString(), MB_OK);
        QVERIFY2(boxTitle.contains("_NET_WM_NAME(UTF8_STRING) = \"Informazione!\"\n"), qPrintable(boxTitle));
    }
};

// The child of nothingWrittenButTheRom: the program as main() starts it, both
// buttons pressed with real dialogs and boxes, then the window closed.
int RunAsChild(int argc, char** argv, const QString& roms)
{
    QApplication qt(argc, argv);
    qt::PrepareQt();
    qt::TQtToolkit toolkit;
    TApplication application(toolkit);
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
        TForm1Widget& window = TForm1Widget::Of(*Form1);
        window.Button(TControlId::Button1)->click();
        window.Edit(TControlId::IT)->setText("0x10");
        window.Edit(TControlId::FT)->setText("0x1F");
        window.Edit(TControlId::DP)->setText("0x80");
        WhenModal<QFileDialog>([&roms](QFileDialog* shown) { TypeFileName(shown, roms + "/range.bin"); });
        window.Button(TControlId::Button3)->click();
        written = true;
        window.close();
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
