// The least a Qt window with text is: the yardstick for the Qt window's start
// in bench/compare.sh. The same title and size as Korvath's window, and one
// line of text (text is what makes Qt load its fonts).
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("KORVATH PER ROM BOF GBA USA"));
    window.setFixedSize(480, 300);
    QLabel text(QStringLiteral("Apri Rom per Ripuntare i Dialoghi"), &window);
    window.show();
    return QApplication::exec();
}
