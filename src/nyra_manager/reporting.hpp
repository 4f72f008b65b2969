#pragma once
// Turns a finished run, or a unit that could not be opened, into a report for the report
// service and uploads it. Runs on the device worker's thread and blocks it while the system
// profile is read and the service answers. A report that cannot be built or sent is logged and
// dropped; nothing here ever stops the worker.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nyra/device/info.hpp"
#include "nyra_manager/device_port.hpp"
#include "nyra_manager/messages.hpp"
#include "nyra_settings/settings.hpp"
#include "orvik_monitor/backend.hpp"
#include "orvik_reporting/orvik_report.hpp"
#include "orvik_reporting/outbox.hpp"
#include "orvik_sysinfo/system_profile.hpp"
#include "test_list.hpp"

namespace nyra_test_gui::nyra_manager::reporting {

namespace orvik_report = orvik_reporting::orvik_report;

/// Log target of every line written here.
inline constexpr std::string_view kLogTarget = "nyra_test_gui::nyra_manager::reporting";

/// "OK" when no row failed, otherwise "FAIL: " and "<name>, " for every failed row in order
/// (the text ends with a comma and a blank).
std::string result_summary(const std::vector<test_list::TestInfo>& rows);

/// One TestDetails per row, numbered from 1; the status word as result; a row without a
/// duration has a zero one.
std::vector<orvik_report::TestDetails> test_details(const std::vector<test_list::TestInfo>& rows);

/// The running image's version in display form, or "Version error: " and the error's text.
/// USB-C units run fw_version[0] in Image1 and fw_version[1] in Image2 and have no usable
/// version otherwise; other units run fw_version[1] in Image2 and fw_version[0] otherwise.
std::string fw_version_text(const nyra::device::DeviceInfo& info);

/// The "Nyra" contents of a test report.
orvik_report::NyraReport nyra_report(const std::vector<test_list::TestInfo>& rows,
                                     const nyra::device::DeviceInfo& info,
                                     std::chrono::nanoseconds duration);

/// No prefix, "Nyra Integrity", the release.
orvik_report::AppInfo app_info();
/// The operator's uuid, name and email.
orvik_report::UserInfo user_info(const OperatorRecord& user);

/// Where reports go.
struct ReportService {
    /// Read by every report that is built.
    std::shared_ptr<orvik_sysinfo::SystemProfile> profile;
    /// Absent when the service is not configured; `unavailable_reason` then says why.
    std::optional<orvik_report::ReportClient> client;
    std::string unavailable_reason;
    /// Stamps report_date; the system clock when empty.
    orvik_report::ReportBuilder::Now now;
    /// The journal every report passes through: kept there before it is sent, removed once
    /// the service accepted it. Null: reports are sent once and dropped when that fails.
    std::shared_ptr<orvik_reporting::outbox::Outbox> outbox;
    /// Told about every test report that was built and what became of it (`nyra-tool run`
    /// prints the record). Runs on the sending thread.
    std::function<void(const orvik_report::Report& report, const ReportOutcome& outcome)>
        on_test_report;
};

/// The outbox folder in the local application-data folder, beside the firmware cache.
std::filesystem::path outbox_folder(const std::filesystem::path& local_app_data);

/// Builds the test report (type "nyra"), keeps it in the outbox and uploads it from there with
/// its identifier. Logs "Sending report..." (trace), "Report: <debug form>" (debug), then
/// "Report uploaded" (info) or "Failed to send report: <error debug form or reason>"
/// (warning). A report neither delivered nor kept is lost: logged at error level with the
/// folder and the reason, and said so in the outcome.
ReportOutcome send_test_report(const ReportService& service,
                               const std::vector<test_list::TestInfo>& rows,
                               const nyra::device::DeviceInfo& info, const OperatorRecord& user,
                               std::chrono::nanoseconds duration);

/// Builds an error report (type "sysinfo", contents NyraError with `message`) and uploads it.
/// Logs "Error report sent" (info) or "Failed to upload error report: <error debug form or
/// reason>" (error) and keeps it in the outbox, where repeats of the same message collapse into
/// one file. Without a configured service the report is built only when the outbox holds no
/// report with this message yet (so a unit that fails every poll period does not read the
/// system profile each time), and not at all without an outbox.
void send_error_report(const ReportService& service, const OperatorRecord& user,
                       const std::string& message);

/// Sends the reports waiting in the outbox, oldest first, until the service is down or `stop`
/// is requested (refused ones move aside); logs what is left. Does nothing without an outbox or a
/// configured service (then logs how many wait). Blocks on the service; meant for a thread of its
/// own.
orvik_reporting::outbox::Outbox::SendSummary send_waiting_reports(const ReportService& service,
                                                                  std::stop_token stop = {});

/// The worker's report sink over a ReportService.
class ServiceReportSink final : public ReportSink {
  public:
    explicit ServiceReportSink(ReportService service) : service_(std::move(service)) {}
    const ReportService& service() const { return service_; }
    /// Sets ReportService::on_test_report; call before the sink is shared with a worker.
    void on_test_report(
        std::function<void(const orvik_report::Report&, const ReportOutcome&)> hook) {
        service_.on_test_report = std::move(hook);
    }
    ReportOutcome send_test_report(const std::vector<test_list::TestInfo>& rows,
                                   const nyra::device::DeviceInfo& info, const OperatorRecord& user,
                                   std::chrono::nanoseconds duration) override;
    void send_error_report(const OperatorRecord& user, const std::string& message) override;

  private:
    ReportService service_;
};

/// The window's start-up sending: send_waiting_reports over `reports`' service on a thread of
/// its own, beside the worker and off the UI thread. Stopping the thread (request_stop and join,
/// or its destructor) abandons the upload under way within about a second instead of waiting
/// for the service or the upload's time-out; that report stays in the outbox for the next
/// start.
std::jthread start_sending_waiting_reports(std::shared_ptr<ServiceReportSink> reports);

/// Connect time-out and total time-out of an upload.
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kTotalTimeout{30};

/// The production sink: the platform's system profile (kept between reports while the displays
/// stay the same, for up to a minute), with the monitors of `display` (the
/// run's display backend: the host's, or the emulated bench's virtual host), and, when
/// report_base_url and report_function_key are both set, a client for them (libcurl, system
/// trust store, kConnectTimeout and kTotalTimeout). Without either every report is logged as
/// not sent, with the reason, and no request is made. Reports that are not uploaded go to
/// `outbox` (none: dropped).
std::shared_ptr<ServiceReportSink> make_report_sink(
    const nyra::settings::Settings& settings,
    std::shared_ptr<orvik_monitor::DisplayBackend> display,
    std::shared_ptr<orvik_reporting::outbox::Outbox> outbox = nullptr);

}  // namespace nyra_test_gui::nyra_manager::reporting
