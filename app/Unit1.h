// The main window.
#pragma once

#include "Hexc.h"
#include "Vcl.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace korvath {

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    // The window's components, in their declaration order; the constructor
    // creates them back to front, the order they are painted in.
    vcl::TButton* Button1;
    vcl::TOpenDialog* OpenDialog1;
    THexConv* HexConv1;
    vcl::TProgressBar* ProgressBar1;
    vcl::TImage* Image1;
    QLabel* Label1;
    QLineEdit* FT;
    QLineEdit* DP;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    vcl::TButton* Button3;
    QLineEdit* IT;
    vcl::TOpenDialog* OpenDialog2;

    void Button1Click(QObject* sender);
    void Button3Click(QObject* sender);

    // Runs a click handler; what escapes it is shown with ShowException and
    // goes no further (never into Qt's event loop).
    static void Guarded(const std::function<void()>& handler);

private:
    void ShowConverterError(const std::string& message);
};

// The one main form, set while it exists.
extern TForm1* Form1;

} // namespace korvath
