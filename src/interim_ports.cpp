/*
 * Builds worker ports that involve no hardware: the device manager yields no candidate and fails
 * an open, and the extend request writes a debug line.
 */
#include "interim_ports.hpp"

#include "orvik_logger/logger.hpp"

namespace nyra_test_gui {
namespace {
constexpr const char* kTarget = "nyra_test_gui::nyra_manager::device";

class NoUnitDeviceManager final : public nyra_manager::DeviceManager {
  public:
    NoUnitDeviceManager() {
        ORVIK_WARN(kTarget,
                   "Device discovery is not available in this build; no unit will be found");
    }
    std::unique_ptr<nyra_manager::Candidate> first_candidate() override { return nullptr; }
    std::expected<std::unique_ptr<nyra_manager::Unit>, nyra_manager::OpenFailure> open(
        std::unique_ptr<nyra_manager::Candidate> candidate) override {
        // The candidate travels back inside the failure, so the caller owns it again, as the
        // port's contract asks.
        return std::unexpected(
            nyra_manager::OpenFailure{"Device initialization error", std::move(candidate)});
    }
};
}  // namespace

nyra_manager::WorkerPorts interim_worker_ports(std::shared_ptr<nyra_manager::ReportSink> reports) {
    nyra_manager::WorkerPorts ports;
    // The manager is made when the worker calls this, so its warning is logged then and not while
    // the ports are assembled.
    ports.make_device_manager = [] { return std::make_unique<NoUnitDeviceManager>(); };
    ports.apply_extend = [] {
        ORVIK_DEBUG(kTarget,
                    "Display configuration is not available in this build; extend skipped");
    };
    ports.reports = std::move(reports);
    return ports;
}

}  // namespace nyra_test_gui
