/*
 * Adapts the device library to the worker's manager, candidate and unit interfaces.
 * device_worker_setup gathers the listener, the host and the validator, and device_worker_ports
 * puts them into one shared constant setup that the ports keep alive. A candidate passes from
 * first_candidate to open, which yields either a unit or an error text together with the
 * candidate. The unit is then used up by run_tests.
 */
#include "device_ports.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "nyra/device/manager.hpp"
#include "orvik_logger/logger.hpp"
#include "orvik_monitor/configuration.hpp"

namespace nyra_test_gui {

namespace {

constexpr const char* kTarget = "nyra_test_gui::nyra_manager::device";

namespace nm = nyra_manager;

/// Everything a port keeps alive: the setup is shared by the manager, its candidates and the
/// units it opens, so the listener and the validation client outlive them all.
using SharedSetup = std::shared_ptr<const DeviceWorkerSetup>;

class DeviceCandidatePort final : public nm::Candidate {
  public:
    explicit DeviceCandidatePort(nyra::device::DeviceCandidate candidate)
        : candidate_(std::move(candidate)) {}

    nyra::device::UnitType plugged_in_type() const override { return candidate_.plugged_in_type(); }

    void set_progress_callback(nm::ProgressCallback callback) override {
        // Stored on the library's own candidate, so the callback travels with it through take()
        // into the manager's open and must be set before that.
        candidate_.progress = std::move(callback);
    }

    void set_wait_callback(nm::WaitCallback callback) override {
        candidate_.waits = std::move(callback);
    }

    // Callable only on an rvalue, because it empties the port, which must not be used afterwards.
    nyra::device::DeviceCandidate take() && { return std::move(candidate_); }

  private:
    nyra::device::DeviceCandidate candidate_;
};

class DeviceUnitPort final : public nm::Unit {
  public:
    DeviceUnitPort(nyra::device::NyraDevice device, SharedSetup setup)
        : device_(std::move(device)), setup_(std::move(setup)) {}

    // Valid only until run_tests has taken the unit, since an empty optional must not be
    // dereferenced; the same holds for test_list.
    nyra::device::DeviceInfo device_info() const override { return device_->device_info(); }

    std::vector<nyra::device::test::TestInfo> test_list(std::uint8_t selector) const override {
        std::vector<nyra::device::test::TestInfo> rows;
        std::uint8_t number = 0;
        for (const auto& kind : nyra::device::test::test_list(*device_, selector)) {
            auto info = nyra::device::test::test_info(kind);
            // Numbers follow the list order from zero, so three tests get 0, 1 and 2.
            info.number = number++;
            rows.push_back(std::move(info));
        }
        return rows;
    }

    void run_tests(std::uint8_t selector, nyra::device::test::TestEventCallback& callback) &&
        override {
        // A second run finds no unit and returns without calling the callback.
        if (!device_) return;
        // The runner takes the unit and closes it on return, also when the callback throws.
        auto device = std::move(*device_);
        // A moved-from optional still counts as filled; only the reset makes the check above work.
        device_.reset();
        nyra::device::test::run_tests(std::move(device), selector, callback, setup_->environment);
    }

  private:
    std::optional<nyra::device::NyraDevice> device_;
    // Keeps the validator alive, which the environment refers to by a plain pointer.
    SharedSetup setup_;
};

class DeviceManagerPort final : public nm::DeviceManager {
  public:
    explicit DeviceManagerPort(SharedSetup setup)
        : setup_(std::move(setup)), manager_(setup_->host, setup_->listener.get()) {}

    std::unique_ptr<nm::Candidate> first_candidate() override {
        auto candidate = manager_.first_candidate();
        if (!candidate) return nullptr;
        ORVIK_DEBUG(kTarget, "Candidate: {}", nyra::device::describe(*candidate));
        return std::make_unique<DeviceCandidatePort>(std::move(*candidate));
    }

    std::expected<std::unique_ptr<nm::Unit>, nm::OpenFailure> open(
        std::unique_ptr<nm::Candidate> candidate) override {
        // Candidates reach the worker only from this manager.
        auto& port = dynamic_cast<DeviceCandidatePort&>(*candidate);
        // This empties the wrapper, so the failure path below wraps the returned candidate in a
        // new one.
        auto opened = manager_.open(std::move(port).take());
        if (!opened) {
            auto failure = std::move(opened.error());
            ORVIK_DEBUG(kTarget, "Open failed: {}", nyra::device::debug(failure.error));
            return std::unexpected(nm::OpenFailure{
                nyra::device::to_string(failure.error),
                std::make_unique<DeviceCandidatePort>(std::move(failure.candidate))});
        }
        // The setup is copied, not moved, because this manager still needs it.
        return std::make_unique<DeviceUnitPort>(std::move(*opened), setup_);
    }

  private:
    // Must stay declared before manager_, which is built from it and holds a plain listener
    // pointer: members are destroyed in reverse order, so the setup goes last.
    SharedSetup setup_;
    nyra::device::DeviceManager manager_;
};

}  // namespace

DeviceWorkerSetup device_worker_setup(const Backends& backends,
                                      const nyra::settings::Settings& settings,
                                      orvik_core::Clock& clock) {
    DeviceWorkerSetup setup;
    setup.listener = std::make_shared<orvik_monitor::DisplayEventListener>(clock);
    follow_display_events(backends, *setup.listener);

    setup.host.display = backends.display;
    setup.host.hid = backends.hid;
    setup.host.usb_vendor_id = settings.usb_vendor_id;
    // backends.clock is not consulted here, so for a bench on virtual time the caller must pass
    // that clock as `clock`.
    setup.host.clock = &clock;
    // Without a display the configurator stays null, which apply_extend checks for.
    if (backends.display) {
        setup.host.configurator =
            std::make_shared<orvik_monitor::DisplayConfigurator>(backends.display, clock);
        setup.host.configurator->listen_to(*setup.listener);
    }

    if (settings.validation_base_url.empty()) {
        ORVIK_WARN(kTarget, "No device-validation service is configured; Verify Genuine will fail");
    } else {
        setup.validator = std::make_shared<nyra_genuine::quask::Client>(
            nyra_genuine::quask::Client::from_settings(settings));
    }
    // Null without a validation service. Moving the setup later leaves this pointer valid, because
    // the shared pointer moves and the client stays where it is.
    setup.environment.validator = setup.validator.get();
    setup.environment.firmware_folders = nyra::firmware::default_search_folders();
    return setup;
}

nyra_manager::WorkerPorts device_worker_ports(DeviceWorkerSetup setup,
                                              std::shared_ptr<nyra_manager::ReportSink> reports) {
    auto shared = std::make_shared<const DeviceWorkerSetup>(std::move(setup));
    nyra_manager::WorkerPorts ports;
    // Each call builds a new manager over the same setup.
    ports.make_device_manager = [shared]() -> std::unique_ptr<nm::DeviceManager> {
        return std::make_unique<DeviceManagerPort>(shared);
    };
    ports.apply_extend = [shared] {
        if (!shared->host.configurator) {
            ORVIK_DEBUG(kTarget, "No display configuration on this host; extend skipped");
            return;
        }
        // Asked without waiting for the change to be announced.
        shared->host.configurator->apply_extend(0);
    };
    ports.reports = std::move(reports);
    return ports;
}

}  // namespace nyra_test_gui
