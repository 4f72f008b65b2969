/*
 * Builds real main windows for tests around a worker that finds no unit, message boxes that return
 * at once and a virtual clock. The fixture's constructor makes sure the application exists, then
 * fills the context with pointers and callbacks into the fixture itself, so the fixture has to
 * stay where it was built. Opening a window replaces the previous one and waits until it is
 * exposed. The test then drives it and reads what the dialogs, the restart counter and the
 * crash-user list recorded.
 */
#include "support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QApplication>
#include <QFrame>
#include <QTest>

#include "orvik_core/file.hpp"
#include "resources/nyra_resources.hpp"
#include "ui/application.hpp"

namespace nyra_test_gui::ui::testing {

namespace {

class NoUnits final : public nyra_manager::DeviceManager {
  public:
    std::unique_ptr<nyra_manager::Candidate> first_candidate() override { return nullptr; }
    std::expected<std::unique_ptr<nyra_manager::Unit>, nyra_manager::OpenFailure> open(
        std::unique_ptr<nyra_manager::Candidate> candidate) override {
        // The candidate travels back inside the failure, so its ownership returns to the caller.
        return std::unexpected(nyra_manager::OpenFailure{"no unit", std::move(candidate)});
    }
};

class NoReports final : public nyra_manager::ReportSink {
  public:
    nyra_manager::ReportOutcome send_test_report(const std::vector<test_list::TestInfo>&,
                                                 const nyra::device::DeviceInfo&,
                                                 const OperatorRecord&,
                                                 std::chrono::nanoseconds) override {
        return {nyra_manager::ReportFate::Uploaded, {}};
    }
    void send_error_report(const OperatorRecord&, const std::string&) override {}
};

}  // namespace

void ensure_app() {
    if (QCoreApplication::instance() == nullptr) {
        // Qt picks its platform plugin while the application is constructed, so the variable has
        // to be set first. A value set outside wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Lives until the process ends and is never destroyed: at static destruction time
        // Qt's own globals may already be gone.
        make_application().release();
        nyra_init_resources();
    }
}

bool RecordingDialogs::ask(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                           const QString& text) {
    record({Kind::Ask, owner, icon, title, text});
    // Read after record(), so an `inside_box` hook can still change the reply to the box it runs
    // in.
    return answer;
}

void RecordingDialogs::inform(QWidget* owner, const QString& title, const QString& text) {
    record({Kind::Inform, owner, QMessageBox::Information, title, text});
}

void RecordingDialogs::error(QWidget* owner, const QString& title, const QString& text) {
    record({Kind::Error, owner, QMessageBox::Critical, title, text});
}

void RecordingDialogs::record(Call call) {
    // Stored before the hook runs: the hook finds its own box at the back of `calls`, and a box it
    // opens in turn lands behind it.
    calls.push_back(std::move(call));
    if (inside_box) inside_box();
}

ScratchDir::ScratchDir() : folder_("nyra-ui-test") {
    if (folder_.path().empty()) throw std::runtime_error("no temporary folder could be made");
}

std::string read_file(const std::filesystem::path& file) {
    return orvik_core::read_whole_file(file, orvik_core::kMiB).value_or("");
}

nyra_manager::WorkerPorts never_finds_a_unit() {
    nyra_manager::WorkerPorts ports;
    ports.make_device_manager = [] { return std::make_unique<NoUnits>(); };
    ports.apply_extend = [] {};
    ports.reports = std::make_shared<NoReports>();
    return ports;
}

WindowFixture::WindowFixture() : saved_file_(scratch.path() / "data" / "integrity.json") {
    ensure_app();
    context.clock = &clock;
    context.worker_ports = never_finds_a_unit();
    context.saved_state_file = saved_file_;
    context.set_crash_user = [this](const OperatorRecord& user) { crash_users.push_back(user); };
}

WindowFixture::~WindowFixture() {
    // The window goes first, while the dialogs, clock and counter it can reach are still alive.
    window_.reset();
}

MainWindow& WindowFixture::open(AppState state) {
    // The new window is built before the assignment destroys the old one; references from an
    // earlier open() dangle from then on.
    window_ =
        std::make_unique<MainWindow>(std::move(state), context, dialogs, [this] { ++restarts; });
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) throw std::runtime_error("not exposed");
    return *window_;
}

MainWindow& WindowFixture::open_active(AppState state) {
    open(std::move(state));
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get())) throw std::runtime_error("not active");
    return *window_;
}

std::vector<Screen> visible_screens(MainWindow& window) {
    std::vector<Screen> visible;
    // The result keeps this order, so an expected vector has to list its screens the same way.
    for (Screen screen : {Screen::Login, Screen::Waiting, Screen::CommError, Screen::Progress}) {
        if (window.frame_for(screen)->isVisible()) visible.push_back(screen);
    }
    return visible;
}

}  // namespace nyra_test_gui::ui::testing
