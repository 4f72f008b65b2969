#pragma once
// Message boxes of the window. The window asks through this interface so that tests and the
// screenshot tool can answer boxes without running a nested event loop.

#include <memory>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace nyra_test_gui::ui {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    /// Yes/No question; true when the answer is Yes. `owner` may be null (unowned box).
    virtual bool ask(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                     const QString& text) = 0;
    /// OK box with the information icon.
    virtual void inform(QWidget* owner, const QString& title, const QString& text) = 0;
    /// OK box with the error (critical) icon.
    virtual void error(QWidget* owner, const QString& title, const QString& text) = 0;
};

/// The box every Dialogs implementation shows: title, text, icon and buttons as given, window
/// modal when owned, application modal otherwise. Not shown yet.
std::unique_ptr<QMessageBox> build_message_box(QWidget* owner, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons);

/// Production boxes: modal QMessageBox::exec (a nested event loop).
class QtDialogs final : public Dialogs {
  public:
    bool ask(QWidget* owner, QMessageBox::Icon icon, const QString& title,
             const QString& text) override;
    void inform(QWidget* owner, const QString& title, const QString& text) override;
    void error(QWidget* owner, const QString& title, const QString& text) override;
};

}  // namespace nyra_test_gui::ui
