/*
 * set_image stores the picture and schedules a repaint; paintEvent then draws it into the
 * rectangle that picture_rect works out afresh from the widget's current size.
 */
#include "ui/picture_frame.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

#include <utility>

namespace nyra_test_gui::ui {

PictureFrame::PictureFrame(QWidget* parent) : QWidget(parent) {}

void PictureFrame::set_image(QImage image) {
    image_ = std::move(image);
    update();
}

QRect PictureFrame::picture_rect() const {
    if (image_.isNull()) return {};
    QSize shown = image_.deviceIndependentSize().toSize();
    // A 400 x 200 picture in a 200 x 200 frame becomes 200 x 100; one that fits both ways is left
    // alone.
    if (shown.width() > width() || shown.height() > height()) {
        shown.scale(size(), Qt::KeepAspectRatio);
    }
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, shown, rect());
}

void PictureFrame::paintEvent(QPaintEvent* /*event*/) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(picture_rect(), image_);
}

}  // namespace nyra_test_gui::ui
