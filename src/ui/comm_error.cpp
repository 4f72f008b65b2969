/*
 * Builds an error screen with a picture above a message, centred vertically on an orange frame.
 * The constructor creates both labels as children of the caller's frame, which owns them, so the
 * pointers kept here are valid only while that frame lives. The picture label starts empty and is
 * filled by set_picture(), but its fixed height reserves the room from the start.
 */
#include "ui/comm_error.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "resources/nyra_resources.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {
constexpr int kPictureSide = 128;
constexpr int kBelowPicture = 30;
constexpr int kMessageHeight = 50;
constexpr int kMessageFont = 45;

void paint_orange(QWidget* widget) {
    // A child widget does not paint its palette's Window colour unless auto-fill is on.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kCommErrorFill);
    widget->setPalette(palette);
}
}  // namespace

CommErrorFrame::CommErrorFrame(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
}

void CommErrorFrame::paintEvent(QPaintEvent* event) {
    const QRect area = event->rect();
    QPainter painter(this);
    painter.fillRect(area, kCommErrorFill);
    // With a one-pixel pen, drawRect covers one column and one row more than the rectangle's size,
    // hence the -1 below: a 100 x 60 area is outlined with a 99 x 59 rectangle.
    painter.setPen(QPen(kCommErrorOutline, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel rectangle covering the first and last row and column of the area.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

CommErrorScreen::CommErrorScreen(CommErrorFrame* frame)
    : layout_(new QVBoxLayout(frame)),
      picture_(new QLabel(frame)),
      message_(new QLabel(QStringLiteral("Failed to communicate with Nyra hardware."), frame)) {
    paint_orange(picture_);
    picture_->setAlignment(Qt::AlignCenter);
    // Ignored horizontally, so the picture's width never forces a minimum width on the window.
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    picture_->setFixedHeight(kPictureSide);

    paint_orange(message_);
    message_->setFont(ui_font(kMessageFont));
    message_->setAlignment(Qt::AlignCenter);
    // The sentence is wider than the default window with most fonts: it wraps instead of being
    // cut, and the label grows to the lines it needs.
    message_->setWordWrap(true);
    // The larger of the two wins: if one line of the font is 61 pixels high, the minimum is 61
    // rather than 50.
    message_->setMinimumHeight(std::max(kMessageHeight, QFontMetrics(message_->font()).height()));

    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addStretch(1);
    layout_->addWidget(picture_);
    layout_->addSpacing(kBelowPicture);
    layout_->addWidget(message_);
    layout_->addStretch(1);
}

void CommErrorScreen::set_picture() {
    const QImage image = nyra_load_image(QStringLiteral("WARNING"));
    if (image.isNull()) {
        // Removes a picture set earlier; the message stays.
        picture_->clear();
        return;
    }
    picture_->setPixmap(
        scaled_pixmap(image, QSize(kPictureSide, kPictureSide), picture_->devicePixelRatioF()));
}

}  // namespace nyra_test_gui::ui
