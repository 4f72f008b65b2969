// The login screen: the byte-length rule, what an accepted login starts, and keyboard focus.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support.hpp"
#include "ui/login.hpp"

namespace nyra_test_gui::ui {
namespace {

using testing::RecordingDialogs;
using testing::visible_screens;
using testing::WindowFixture;

// Drives the login screen through its own widgets: each test opens a window, fills or focuses the
// inputs, submits by click or key, and then reads the outcome from the window's state, the
// recorded dialogs, the visible frames and the saved file. The fixture's recorders and the saved
// file outlive a single window, so a test that opens several windows clears what it is about to
// check. An accepted entry moves to the waiting screen with a live worker, while a refused one
// leaves the login screen up behind one error box.
class LoginTest : public ::testing::Test, public WindowFixture {
  protected:
    // An accepted login starts a real worker; on the steady clock it polls at its real pace
    // instead of spinning through virtual time.
    LoginTest() { context.clock = &orvik_core::steady_clock(); }
};

// One row of the length table. The strings are std::string because the rule counts bytes, and an
// accepted row leaves out the box text, since no box may open for it.
struct LoginCase {
    const char* what;
    std::string name;
    std::string email;
    bool accepted;
    QString box = {};  // refused: the box's text, naming what is wrong
};

// Starts with a line break because the heading it is appended to already ends in one, which gives
// a blank line before the first reason. With both reasons, each stands on its own line, name
// first.
const QString kNameTooShort =
    QStringLiteral("\nThe name is too short: it needs at least 3 characters.");
const QString kEmailTooShort =
    QStringLiteral("\nThe e-mail is too short: it needs at least 5 characters.");

TEST_F(LoginTest, AcceptsNamesOfThreeAndEmailsOfFiveBytes) {
    const QString invalid = QStringLiteral("Invalid Name/Email\n");
    const LoginCase cases[] = {
        {"shortest accepted", "Bob", "a@b.c", true},
        {"two-byte name", "Al", "al@example.com", false, invalid + kNameTooShort},
        {"four-byte e-mail", "Bob", "a@bc", false, invalid + kEmailTooShort},
        {"three two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", "a@b.c", true},
        {"spaces are not trimmed", "   ", "abcde", true},
        {"empty", "", "", false, invalid + kNameTooShort + kEmailTooShort},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one fixture. Without these three resets, the box, crash record or file of
        // an earlier row would be counted again; the first row saves a file, and the second
        // expects none.
        dialogs.calls.clear();
        crash_users.clear();
        std::filesystem::remove(saved_file());
        MainWindow& window = open(AppState{});
        window.login().name_input()->setText(QString::fromStdString(c.name));
        window.login().email_input()->setText(QString::fromStdString(c.email));

        QTest::mouseClick(window.login().ok_button(), Qt::LeftButton);

        AppState& state = window.state();
        // Stored whether or not they are accepted.
        EXPECT_EQ(state.name, c.name);
        EXPECT_EQ(state.email, c.email);
        if (c.accepted) {
            EXPECT_TRUE(dialogs.calls.empty());
            // Comparing with a one-element list also proves that the login frame is gone, not just
            // that the waiting frame is shown.
            EXPECT_EQ(visible_screens(window), std::vector<Screen>{Screen::Waiting});
            EXPECT_EQ(state.screen, Screen::Waiting);
            EXPECT_TRUE(state.worker_alive);
            EXPECT_NE(state.manager, nullptr);
            EXPECT_TRUE(state.events.has_value());
            EXPECT_TRUE(window.event_timer().isActive());
            // Compared byte for byte, with the indentation and no final line break. The name and
            // e-mail are pasted in unescaped, so a new row containing a quote or backslash would
            // need its JSON form here. The uuid comes from the state, which ties the file and the
            // crash record to the same one.
            EXPECT_EQ(testing::read_file(saved_file()),
                      "{\n  \"user_details\": {\n    \"name\": \"" + c.name +
                          "\",\n    \"email\": \"" + c.email + "\",\n    \"uuid\": \"" +
                          state.uuid + "\",\n    \"nyra_type\": \"NYRA_USBC\"\n  }\n}");
            ASSERT_EQ(crash_users.size(), 1u);
            EXPECT_EQ(crash_users.front(),
                      (OperatorRecord{c.name, c.email, state.uuid, "NYRA_USBC"}));
        } else {
            // Must be an ASSERT: front() on an empty list is undefined. A failure here also ends
            // the remaining rows.
            ASSERT_EQ(dialogs.calls.size(), 1u);
            const RecordingDialogs::Call& box = dialogs.calls.front();
            EXPECT_EQ(box.kind, RecordingDialogs::Kind::Error);
            EXPECT_EQ(box.owner, &window);
            EXPECT_EQ(box.title, QStringLiteral("Bad credentials"));
            EXPECT_EQ(box.text, c.box);
            EXPECT_EQ(visible_screens(window), std::vector<Screen>{Screen::Login});
            EXPECT_EQ(state.screen, Screen::Login);
            EXPECT_FALSE(state.worker_alive);
            EXPECT_EQ(state.manager, nullptr);
            EXPECT_FALSE(window.event_timer().isActive());
            EXPECT_FALSE(std::filesystem::exists(saved_file()));
            EXPECT_TRUE(crash_users.empty());
        }
    }
}

TEST_F(LoginTest, RejectedThenCorrectedEntryIsAccepted) {
    MainWindow& window = open(AppState{});
    window.login().name_input()->setText(QStringLiteral("Al"));
    window.login().email_input()->setText(QStringLiteral("al@example.com"));
    QTest::mouseClick(window.login().ok_button(), Qt::LeftButton);
    // The first click is refused because "Al" has 2 bytes. This count is not cleared afterwards,
    // so finding it still at 1 after the second click means that the correction opened no further
    // box.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    // The inputs keep what was typed; the operator corrects the name.
    EXPECT_EQ(window.login().email_input()->text(), QStringLiteral("al@example.com"));
    window.login().name_input()->setText(QStringLiteral("Alf"));
    QTest::mouseClick(window.login().ok_button(), Qt::LeftButton);
    EXPECT_EQ(dialogs.calls.size(), 1u);
    EXPECT_TRUE(window.state().worker_alive);
    EXPECT_TRUE(std::filesystem::exists(saved_file()));
}

TEST_F(LoginTest, EnterInEitherFieldSubmits) {
    enum class Field { Name, Email };
    for (const Field field : {Field::Name, Field::Email}) {
        SCOPED_TRACE(field == Field::Name ? "Enter in the name" : "Enter in the e-mail");
        // The e-mail is valid in both passes, so the name alone decides: "Al" is refused and "Bob"
        // accepted. With the two fields this makes four runs, each in a new window.
        for (const bool complete : {false, true}) {
            dialogs.calls.clear();
            MainWindow& window = open_active(AppState{});
            window.login().name_input()->setText(complete ? QStringLiteral("Bob")
                                                          : QStringLiteral("Al"));
            window.login().email_input()->setText(QStringLiteral("bob@example.com"));
            QLineEdit* input =
                field == Field::Name ? window.login().name_input() : window.login().email_input();
            input->setFocus();
            QTest::keyClick(input, Qt::Key_Return);
            if (complete) {
                EXPECT_TRUE(dialogs.calls.empty());
                EXPECT_TRUE(window.state().worker_alive);
                EXPECT_EQ(visible_screens(window), std::vector<Screen>{Screen::Waiting});
            } else {
                // Submitted and refused, exactly as the OK button would.
                ASSERT_EQ(dialogs.calls.size(), 1u);
                EXPECT_EQ(dialogs.calls.front().title, QStringLiteral("Bad credentials"));
                EXPECT_FALSE(window.state().worker_alive);
            }
        }
    }
}

TEST_F(LoginTest, NoVisibleInputHasTheFocusAtFirstAndTabGoesNameEmailOk) {
    // QApplication::focusWidget() is null unless one of the application's windows is active, so
    // the focus checks depend on open_active() here.
    MainWindow& window = open_active(AppState{});
    LoginScreen& login = window.login();
    EXPECT_EQ(QApplication::focusWidget(), login.focus_sink());
    EXPECT_FALSE(login.name_input()->hasFocus());
    EXPECT_FALSE(login.email_input()->hasFocus());

    login.name_input()->setFocus();
    // Starting from the name, three Tabs must end on the name again. The wrap from OK straight
    // back to it shows that the focus sink is not a Tab stop.
    const QWidget* expected[] = {login.email_input(), login.ok_button(), login.name_input()};
    for (const QWidget* next : expected) {
        // The key goes to whichever widget has the focus now, so each step continues from where
        // the last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

TEST_F(LoginTest, SavedDetailsAreFilledInOnFirstShow) {
    AppState state;
    state.name = "Operator";
    state.email = "op@example.com";
    // The state is handed over before the window is first shown, and nothing is typed afterwards,
    // so the texts can only come from it.
    MainWindow& window = open(std::move(state));
    EXPECT_EQ(window.login().name_input()->text(), QStringLiteral("Operator"));
    EXPECT_EQ(window.login().email_input()->text(), QStringLiteral("op@example.com"));
}

}  // namespace
}  // namespace nyra_test_gui::ui
