/*
 * Lays out the sign-in form and handles its submission. Enter in an input becomes a click on OK;
 * the window connects that click to submit_login and acts on the Outcome it returns. submit_login
 * copies the texts into the shared AppState, checks them, and only then saves them, names the
 * operator to the crash reporter and starts the worker.
 */
#include "ui/login.hpp"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_context.hpp"
#include "nyra_manager/nyra_manager.hpp"
#include "orvik_logger/logger.hpp"
#include "saved_state.hpp"
#include "state.hpp"
#include "ui/dialogs.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {
constexpr int kInset = 20;
constexpr int kRowHeight = 50;
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 40;
constexpr int kHeadingFont = 42;
constexpr int kFieldFont = 30;
constexpr int kMinWidth = 300;
constexpr int kMinHeight = 250;
}  // namespace

// The widgets are children of `frame`, which deletes them; the screen itself owns just the two
// LabeledField objects, so it must not be used after `frame` is gone.
LoginScreen::LoginScreen(QFrame* frame)
    : layout_(new QVBoxLayout(frame)),
      heading_(new QLabel(version_line(), frame)),
      // Created first so that it is first in the focus chain, but it sits outside the layout
      // with no size: it holds the focus when the screen first shows, so that neither visible
      // input is focused and both placeholders stay readable.
      focus_sink_(new QLineEdit(frame)),
      name_field_(std::make_unique<LabeledField>(frame, QStringLiteral("Name:"),
                                                 QStringLiteral("Your Name"), ui_font(kFieldFont))),
      email_field_(std::make_unique<LabeledField>(
          frame, QStringLiteral("Email:"), QStringLiteral("Your Email"), ui_font(kFieldFont))),
      ok_button_(new QPushButton(QStringLiteral("OK"), frame)) {
    // At the minimum height the content still fits: three 50 pixel rows, the 40 pixel button and
    // two 20 pixel insets make 230 of 250, and the two stretches share the other 20.
    frame->setMinimumSize(kMinWidth, kMinHeight);

    heading_->setFont(ui_font(kHeadingFont));
    heading_->setAlignment(Qt::AlignCenter);
    heading_->setFixedHeight(kRowHeight);

    focus_sink_->setFixedSize(0, 0);
    focus_sink_->setFrame(false);
    focus_sink_->setFocusPolicy(Qt::NoFocus);  // never reached again with Tab or the mouse
    // Works despite NoFocus, because the policy governs user actions such as Tab and clicks, not a
    // focus set by code.
    focus_sink_->setFocus(Qt::OtherFocusReason);

    name_field_->frame()->setFixedHeight(kRowHeight);
    email_field_->frame()->setFixedHeight(kRowHeight);

    ok_button_->setFont(ui_font(kFieldFont));
    ok_button_->setFixedSize(kButtonWidth, kButtonHeight);
    // With both default roles off, Enter reaches OK through the returnPressed connections alone;
    // inside a dialog a default button would be clicked a second time.
    ok_button_->setDefault(false);
    ok_button_->setAutoDefault(false);

    layout_->setContentsMargins(kInset, kInset, kInset, kInset);
    layout_->setSpacing(0);
    layout_->addStretch(1);
    layout_->addWidget(heading_);
    layout_->addWidget(name_field_->frame());
    layout_->addWidget(email_field_->frame());
    layout_->addWidget(ok_button_, 0, Qt::AlignHCenter);
    layout_->addStretch(1);

    QWidget::setTabOrder(name_input(), email_input());
    QWidget::setTabOrder(email_input(), ok_button_);

    // Enter submits from either input, as the OK button would.
    for (QLineEdit* input : {name_input(), email_input()}) {
        // Going through click() emits the same clicked signal as the mouse, so one handler serves
        // both paths.
        QObject::connect(input, &QLineEdit::returnPressed, ok_button_, &QPushButton::click);
    }
}

void LoginScreen::fill_in(const std::string& name, const std::string& email) {
    name_input()->setText(QString::fromStdString(name));
    email_input()->setText(QString::fromStdString(email));
}

namespace {

// "Invalid Name/Email", then a line for each detail that is too short.
QString bad_details_text(const DetailsFaults& faults) {
    // This newline and the one that opens each detail leave a blank line under the heading; with
    // both faults the two details then follow on adjacent lines.
    QString text = QStringLiteral("Invalid Name/Email\n");
    if (faults.name)
        text += QStringLiteral("\nThe name is too short: it needs at least 3 characters.");
    if (faults.email)
        text += QStringLiteral("\nThe e-mail is too short: it needs at least 5 characters.");
    return text;
}

}  // namespace

Outcome submit_login(const UiContext& ui, const LoginScreen& screen) {
    AppState& state = ui.state;
    // The texts are taken untrimmed and as UTF-8, so "Zé" reaches the check as 3 bytes.
    state.name = screen.name_input()->text().toStdString();
    state.email = screen.email_input()->text().toStdString();

    if (const DetailsFaults faults = details_faults(state.name, state.email); faults.any()) {
        ui.dialogs.error(ui.owner, QStringLiteral("Bad credentials"), bad_details_text(faults));
        // Nothing has been saved or started at this point, and the inputs keep their texts for
        // another try.
        return Outcome::Done;
    }

    const OperatorRecord details = state.operator_record();
    // A failed save is logged but does not stop the login, since the run works from `state`.
    if (auto saved = saved_state::save(ui.app.saved_state_file, details); !saved) {
        ORVIK_ERROR(kLoginTarget, "Failed to save user details to disk: {}",
                    saved_state::debug(saved.error()));
    }
    // The hook is optional, and runs before the worker starts so that the operator is already
    // known if the worker crashes.
    if (ui.app.set_crash_user) ui.app.set_crash_user(details);
    nyra_manager::start_worker(state, ui.app);
    return Outcome::WorkerStarted;
}

}  // namespace nyra_test_gui::ui
