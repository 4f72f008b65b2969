#pragma once
// The communication-error screen: a warning picture and "Failed to communicate with Nyra
// hardware." on an orange frame.

#include <QColor>
#include <QFrame>

class QLabel;
class QPaintEvent;
class QVBoxLayout;

namespace nyra_test_gui::ui {

inline const QColor kCommErrorFill{240, 133, 50};
inline const QColor kCommErrorOutline{193, 100, 40};

/// The screen's frame. Every repaint fills the repainted area orange and outlines that area
/// with a one-pixel darker line.
class CommErrorFrame final : public QFrame {
  public:
    explicit CommErrorFrame(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class CommErrorScreen {
  public:
    explicit CommErrorScreen(CommErrorFrame* frame);

    /// Puts the WARNING picture, scaled to 128 x 128, into the picture frame.
    void set_picture();

    QLabel* picture() const { return picture_; }
    QLabel* message() const { return message_; }

  private:
    QVBoxLayout* layout_;
    QLabel* picture_;
    QLabel* message_;
};

}  // namespace nyra_test_gui::ui
