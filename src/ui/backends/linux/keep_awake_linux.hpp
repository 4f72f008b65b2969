#pragma once
// The keep-awake request on Linux: a logind inhibitor lock ("sleep:idle", mode "block") on the
// system bus, held as long as its file descriptor stays open, and the desktop's screen-saver
// inhibition on the session bus (Inhibit, then UnInhibit with its cookie on release), which
// keeps the display on. A missing bus or service is not an error: that part then holds nothing.

#include <optional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include "ui/keep_awake.hpp"

namespace nyra_test_gui::ui {

class DbusKeepAwakeRequest final : public KeepAwakeRequest {
  public:
    /// Uses the given connections (the tool gives the system and session buses; tests give
    /// private buses).
    DbusKeepAwakeRequest(QDBusConnection system_bus, QDBusConnection session_bus);

    /// Blocks for at most a few seconds per bus.
    void take() override;
    void release() override;

  private:
    void inhibit_logind();
    void inhibit_screensaver();

    QDBusConnection system_bus_;
    QDBusConnection session_bus_;
    std::optional<QDBusUnixFileDescriptor> logind_lock_;
    std::optional<quint32> screensaver_cookie_;
};

}  // namespace nyra_test_gui::ui
