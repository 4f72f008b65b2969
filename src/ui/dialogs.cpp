/*
 * Builds every message box through one shared function and runs it modally in a nested event loop
 * until the operator answers.
 */
#include "ui/dialogs.hpp"

#include <QWidget>

namespace nyra_test_gui::ui {

std::unique_ptr<QMessageBox> build_message_box(QWidget* owner, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, owner);
    // Plain text stops Qt from detecting markup, so a '<' in a message is shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

bool QtDialogs::ask(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                    const QString& text) {
    auto box = build_message_box(owner, icon, title, text, QMessageBox::Yes | QMessageBox::No);
    // Escape yields No, the only button with a rejecting role, so false covers a dismissed box
    // too.
    return box->exec() == QMessageBox::Yes;
}

void QtDialogs::inform(QWidget* owner, const QString& title, const QString& text) {
    // The temporary pointer lives to the end of the statement, so the box outlasts exec.
    build_message_box(owner, QMessageBox::Information, title, text, QMessageBox::Ok)->exec();
}

void QtDialogs::error(QWidget* owner, const QString& title, const QString& text) {
    build_message_box(owner, QMessageBox::Critical, title, text, QMessageBox::Ok)->exec();
}

}  // namespace nyra_test_gui::ui
