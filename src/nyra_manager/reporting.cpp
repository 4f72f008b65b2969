/*
 * Builds test and error reports, puts them in the outbox before any upload, and works out what
 * became of them. Both kinds take the same path: builder, serialize, journal, upload. The journal
 * step yields a file name or the reason nothing was kept, and upload combines that with the
 * service's answer into a ReportOutcome. Reports left from earlier go out through
 * send_waiting_reports on a second thread, which shares the outbox and client with the sink the
 * worker uses, so an upload can find the outbox busy. make_report_sink settles once whether there
 * is a client; without one, unavailable_reason supplies the text for logs and outcomes.
 */
#include "nyra_manager/reporting.hpp"

#include <fmt/format.h>

#include "nyra/device/error.hpp"
#include "orvik_http/http.hpp"
#include "orvik_logger/logger.hpp"
#include "orvik_sysinfo/cached_profile.hpp"
#include "version.hpp"

namespace nyra_test_gui::nyra_manager::reporting {
namespace {

// The part both report kinds share: profile, clock, app and operator. Callers add the contents,
// and the test report its type. `service.profile` is dereferenced unchecked, so it must be set
// before a report is built.
orvik_report::ReportBuilder builder(const ReportService& service, const OperatorRecord& user) {
    orvik_report::ReportBuilder b(*service.profile, service.now);
    b.app(app_info()).user(user_info(user));
    return b;
}

}  // namespace

// Anything is_failure does not accept counts towards "OK", so an empty list gives "OK" too. With A
// passed and B and C failed, `failed` becomes "B, C, " and the result is "FAIL: B, C, ".
std::string result_summary(const std::vector<test_list::TestInfo>& rows) {
    std::string failed;
    for (const auto& row : rows)
        if (test_list::is_failure(row.status)) failed += row.name + ", ";
    return failed.empty() ? "OK" : "FAIL: " + failed;
}

std::vector<orvik_report::TestDetails> test_details(const std::vector<test_list::TestInfo>& rows) {
    std::vector<orvik_report::TestDetails> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // The number is the row's position, not an identifier: index 0 becomes test 1, so
        // reordering the rows renumbers the tests.
        out.push_back({static_cast<std::uint8_t>(i + 1),
                       std::string(test_list::status_word(row.status)), row.name, row.details,
                       row.duration.value_or(std::chrono::nanoseconds{0})});
    }
    return out;
}

std::string fw_version_text(const nyra::device::DeviceInfo& info) {
    // Empty when no image is running. The error text then takes the version's place in the report,
    // so a missing version does not stop the report from being built.
    const auto version = nyra::device::running_firmware(info);
    if (!version) {
        // A unit that runs no firmware image (a USB-C unit in its boot loader).
        return "Version error: " + nyra::device::to_string(nyra::device::DeviceAccessError::of(
                                       nyra::device::DeviceAccessError::Kind::CommunicationError));
    }
    return nyra::device::to_string(*version);
}

orvik_report::NyraReport nyra_report(const std::vector<test_list::TestInfo>& rows,
                                     const nyra::device::DeviceInfo& info,
                                     std::chrono::nanoseconds duration) {
    orvik_report::NyraReport report;
    report.duration = duration;
    report.nyra = {std::string(nyra::device::label(info.unit_type)), fw_version_text(info)};
    // Summary and details are derived from the same rows, so the names after "FAIL: " match
    // failing entries in `tests`.
    report.result_summary = result_summary(rows);
    report.tests = test_details(rows);
    return report;
}

orvik_report::AppInfo app_info() {
    return {std::nullopt, kAppName, kRelease};
}

orvik_report::UserInfo user_info(const OperatorRecord& user) {
    return {user.uuid, user.name, user.email};
}

namespace {

namespace outbox = orvik_reporting::outbox;

// A report in the journal: kept before its first upload, or not kept (`kept` says why).
struct Journaled {
    // The default is the failure case, so a Journaled made without touching an outbox already
    // carries a reason that lost_text can print.
    std::expected<outbox::Kept, std::string> kept = std::unexpected("there is no outbox");
};

// Never fails outright: an outbox error becomes text in `kept`, and upload then falls back to a
// direct send. `reason` is stored with the report as the explanation for its still being there.
Journaled journal(const ReportService& service, const orvik_report::Report& report,
                  std::string_view collapse_key, const std::string& body, std::string_view reason) {
    if (!service.outbox) return {};
    auto kept = service.outbox->keep(report.report_type, collapse_key, body, reason);
    if (!kept) return {std::unexpected(kept.error().text)};
    return {*kept};
}

// The text of a report that is lost: where it should have been kept and why it was not.
std::string lost_text(const ReportService& service, const std::string& why_not_kept,
                      const std::string& why_not_sent) {
    // The folder is named even though keeping failed, so the log shows which place could not be
    // used; "none" means there is no outbox at all.
    const auto folder = service.outbox ? service.outbox->folder().string() : std::string("none");
    return fmt::format("not delivered ({}) and not kept in the outbox {} ({})", why_not_sent,
                       folder, why_not_kept);
}

// Sends a body that is kept in the outbox (from there, with its identifier) or, when it could
// not be kept, once directly. Logs under `failed` what went wrong.
ReportOutcome upload(const ReportService& service, const Journaled& j, std::string body,
                     std::string_view failed, orvik_logger::Level level) {
    const auto log = [&](const std::string& why) {
        ORVIK_LOG(level, kLogTarget, "{}: {}", failed, why);
    };
    // Nothing is logged on this path, because the caller has already logged the unavailable
    // reason. A kept report waits for a later start; one that was not kept has no copy left and is
    // lost.
    if (!service.client) {
        if (j.kept) return {ReportFate::Waiting, service.unavailable_reason};
        return {ReportFate::Lost, lost_text(service, j.kept.error(), service.unavailable_reason)};
    }
    if (j.kept) {
        // The outbox sends its own stored copy, found by file name, so `body` goes unused on this
        // path.
        const auto attempt = service.outbox->send_kept(j.kept->file_name, *service.client);
        switch (attempt.fate) {
            case outbox::Fate::Delivered:
                return {ReportFate::Uploaded, {}};
            case outbox::Fate::Refused: {
                // Relies on a refusal always coming with an answer: `sent` must be present and
                // hold an error here.
                const auto why = orvik_report::debug(attempt.sent->error());
                log(why);
                return {ReportFate::Refused, why};
            }
            // Returns without logging, since nothing went wrong: the report is in the outbox and
            // whoever holds it now will get to it.
            case outbox::Fate::Busy:
                return {ReportFate::Waiting, "another sender has the outbox; it is sent next"};
            case outbox::Fate::Waiting:
                break;
        }
        // `sent` may be absent, when no request was made for this report, or hold a result. Only a
        // present result with an error has a text of its own; otherwise the wait is put down to
        // another sender.
        const auto why = attempt.sent && !*attempt.sent
                             ? orvik_report::debug(attempt.sent->error())
                             : std::string("it is being sent by another sender");
        log(why);
        return {ReportFate::Waiting, why};
    }
    // Not kept: one try, under an identifier of its own so the service can still drop a repeat.
    const auto sent =
        service.client->send_json(std::move(body), {.idempotency_key = outbox::new_report_id()});
    if (sent) return {ReportFate::Uploaded, {}};
    const auto why = orvik_report::debug(sent.error());
    log(why);
    // Reading `kept.error()` is valid because the kept case has returned above. The text joins
    // both reasons: why it was not stored and why it was not sent.
    return {ReportFate::Lost, lost_text(service, j.kept.error(), why)};
}

}  // namespace

ReportOutcome send_test_report(const ReportService& service,
                               const std::vector<test_list::TestInfo>& rows,
                               const nyra::device::DeviceInfo& info, const OperatorRecord& user,
                               std::chrono::nanoseconds duration) {
    auto contents = nyra_report(rows, info, duration);
    ORVIK_TRACE(kLogTarget, "Sending report...");
    auto b = builder(service, user);
    b.report_type(orvik_report::kNyraReportType).contents(std::move(contents));
    const auto report = b.build();
    if (!report) {
        const auto why = orvik_report::debug(report.error());
        ORVIK_WARN(kLogTarget, "Failed to send report: {}", why);
        // Returns before the journal and before on_test_report, as there is no complete report to
        // store or pass on.
        return {ReportFate::NotBuilt, why};
    }
    ORVIK_DEBUG(kLogTarget, "Report: {}", orvik_report::debug(*report));
    auto body = orvik_report::serialize(*report);
    if (!body) {
        const auto why = orvik_report::debug(body.error());
        ORVIK_WARN(kLogTarget, "Failed to send report: {}", why);
        return {ReportFate::NotBuilt, why};
    }
    // Must come before upload: a process that ends during the upload then still has the stored
    // copy. It also has to read `body` before the text is moved away below. The stored reason says
    // either that sending has not happened yet or why it cannot.
    const auto j = journal(service, *report, {}, *body,
                           service.client ? outbox::kNotYetSent : service.unavailable_reason);
    if (!service.client)
        ORVIK_WARN(kLogTarget, "Failed to send report: {}", service.unavailable_reason);
    auto outcome =
        upload(service, j, std::move(*body), "Failed to send report", orvik_logger::Level::Warn);
    if (outcome.fate == ReportFate::Uploaded) ORVIK_INFO(kLogTarget, "Report uploaded");
    if (outcome.fate == ReportFate::Lost)
        ORVIK_ERROR(kLogTarget, "The test report is lost: {}", outcome.detail);
    // Called for waiting, refused and lost reports as well as uploaded ones, and before this
    // function returns, so a slow hook holds up the sending thread.
    if (service.on_test_report) service.on_test_report(*report, outcome);
    return outcome;
}

void send_error_report(const ReportService& service, const OperatorRecord& user,
                       const std::string& message) {
    // Error reports repeat every poll period while a unit stays unopenable: without a service
    // there is no point in reading the system profile each time, only in counting the repeat.
    if (!service.client) {
        // Logged on each call, even when the repeat check below then ends the work.
        ORVIK_ERROR(kLogTarget, "Failed to upload error report: {}", service.unavailable_reason);
        // The lookup uses the sysinfo type and the message, while the journal call below files
        // under the built report's type with the same message as key. The two must agree, or
        // repeats would not be recognised and the profile would be read again each time.
        if (!service.outbox || service.outbox->repeat(orvik_report::kSysinfoReportType, message,
                                                      service.unavailable_reason))
            return;
    }
    auto b = builder(service, user);
    b.contents(orvik_report::NyraError{message});
    const auto report = b.build();
    if (!report) {
        ORVIK_ERROR(kLogTarget, "Failed to upload error report: {}",
                    orvik_report::debug(report.error()));
        return;
    }
    auto body = orvik_report::serialize(*report);
    // A report without JSON text can never be posted.
    if (!body) {
        ORVIK_ERROR(kLogTarget, "Failed to upload error report: {}",
                    orvik_report::debug(body.error()));
        return;
    }
    // The message is the collapse key: two failures with identical text share one file, while a
    // text that differs in any detail gets its own.
    const auto j = journal(service, *report, message, *body,
                           service.client ? outbox::kNotYetSent : service.unavailable_reason);
    // Ends here rather than in upload, since the reason was logged at the top; only a report that
    // could not be kept needs another line.
    if (!service.client) {
        if (!j.kept)
            ORVIK_ERROR(kLogTarget, "The error report is lost: {}",
                        lost_text(service, j.kept.error(), service.unavailable_reason));
        return;
    }
    const auto outcome = upload(service, j, std::move(*body), "Failed to upload error report",
                                orvik_logger::Level::Error);
    if (outcome.fate == ReportFate::Uploaded) ORVIK_INFO(kLogTarget, "Error report sent");
    if (outcome.fate == ReportFate::Lost)
        ORVIK_ERROR(kLogTarget, "The error report is lost: {}", outcome.detail);
}

std::filesystem::path outbox_folder(const std::filesystem::path& local_app_data) {
    return local_app_data / "Marovane" / "outbox";
}

orvik_reporting::outbox::Outbox::SendSummary send_waiting_reports(const ReportService& service,
                                                                  std::stop_token stop) {
    // An all-default summary, the same as for an outbox with nothing to do.
    if (!service.outbox) return {};
    if (!service.client) {
        // Listing sets unreadable files aside, so the count the window shows is of reports.
        const auto waiting = service.outbox->list().entries.size();
        if (waiting > 0)
            ORVIK_WARN(kLogTarget, "{} report{} wait in the outbox: {}", waiting,
                       waiting == 1 ? "" : "s", service.unavailable_reason);
        // Only the waiting count is filled in, because nothing was attempted; the other fields
        // keep their defaults.
        orvik_reporting::outbox::Outbox::SendSummary summary;
        summary.waiting = waiting;
        return summary;
    }
    auto summary = service.outbox->send_waiting(*service.client, std::move(stop));
    // Refused reports are counted apart from waiting ones and reported as errors, with their
    // folder, since they were moved out of the queue.
    if (summary.refused_waiting > 0)
        ORVIK_ERROR(kLogTarget, "{} report{} refused by the service wait in {}",
                    summary.refused_waiting, summary.refused_waiting == 1 ? "" : "s",
                    (service.outbox->folder() / orvik_reporting::outbox::kRefusedFolder).string());
    if (summary.waiting > 0)
        ORVIK_WARN(kLogTarget, "{} report{} still wait in the outbox", summary.waiting,
                   summary.waiting == 1 ? "" : "s");
    return summary;
}

// The thread holds its own share of the sink, so the service outlives the caller's pointer. The
// caller must keep the returned jthread: dropping it at once requests stop and joins straight
// away.
std::jthread start_sending_waiting_reports(std::shared_ptr<ServiceReportSink> reports) {
    return std::jthread([reports = std::move(reports)](std::stop_token stop) {
        send_waiting_reports(reports->service(), std::move(stop));
    });
}

ReportOutcome ServiceReportSink::send_test_report(const std::vector<test_list::TestInfo>& rows,
                                                  const nyra::device::DeviceInfo& info,
                                                  const OperatorRecord& user,
                                                  std::chrono::nanoseconds duration) {
    // The qualification is needed: inside the class the plain name finds this member and hides the
    // free function.
    return reporting::send_test_report(service_, rows, info, user, duration);
}

void ServiceReportSink::send_error_report(const OperatorRecord& user, const std::string& message) {
    reporting::send_error_report(service_, user, message);
}

std::shared_ptr<ServiceReportSink> make_report_sink(
    const nyra::settings::Settings& settings,
    std::shared_ptr<orvik_monitor::DisplayBackend> display,
    std::shared_ptr<orvik_reporting::outbox::Outbox> outbox) {
    // `now` stays unset, so report dates come from the system clock, and on_test_report is left
    // for the owner to set on the finished sink.
    ReportService service;
    service.outbox = std::move(outbox);
    // Error reports repeat every poll period: the machine profile (with its DDC/CI probes) is
    // kept and collected again only when the displays change or after a minute.
    service.profile = std::make_shared<orvik_sysinfo::CachedSystemProfile>(
        orvik_sysinfo::platform_system_profile(display), orvik_sysinfo::display_signature(display),
        orvik_core::steady_clock());
    // An unprovisioned station sends nothing: a request without a function key can only be
    // refused, and would go out to whatever the base URL names.
    if (settings.report_base_url.empty()) {
        service.unavailable_reason =
            "the report service is not configured (report_base_url is empty)";
    } else if (settings.report_function_key.empty()) {
        service.unavailable_reason =
            "the report service is not configured (report_function_key is empty)";
    } else {
        auto http = std::make_shared<orvik_http::SystemHttpPost>(
            orvik_http::SystemHttpPost::Timeouts{kConnectTimeout, kTotalTimeout});
        service.client.emplace(settings.report_base_url, settings.report_function_key,
                               std::move(http));
    }
    return std::make_shared<ServiceReportSink>(std::move(service));
}

}  // namespace nyra_test_gui::nyra_manager::reporting
