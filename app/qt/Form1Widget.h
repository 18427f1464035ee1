// The Qt window of TForm1, built from the form's layout data.
#pragma once

#include "Form.h"
#include "QtToolkit.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QWidget>

#include <array>

namespace korvath::qt {

class TForm1Widget : public QWidget, public TFormWindow {
public:
    TForm1Widget(TForm1& form, TQtToolkit& toolkit);

    std::string Text(TControlId edit) const override;
    void SetBarPosition(int position) override;
    std::optional<std::string> ExecuteOpenDialog(const TOpenDialogLayout& dialog, const std::string& fileName) override;
    void Show() override { show(); }

    // The widget of a control of kControls (its object name is the control's
    // name).
    QWidget* Control(TControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
    QLineEdit* Edit(TControlId id) const { return static_cast<QLineEdit*>(Control(id)); }
    TButton* Button(TControlId id) const { return static_cast<TButton*>(Control(id)); }
    QLabel* Label(TControlId id) const { return static_cast<QLabel*>(Control(id)); }
    QProgressBar* Bar() const { return static_cast<QProgressBar*>(Control(TControlId::ProgressBar1)); }
    TImage* Image() const { return static_cast<TImage*>(Control(TControlId::Image1)); }

    // The Qt window of a form built by the Qt toolkit.
    static TForm1Widget& Of(const TForm1& form);

private:
    TForm1& form_;
    TQtToolkit& toolkit_;
    std::array<QWidget*, kControlCount> controls_{};
};

// The colour Qt draws for a colour of the layout.
QColor QtColor(TColorName color);

// The window's font at a layout's size and weight: a metric-compatible
// sans-serif from Debian stands in for "MS Sans Serif".
QFont FormFont(const TFontLayout& font);

} // namespace korvath::qt
