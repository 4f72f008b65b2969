#include "ui/message_box.hpp"

#include <memory>

#include "ui/application.hpp"
#include "ui/dialogs.hpp"

namespace nyra_test_gui::ui {

void show_missing_resources_box() {
    std::unique_ptr<NyraApplication> app;
    if (QCoreApplication::instance() == nullptr) app = make_application();
    QtDialogs().error(nullptr, QStringLiteral("Error"),
                      QStringLiteral("The \"resources\" folder was not found next to the "
                                     "executable."));
}

}  // namespace nyra_test_gui::ui
