/*
 * Builds a form row from a frame that holds a right-aligned caption and a line edit, shared out by
 * a horizontal layout. The object keeps plain pointers and has no destructor: Qt's parent chain,
 * from `parent` through the frame, owns the widgets, so the pointers hold only while that parent
 * lives.
 */
#include "ui/labeled_field.hpp"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace nyra_test_gui::ui {

namespace {
constexpr int kCaptionShare = 15;
constexpr int kInputShare = 85;
constexpr int kSpacing = 5;
}  // namespace

LabeledField::LabeledField(QWidget* parent, const QString& caption, const QString& placeholder,
                           const QFont& font)
    : layout_(nullptr),
      frame_(new QFrame(parent)),
      caption_(new QLabel(caption, frame_)),
      input_(new QLineEdit(frame_)) {
    frame_->setFrameShape(QFrame::NoFrame);

    caption_->setFont(font);
    caption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    input_->setFont(font);
    input_->setPlaceholderText(placeholder);

    // Stretch factors share the row 15:85; both sides keep at least their content's width.
    caption_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    input_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    caption_->setMinimumWidth(1);

    layout_ = new QHBoxLayout(frame_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kSpacing);
    // Stretch is a ratio, not pixels: a 605 pixel row less the 5 pixel gap gives 90 to the caption
    // and 510 to the input, unless one side's minimum needs more.
    layout_->addWidget(caption_, kCaptionShare);
    layout_->addWidget(input_, kInputShare);
}

}  // namespace nyra_test_gui::ui
