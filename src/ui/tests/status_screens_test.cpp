// The waiting and communication-error screens.

#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "nyra_manager/messages.hpp"
#include "resources/nyra_resources.hpp"
#include "support.hpp"
#include "ui/comm_error.hpp"
#include "ui/picture_frame.hpp"
#include "ui/waiting.hpp"

namespace nyra_test_gui::ui {
namespace {

using nyra_manager::WorkerMessage;
using testing::WindowFixture;

class StatusScreensTest : public ::testing::Test, public WindowFixture {};

QImage as_argb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST_F(StatusScreensTest, WaitingPictureFollowsTheLastUnitType) {
    struct Case {
        const char* type;
        QSize shown;
    };
    // USB-C at its natural size; HDMI is 407 high, 7 more than the picture area, so it is
    // shown whole at 400 high.
    for (const Case c : {Case{kNyraUsbc, QSize(158, 376)}, Case{kNyraHdmi, QSize(261, 400)}}) {
        const char* type = c.type;
        SCOPED_TRACE(type);
        AppState state;
        state.screen = Screen::Waiting;
        state.nyra_type = type;
        MainWindow& window = open(std::move(state));
        const PictureFrame* picture = window.waiting().picture();
        EXPECT_TRUE(picture->isVisible());
        EXPECT_EQ(as_argb(picture->image()), as_argb(nyra_load_image(type)));
        EXPECT_EQ(picture->picture_rect().size(), c.shown);
        EXPECT_EQ(window.waiting().prompt()->text(), QStringLiteral("Please plug Nyra in."));
    }
}

TEST_F(StatusScreensTest, UnknownUnitTypeLeavesThePromptAloneInTheMiddle) {
    AppState state;
    state.screen = Screen::Waiting;
    state.nyra_type = "XYZ";
    MainWindow& window = open(std::move(state));
    const QLabel* prompt = window.waiting().prompt();
    EXPECT_FALSE(window.waiting().picture()->isVisible());
    ASSERT_TRUE(prompt->isVisible());
    const int frame_middle = window.waiting_frame()->height() / 2;
    EXPECT_NEAR(prompt->geometry().center().y(), frame_middle, 2);
}

TEST_F(StatusScreensTest, UnitBeingOpenedShowsTheLoadingPictureWithoutText) {
    // A saved unit type without a picture starts with the prompt alone; the loading picture
    // must still appear once a unit is found.
    for (const char* saved_type : {kNyraUsbc, "XYZ"}) {
        SCOPED_TRACE(saved_type);
        auto [sender, receiver] = orvik_core::channel<WorkerMessage>();
        AppState state;
        state.screen = Screen::Waiting;
        state.nyra_type = saved_type;
        state.events.emplace(std::move(receiver));
        state.worker_alive = true;
        MainWindow& window = open(std::move(state));

        ASSERT_TRUE(sender.send(nyra_manager::message::Event{
            nyra_manager::event::PluggedIn{nyra::device::UnitType::Hdmi}}));
        window.on_timer_tick();

        EXPECT_FALSE(window.waiting().prompt()->isVisible());
        EXPECT_TRUE(window.waiting().prompt()->text().isEmpty());
        const PictureFrame* picture = window.waiting().picture();
        EXPECT_TRUE(picture->isVisible());
        EXPECT_EQ(as_argb(picture->image()),
                  as_argb(nyra_load_image(QStringLiteral("LOADING_NYRA"))));
        // Wider than the default window: shown whole, scaled down inside its frame.
        EXPECT_FALSE(picture->picture_rect().isEmpty());
        EXPECT_TRUE(picture->rect().contains(picture->picture_rect()));
        EXPECT_GT(picture->picture_rect().width(), picture->width() - 2);
        EXPECT_EQ(window.state().nyra_type, kNyraHdmi);
        EXPECT_EQ(testing::visible_screens(window), std::vector<Screen>{Screen::Waiting});
    }
}

TEST_F(StatusScreensTest, CommErrorFrameFillsAndOutlinesWhatItRepaints) {
    AppState state;
    state.screen = Screen::CommError;
    MainWindow& window = open(std::move(state));
    QFrame* frame = window.comm_error_frame();
    const QColor fill(240, 133, 50);
    const QColor outline(193, 100, 40);

    // Whole frame: outline on its edges, fill inside (the top corner holds no child).
    const QImage whole = frame->grab().toImage();
    EXPECT_EQ(whole.pixelColor(0, 0), outline);
    EXPECT_EQ(whole.pixelColor(whole.width() - 1, whole.height() - 1), outline);
    EXPECT_EQ(whole.pixelColor(4, 4), fill);
    // The picture and message sit on the same orange.
    const QLabel* message = window.comm_error().message();
    EXPECT_EQ(message->text(), QStringLiteral("Failed to communicate with Nyra hardware."));
    EXPECT_EQ(whole.pixelColor(message->geometry().topLeft() + QPoint(1, 1)), fill);

    // A partial repaint outlines the repainted area itself.
    const QRect area(10, 10, 40, 30);
    QPixmap part(area.size());
    part.fill(Qt::black);
    frame->render(&part, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
    const QImage partial = part.toImage();
    EXPECT_EQ(partial.pixelColor(0, 0), outline);
    EXPECT_EQ(partial.pixelColor(39, 29), outline);
    EXPECT_EQ(partial.pixelColor(20, 15), fill);
}

}  // namespace
}  // namespace nyra_test_gui::ui
