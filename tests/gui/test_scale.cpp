// The Qt window at a screen scale (QT_SCALE_FACTOR, as Qt takes it from the
// desktop): Qt scales the whole window, so its layout stays in the layout's
// pixels, it is drawn factor times as large, its fonts grow with it and every
// caption, label and field text still fits its control.
#include "Form.h"
#include "Form1Widget.h"
#include "QtToolkit.h"
#include "Startup.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QtTest>

using namespace korvath;
using korvath::qt::TForm1Widget;

class ScaleTest : public QObject {
    Q_OBJECT

    qt::TQtToolkit kit;
    std::unique_ptr<TApplication> app;

    static double Factor() { return qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble(); }
    static TForm1Widget& Form() { return TForm1Widget::Of(*Form1); }

private slots:
    void initTestCase()
    {
        qt::PrepareQt();
        app = std::make_unique<TApplication>(kit);
        app->Initialize();
        CreateMainForm(*app);
        Form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form()));
    }

    void cleanupTestCase() { app.reset(); }

    void drawnFactorTimesAsLarge()
    {
        QCOMPARE(Form().devicePixelRatioF(), Factor());
        QCOMPARE(Form().size(), QSize(kForm1Layout.ClientWidth, kForm1Layout.ClientHeight));
        const QImage drawn = Form().grab().toImage();
        QCOMPARE(drawn.size(),
                 QSize(qRound(kForm1Layout.ClientWidth * Factor()), qRound(kForm1Layout.ClientHeight * Factor())));
        // A label's text, in the screen's pixels.
        const QLabel* label = Form().Label(TControlId::Label2);
        QCOMPARE(label->font().pixelSize(), ControlLayout(TControlId::Label2).Font.PixelSize);
        qInfo("QT_SCALE_FACTOR %.1f: window %dx%d device pixels, label font %.1f device pixels", Factor(),
              drawn.width(), drawn.height(), label->font().pixelSize() * Factor());
    }

    void noTextIsCutOff()
    {
        for (const TControlLayout& layout : kControls) {
            QWidget* widget = Form().Control(layout.Id);
            if (widget == nullptr || layout.Kind == TControlKind::ProgressBar || layout.Kind == TControlKind::Image)
                continue;
            const QFontMetricsF metrics(widget->font(), widget);
            QRectF room = widget->contentsRect();
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                QStyleOptionButton option;
                option.initFrom(button);
                room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                room = QRectF(edit->contentsRect());
            }
            const QString text = QString::fromUtf8(layout.Text);
            QVERIFY2(metrics.horizontalAdvance(text) <= room.width() + 0.5, layout.Name);
            QVERIFY2(metrics.height() <= room.height() + 1, layout.Name);
        }
    }
};

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    ScaleTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_scale.moc"
