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

std::string what(const outbox::Entry& e) {
    std::string text =
        fmt::format("{} report of {}", e.kind == orvik_report::kNyraReportType ? "test" : "error",
                    orvik_report::format_report_date(e.created));
    if (e.repeats > 1)
        text +=
            fmt::format(", {} times until {}", e.repeats, orvik_report::format_report_date(e.last));
    return text;
}

void print_set_aside(const std::vector<outbox::SetAside>& set_aside, const outbox::Outbox& box) {
    for (const auto& s : set_aside)
        fmt::print(stderr, "nyra-tool: {} is unreadable ({}); moved to {}\n", s.file_name, s.reason,
                   (box.folder() / outbox::kCorruptFolder / s.file_name).string());
}

int list(outbox::Outbox& box) {
    const auto listing = box.list();
    print_set_aside(listing.set_aside, box);
    fmt::print("Outbox: {}\n", box.folder().string());
    for (const auto& e : listing.entries)
        fmt::print("{}  {}, {} bytes\n    last failure: {}\n", e.file_name, what(e), e.size_bytes,
                   e.reason);
    fmt::print("{} report{} waiting\n", listing.entries.size(),
               listing.entries.size() == 1 ? "" : "s");
    return kExitOk;
}

int send(outbox::Outbox& box) {
    const auto settings = nyra::settings::load_settings(
        nyra::settings::settings_file(orvik_core::known_folders().roaming_app_data),
        nyra::settings::process_environment());
    if (!settings)
        return failure(fmt::format("the service settings cannot be read: {}",
                                   nyra::settings::to_string(settings.error())));
    const auto sink = reporting::make_report_sink(*settings, nullptr);
    const auto& service = sink->service();
    if (!service.client) {
        const auto listing = box.list();
        print_set_aside(listing.set_aside, box);
        const auto waiting = listing.entries.size();
        fmt::print(stderr, "nyra-tool: nothing sent, {}; {} report{} waiting\n",
                   service.unavailable_reason, waiting, waiting == 1 ? "" : "s");
        return waiting == 0 ? kExitOk : kExitFailed;
    }
    const auto summary = box.send_waiting(
        *service.client, {},
        [](const outbox::Entry& e,
           const std::expected<orvik_report::Delivery, orvik_report::ReportError>& sent) {
            if (sent)
                fmt::print("sent {} ({}): status {}\n", e.file_name, what(e), sent->status);
            else
                fmt::print("not sent {} ({}): {}\n", e.file_name, what(e),
                           orvik_report::to_string(sent.error()));
        });
    print_set_aside(summary.set_aside, box);
    fmt::print("{} sent, {} waiting\n", summary.delivered, summary.waiting);
    return summary.waiting == 0 && summary.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int outbox_command(Args args) {
    if (args.size() != 1 || (args[0] != "list" && args[0] != "send"))
        return usage_error(args.empty() ? std::string("outbox needs a command: list or send")
                                        : fmt::format("outbox: unknown arguments; use 'outbox "
                                                      "list' or 'outbox send'"));
    const auto folders = orvik_core::known_folders();
    if (folders.local_app_data.empty())
        return failure("the local application-data folder is unknown (set HOME or XDG_DATA_HOME)");
    outbox::Outbox box(reporting::outbox_folder(folders.local_app_data));
    return args[0] == "list" ? list(box) : send(box);
}

}  // namespace nyra_tool
