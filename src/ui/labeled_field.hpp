#pragma once
// A caption and a single-line input side by side: caption 15 % of the row, right-aligned;
// input 85 %; 5 pixels between them.

#include <QString>

class QFont;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace nyra_test_gui::ui {

class LabeledField {
  public:
    LabeledField(QWidget* parent, const QString& caption, const QString& placeholder,
                 const QFont& font);

    QFrame* frame() const { return frame_; }
    QLabel* caption() const { return caption_; }
    QLineEdit* input() const { return input_; }

  private:
    QHBoxLayout* layout_;
    QFrame* frame_;
    QLabel* caption_;
    QLineEdit* input_;
};

}  // namespace nyra_test_gui::ui
