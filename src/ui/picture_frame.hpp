#pragma once
// A picture shown at its natural size, centred in the frame. A picture larger than the frame
// is scaled down, keeping its proportions, so that it is never cut off.

#include <QImage>
#include <QWidget>

class QPaintEvent;

namespace nyra_test_gui::ui {

class PictureFrame final : public QWidget {
  public:
    explicit PictureFrame(QWidget* parent);

    /// A null image empties the frame.
    void set_image(QImage image);
    const QImage& image() const { return image_; }
    /// Where the picture is drawn, in the frame's coordinates (empty when there is none).
    QRect picture_rect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

}  // namespace nyra_test_gui::ui
