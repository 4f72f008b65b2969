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
        return std::unexpected(
            nyra_manager::OpenFailure{"Device initialization error", std::move(candidate)});
    }
};

class UnavailableReportSink final : public nyra_manager::ReportSink {
  public:
    void send_test_report(const std::vector<test_list::TestInfo>&, const nyra::device::DeviceInfo&,
                          const nyra_manager::UserRecord&, std::chrono::nanoseconds) override {
        ORVIK_WARN("nyra_test_gui::nyra_manager::reporting",
                   "Failed to send report: the report client is not available in this build");
    }
    void send_error_report(const nyra_manager::UserRecord&, const std::string&) override {
        ORVIK_ERROR(
            "nyra_test_gui::nyra_manager::reporting",
            "Failed to upload error report: the report client is not available in this build");
    }
};
}  // namespace

nyra_manager::WorkerPorts interim_worker_ports() {
    nyra_manager::WorkerPorts ports;
    ports.make_device_manager = [] { return std::make_unique<NoUnitDeviceManager>(); };
    ports.apply_extend = [] {
        ORVIK_DEBUG(kTarget,
                    "Display configuration is not available in this build; extend skipped");
    };
    ports.reports = std::make_shared<UnavailableReportSink>();
    return ports;
}

}  // namespace nyra_test_gui
