#pragma once
// Shared pieces of the window tests: the offscreen application, message boxes that answer
// themselves, a scratch folder and an AppContext whose worker never finds a unit.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>

#include <nyra_test_support/loopback.hpp>

#include "app_context.hpp"
#include "orvik_core/clock.hpp"
#include "state.hpp"
#include "ui/dialogs.hpp"
#include "ui/main_window.hpp"

namespace nyra_test_gui::ui::testing {

/// Creates the offscreen QApplication once per test process and registers the artwork.
void ensure_app();

/// Records every box and answers questions with `answer`. `inside_box` runs inside each box,
/// the way a modal box's nested event loop would deliver timer ticks.
class RecordingDialogs final : public Dialogs {
  public:
    enum class Kind { Ask, Inform, Error };
    struct Call {
        Kind kind;
        QWidget* owner;
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    bool ask(QWidget* owner, QMessageBox::Icon icon, const QString& title,
             const QString& text) override;
    void inform(QWidget* owner, const QString& title, const QString& text) override;
    void error(QWidget* owner, const QString& title, const QString& text) override;

    std::vector<Call> calls;
    bool answer = false;
    std::function<void()> inside_box;

  private:
    void record(Call call);
};

/// A folder removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir();
    const std::filesystem::path& path() const { return folder_.path(); }

  private:
    nyra_test_support::TempFolder folder_;
};

/// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

/// Worker ports whose device manager never finds a unit and whose reports go nowhere.
nyra_manager::WorkerPorts never_finds_a_unit();

/// A window under test with its context, virtual clock, dialogs and scratch folder. The
/// restart action only counts.
class WindowFixture {
  public:
    WindowFixture();
    ~WindowFixture();

    /// Builds and shows the window for `state` (the first show picks the screen).
    MainWindow& open(AppState state);
    /// Builds, shows and activates the window, so that keyboard focus works.
    MainWindow& open_active(AppState state);

    MainWindow& window() { return *window_; }
    const std::filesystem::path& saved_file() const { return saved_file_; }

    ScratchDir scratch;
    orvik_core::VirtualClock clock;
    AppContext context;
    RecordingDialogs dialogs;
    int restarts = 0;
    std::vector<OperatorRecord> crash_users;

  private:
    std::filesystem::path saved_file_;
    std::unique_ptr<MainWindow> window_;
};

/// The frames of the window that are visible, by screen number.
std::vector<Screen> visible_screens(MainWindow& window);

}  // namespace nyra_test_gui::ui::testing
