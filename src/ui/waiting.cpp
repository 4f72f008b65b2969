#include "ui/waiting.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "resources/nyra_resources.hpp"
#include "ui/picture_frame.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {
constexpr int kInset = 20;
constexpr int kPictureHeight = 400;
constexpr int kBelowPicture = 30;
constexpr int kPromptHeight = 40;
constexpr int kPromptFont = 51;
constexpr int kMinWidth = 470;
constexpr int kMinHeight = 150;
// Layout: stretch, picture, gap, prompt, stretch.
constexpr int kPictureIndex = 1;
}  // namespace

WaitingScreen::WaitingScreen(QFrame* frame)
    : frame_(frame),
      layout_(new QVBoxLayout(frame)),
      picture_(new PictureFrame(frame)),
      prompt_(new QLabel(QStringLiteral("Please plug Nyra in."), frame)) {
    frame->setMinimumSize(kMinWidth, kMinHeight);

    // The picture area is the full width and 400 high.
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    picture_->setFixedHeight(kPictureHeight);

    prompt_->setFont(ui_font(kPromptFont));
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    prompt_->setFixedHeight(std::max(kPromptHeight, QFontMetrics(prompt_->font()).height()));

    layout_->setContentsMargins(kInset, kInset, kInset, kInset);
    layout_->setSpacing(0);
    layout_->addStretch(1);
    layout_->addWidget(picture_);
    layout_->addSpacing(kBelowPicture);
    layout_->addWidget(prompt_);
    layout_->addStretch(1);
}

void WaitingScreen::set_up_picture(const std::string& nyra_type) {
    QImage image = nyra_load_image(QString::fromStdString(nyra_type));
    const bool missing = image.isNull();
    picture_->set_image(std::move(image));
    if (missing && picture_in_layout_) {
        picture_->hide();
        // Take the picture and the gap below it out, so that the prompt alone is centred.
        const int index = layout_->indexOf(picture_);
        layout_->removeWidget(picture_);
        if (QLayoutItem* gap = layout_->takeAt(index); gap != nullptr) delete gap;
        picture_in_layout_ = false;
        layout_->invalidate();
        layout_->activate();
    }
}

void WaitingScreen::show_loading() {
    prompt_->setText(QString());
    prompt_->hide();
    picture_->set_image(nyra_load_image(QStringLiteral("LOADING_NYRA")));
    if (!picture_in_layout_) {
        // The saved unit type had no picture: put the picture and its gap back where they were.
        layout_->insertWidget(kPictureIndex, picture_);
        layout_->insertSpacing(kPictureIndex + 1, kBelowPicture);
        picture_in_layout_ = true;
    }
    picture_->show();
}

}  // namespace nyra_test_gui::ui
