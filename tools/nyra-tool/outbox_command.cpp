// nyra-tool outbox list|send: the reports the window (or `nyra-tool run`) could not upload,
// waiting in the outbox of the local application-data folder, and sending them to the report
// service of the station's settings.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "console.hpp"
#include "nyra_manager/reporting.hpp"
#include "nyra_settings/settings.hpp"
#include "orvik_core/known_folders.hpp"
#include "orvik_reporting/outbox.hpp"

namespace nyra_tool {
namespace {

namespace outbox = orvik_reporting::outbox;
namespace orvik_report = orvik_reporting::orvik_report;
namespace reporting = nyra_test_gui::nyra_manager::reporting;

// Names a report for the listing and for the lines of a send. Any kind other than the test
// report's type is called an error report. An entry with 3 repeats gets ", 3 times until" and its
// last date, while a count of 0 or 1 adds nothing.
std::string what(const outbox::Entry& e) {
    std::string text =
        fmt::format("{} report of {}", e.kind == orvik_report::kNyraReportType ? "test" : "error",
                    orvik_report::format_report_date(e.created));
    if (e.repeats > 1)
        text +=
            fmt::format(", {} times until {}", e.repeats, orvik_report::format_report_date(e.last));
    return text;
}

// Tells where each unreadable file is now: in the corrupt folder if it was moved, otherwise at its
// old path. It goes to standard error, so the report on standard output keeps to the readable
// entries.
void print_set_aside(const std::vector<outbox::SetAside>& set_aside, const outbox::Outbox& box) {
    for (const auto& s : set_aside) {
        if (s.moved)
            fmt::print(stderr, "nyra-tool: {} is unreadable ({}); moved to {}\n", s.file_name,
                       s.reason, (box.folder() / outbox::kCorruptFolder / s.file_name).string());
        else
            fmt::print(stderr, "nyra-tool: {} is unreadable ({}); it stays where it is\n",
                       (box.folder() / s.file_name).string(), s.reason);
    }
}

// Reports the limits dropped: the record of those runs is gone, so it is always said.
bool print_dropped(const outbox::Dropped& d) {
    // The result says whether anything was dropped. `send` turns it into a failing exit code,
    // `list` ignores it.
    if (d.test_reports == 0 && d.error_reports == 0) return false;
    fmt::print(stderr,
               "nyra-tool: the outbox was full and dropped {} test report{} and {} error "
               "report{} (last at {}); 'nyra-tool outbox forget-dropped' clears this count\n",
               d.test_reports, d.test_reports == 1 ? "" : "s", d.error_reports,
               d.error_reports == 1 ? "" : "s",
               d.last ? orvik_report::format_report_date(*d.last) : std::string("unknown"));
    return true;
}

// Reports the state of the outbox and succeeds whatever it finds: waiting, refused, dropped or
// unreadable reports do not change the exit code, unlike in `send`.
int list(outbox::Outbox& box) {
    const auto listing = box.list();
    print_set_aside(listing.set_aside, box);
    fmt::print("Outbox: {}\n", box.folder().string());
    for (const auto& e : listing.entries)
        fmt::print("{}  {}, {} bytes, id {}\n    last failure: {}\n", e.file_name, what(e),
                   e.size_bytes, e.id, e.reason);
    for (const auto& e : listing.refused)
        fmt::print("{}/{}  {}, {} bytes, id {}\n    refused with status {}: {}\n",
                   outbox::kRefusedFolder, e.file_name, what(e), e.size_bytes, e.id,
                   e.refused_status, e.refused_answer);
    fmt::print("{} report{} waiting, {} refused\n", listing.entries.size(),
               listing.entries.size() == 1 ? "" : "s", listing.refused.size());
    print_dropped(listing.dropped);
    return kExitOk;
}

// Loads the settings, makes the sink that holds the service's client, then lets the outbox send
// through it and print a line per report. Success means that nothing is left over, not merely that
// the sending worked.
int send(outbox::Outbox& box, bool retry_refused) {
    const auto settings = nyra::settings::load_settings(
        nyra::settings::settings_file(orvik_core::known_folders().roaming_app_data),
        nyra::settings::process_environment());
    if (!settings)
        return failure(fmt::format("the service settings cannot be read: {}",
                                   nyra::settings::to_string(settings.error())));
    const auto sink = reporting::make_report_sink(*settings, nullptr);
    // A reference into the sink, which therefore has to live until send_waiting has returned.
    const auto& service = sink->service();
    if (!service.client) {
        const auto listing = box.list();
        print_set_aside(listing.set_aside, box);
        const auto waiting = listing.entries.size();
        fmt::print(stderr, "nyra-tool: nothing sent, {}; {} report{} waiting\n",
                   service.unavailable_reason, waiting, waiting == 1 ? "" : "s");
        // Called on its own line, not inside the condition below: with two reports waiting, the &&
        // would stop at its first test and the notice about dropped reports would not be printed.
        const bool dropped = print_dropped(listing.dropped);
        return waiting == 0 && listing.refused.empty() && !dropped ? kExitOk : kExitFailed;
    }
    // The callback tells three outcomes apart: delivered, refused by the service, and failed in
    // another way. Only a refusal is announced as moved to the refused folder, and `retry_refused`
    // decides whether reports already refused are tried again.
    const auto summary = box.send_waiting(
        *service.client, {},
        [](const outbox::Entry& e,
           const std::expected<orvik_report::Delivery, orvik_report::ReportError>& sent) {
            if (sent)
                fmt::print("sent {} ({}): status {}\n", e.file_name, what(e), sent->status);
            else if (outbox::Outbox::is_refusal(sent.error()))
                fmt::print("refused {} ({}): {}; moved to {}/\n", e.file_name, what(e),
                           orvik_report::to_string(sent.error()), outbox::kRefusedFolder);
            else
                fmt::print("not sent {} ({}): {}\n", e.file_name, what(e),
                           orvik_report::to_string(sent.error()));
        },
        {.retry_refused = retry_refused});
    print_set_aside(summary.set_aside, box);
    if (summary.not_started)
        fmt::print(stderr, "nyra-tool: nothing sent: {}\n", *summary.not_started);
    fmt::print("{} sent, {} waiting, {} refused\n", summary.delivered, summary.waiting,
               summary.refused_waiting);
    if (summary.refused_waiting > 0)
        fmt::print(stderr,
                   "nyra-tool: the service refused {} report{}; see 'nyra-tool outbox list', "
                   "then 'nyra-tool outbox send --retry-refused'\n",
                   summary.refused_waiting, summary.refused_waiting == 1 ? "" : "s");
    const bool dropped = print_dropped(summary.dropped);
    // One leftover is enough to fail: 3 sent and 1 waiting exits with kExitFailed. A run that did
    // not start is tested separately, as its counts alone need not show it.
    return summary.waiting == 0 && summary.refused_waiting == 0 && summary.failed == 0 &&
                   !summary.not_started && !dropped
               ? kExitOk
               : kExitFailed;
}

}  // namespace

int outbox_command(Args args) {
    // The one accepted form with two arguments. The size is tested first here and below, so
    // args[0] is not read when there are no arguments.
    const bool retry_refused =
        args.size() == 2 && args[0] == "send" && args[1] == "--retry-refused";
    if (!(args.size() == 1 &&
          (args[0] == "list" || args[0] == "send" || args[0] == "forget-dropped")) &&
        !retry_refused)
        return usage_error(args.empty()
                               ? std::string("outbox needs a command: list, send or forget-dropped")
                               : std::string("outbox: unknown arguments; use 'outbox list', "
                                             "'outbox send [--retry-refused]' or 'outbox "
                                             "forget-dropped'"));
    const auto folders = orvik_core::known_folders();
    // Has to precede the outbox, whose folder is derived from this one.
    if (folders.local_app_data.empty())
        return failure("the local application-data folder is unknown (set HOME or XDG_DATA_HOME)");
    outbox::Outbox box(reporting::outbox_folder(folders.local_app_data));
    // Clears the count alone. Until it is cleared, a nonzero count makes `send` fail even when
    // every waiting report went through.
    if (args[0] == "forget-dropped") {
        box.forget_dropped();
        fmt::print("The count of dropped reports is cleared\n");
        return kExitOk;
    }
    // The check at the top leaves only `list` and the two forms of `send` at this point.
    return args[0] == "list" ? list(box) : send(box, retry_refused);
}

}  // namespace nyra_tool
