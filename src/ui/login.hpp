#pragma once
// The login screen: the version heading, name and e-mail rows and the OK button.

#include <memory>
#include <string>

#include "ui/labeled_field.hpp"
#include "ui/ui_context.hpp"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace nyra_test_gui::ui {

class LoginScreen {
  public:
    /// Builds the screen inside `frame`; the hidden focus sink takes the keyboard focus.
    /// Enter in either input clicks OK.
    explicit LoginScreen(QFrame* frame);

    /// Puts the saved name and e-mail into the two inputs.
    void fill_in(const std::string& name, const std::string& email);

    QLabel* heading() const { return heading_; }
    QLineEdit* focus_sink() const { return focus_sink_; }
    QLineEdit* name_input() const { return name_field_->input(); }
    QLineEdit* email_input() const { return email_field_->input(); }
    QPushButton* ok_button() const { return ok_button_; }

  private:
    QVBoxLayout* layout_;
    QLabel* heading_;
    QLineEdit* focus_sink_;
    std::unique_ptr<LabeledField> name_field_;
    std::unique_ptr<LabeledField> email_field_;
    QPushButton* ok_button_;
};

/// The OK button's handler. Stores both texts of `screen` in AppState whether or not they are
/// accepted. A name under 3 or an e-mail under 5 bytes (UTF-8) gives the "Bad credentials" box
/// ("Invalid Name/Email" and a line for each detail that is too short; Done). Otherwise the details
/// are saved, the crash reporter is given the operator and the worker is started (WorkerStarted:
/// the window shows the waiting screen and starts its timer).
Outcome submit_login(const UiContext& ui, const LoginScreen& screen);

}  // namespace nyra_test_gui::ui
