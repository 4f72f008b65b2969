#include "ui/message_box.hpp"

#include <memory>

#include "ui/application.hpp"
#include "ui/dialogs.hpp"
#include "ui/quit_on_signal.hpp"

namespace nyra_test_gui::ui {

void show_missing_resources_box() {
    std::unique_ptr<NyraApplication> app;
    if (QCoreApplication::instance() == nullptr) app = make_application();
    // Ctrl-C closes the box and ends the tool as OK would.
    quit_message_loop_on_signals(QCoreApplication::instance());
    QtDialogs().error(nullptr, QStringLiteral("Error"),
                      QStringLiteral("The \"resources\" folder was not found next to the "
                                     "executable."));
}

}  // namespace nyra_test_gui::ui
