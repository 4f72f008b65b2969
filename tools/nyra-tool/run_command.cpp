// nyra-tool run: tests the first unit the way the window does, headless. The station (outbox,
// report sink, the worker's ports) is assembled by the function the window uses, and the worker
// is started and owned the way the window starts it (nyra_manager::start_worker); this command
// only plays the window's part on the channels: it answers the list of tests with StartTests
// and shows the worker's messages as lines on the terminal.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app_context.hpp"
#include "bench_stand_ins.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "nyra/firmware/files.hpp"
#include "nyra_manager/nyra_manager.hpp"
#include "nyra_settings/settings.hpp"
#include "orvik_core/clock.hpp"
#include "orvik_core/executable.hpp"
#include "orvik_core/known_folders.hpp"
#include "orvik_logger/sinks.hpp"
#include "progress_display.hpp"
#include "saved_state.hpp"
#include "state.hpp"
#include "station.hpp"
#include "tool_backends.hpp"
#include "trace_output.hpp"
#include "unit_commands.hpp"

namespace nyra_tool {
namespace {

namespace nm = nyra_test_gui::nyra_manager;
namespace test_list = nyra_test_gui::test_list;
using namespace std::chrono_literals;

/// How long the command waits for a unit to show up.
constexpr auto kSearchTimeout = 30s;
/// How often the worker's messages are read.
constexpr auto kMessagePoll = 20ms;

struct RunOptions {
    std::uint8_t selector = nm::kListSelector;
    std::optional<std::string> user;
    bool json = false;
};

std::string seconds(const std::optional<test_list::Duration>& d) {
    if (!d) return "-";
    return fmt::format("{:.3f} s", std::chrono::duration<double>(*d).count());
}

// "Success  3 Birth Certificate: Date: 2001-01-02 00:00:00 UTC (0.120 s)".
std::string row_line(const test_list::TestInfo& row) {
    return fmt::format("{:<7} {:>2} {}: {} ({})", test_list::status_word(row.status), row.number,
                       row.name, row.details, seconds(row.duration));
}

// Plays the window's part for one run: reads the worker's messages and prints them.
class Terminal {
  public:
    explicit Terminal(std::FILE* rows) : rows_(rows), progress_(orvik_logger::is_terminal(rows)) {}

    void plugged_in(nyra::device::UnitType type) {
        fmt::print(stderr, "Found a {} unit\n", nyra::device::label(type));
    }
    void list(const std::vector<test_list::TestInfo>& rows) {
        fmt::print(stderr, "Running {} test{}\n", rows.size(), rows.size() == 1 ? "" : "s");
    }
    void progress(int percent) { write(progress_.update(static_cast<float>(percent))); }
    void waiting(const nyra::device::Wait& wait) { write(progress_.wait(wait)); }
    void finished(const test_list::TestInfo& row) {
        write(progress_.interrupt());
        progress_ = ProgressDisplay(orvik_logger::is_terminal(rows_));
        fmt::print(rows_, "{}\n", row_line(row));
        std::fflush(rows_);
        rows_seen_.push_back(row);
    }
    const std::vector<test_list::TestInfo>& rows() const { return rows_seen_; }

  private:
    void write(const std::string& text) {
        if (text.empty()) return;
        std::fputs(text.c_str(), rows_);
        std::fflush(rows_);
    }

    std::FILE* rows_;
    ProgressDisplay progress_;
    std::vector<test_list::TestInfo> rows_seen_;
};

std::optional<std::uint8_t> parse_selector(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 5)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The operator the report names: the saved one, with --user's name when given.
std::optional<nyra_test_gui::OperatorRecord> operator_for(const std::optional<std::string>& name,
                                                          const std::filesystem::path& roaming) {
    auto saved = nyra_test_gui::saved_state::load(nyra_test_gui::saved_state::file_path(roaming));
    nyra_test_gui::OperatorRecord user;
    if (saved) user = std::move(*saved);
    if (name) user.name = *name;
    if (user.name.empty()) return std::nullopt;
    if (user.uuid.empty()) user.uuid = nyra_test_gui::new_uuid_v4();
    return user;
}

}  // namespace

int run_command(Args args, const GlobalOptions& global, ToolBackends& backends) {
    RunOptions o;
    o.json = global.json;
    if (global.unit) return usage_error("run: --unit does not apply; the first unit is tested");
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "--selector" || a == "--user") {
            if (i + 1 >= args.size()) return usage_error(fmt::format("run: {} needs a value", a));
            const std::string_view v = args[++i];
            if (a == "--user") {
                if (v.empty()) return usage_error("run: --user needs a name");
                o.user = std::string(v);
            } else if (auto s = parse_selector(v)) {
                o.selector = *s;
            } else {
                return usage_error(fmt::format("run: --selector needs a list 0..5, got '{}'", v));
            }
        } else {
            return usage_error(fmt::format("run: unknown argument '{}'", a));
        }
    }

    const auto folders = orvik_core::known_folders();
    if (folders.local_app_data.empty())
        return failure("the local application-data folder is unknown (set HOME or XDG_DATA_HOME)");
    const auto user = operator_for(o.user, folders.roaming_app_data);
    if (!user) return usage_error("run: no operator is saved on this station; give --user NAME");
    auto settings =
        nyra::settings::load_settings(nyra::settings::settings_file(folders.roaming_app_data),
                                      nyra::settings::process_environment());
    if (!settings)
        return failure(fmt::format("the service settings cannot be read: {}",
                                   nyra::settings::to_string(settings.error())));

    // The worker's own waits (its poll) run on the real clock; the units are talked to on the
    // backends' clock, which is the emulated bench's virtual one with NYRA_SIM_CLOCK=virtual.
    const auto chosen = backends.get(Console::standard());
    if (!chosen) return failure(chosen.error());
    // On the emulated bench its own services stand in for those the settings do not name.
    const auto bench_stand_ins =
        nyra_test_gui::stand_in_for_missing_services(**chosen, *settings, folders.local_app_data);
    if (bench_stand_ins.services && bench_stand_ins.services->reports()) {
        std::fprintf(
            stderr,
            "emulated bench: reports go to its own report service, which keeps them in %s\n",
            bench_stand_ins.services->received_reports().string().c_str());
    }

    auto firmware_folders =
        nyra::firmware::search_folders(orvik_core::executable_path(), folders.local_app_data);
    firmware_folders.bench = bench_stand_ins.firmware;
    // The window's station; the report goes through its sink, so an upload that fails lands in
    // the outbox. Written on the worker's thread, read after it has ended.
    std::optional<std::string> report_json;
    auto station = nyra_test_gui::assemble_station(
        **chosen, *settings,
        {.local_app_data = folders.local_app_data,
         .outbox_folder = bench_stand_ins.outbox,
         .firmware_folders = firmware_folders,
         .list_selector = o.selector,
         .on_test_report = [&report_json](const orvik_reporting::orvik_report::Report& report,
                                          const nm::ReportOutcome&) {
             if (auto text = orvik_reporting::orvik_report::serialize(report)) report_json = *text;
         }});
    TraceSession trace(global.trace, *(*chosen)->clock, Console::standard());

    // Started as the window starts it for a known operator; its standard output is this
    // command's, so the worker announces nothing there.
    nyra_test_gui::AppContext context;
    context.backends = *chosen;
    context.worker_ports = std::move(station.worker_ports);
    context.worker_started_line = nullptr;
    nyra_test_gui::AppState state;
    state.set_operator(*user);
    nm::start_worker(state, context);

    // With --json the report is standard output's only content; the rows go to standard error.
    Terminal terminal(o.json ? stderr : stdout);
    // The window's part polls on the window's clock, the context's (real) one.
    orvik_core::Clock& clock = *context.clock;
    const auto started = clock.now();
    bool found = false;
    std::optional<orvik_core::Instant> first_open_failure;
    std::optional<std::string> ended;  // why the run ended early
    bool finished = false;
    nm::ReportOutcome report;
    while (!finished && !ended) {
        auto received = state.events->try_recv();
        if (std::holds_alternative<orvik_core::TryRecv>(received)) {
            if (std::get<orvik_core::TryRecv>(received) == orvik_core::TryRecv::Disconnected) {
                ended = "the device worker stopped";
            } else if (!found && clock.now() - started > kSearchTimeout) {
                ended = fmt::format("no unit found within {} s", kSearchTimeout.count());
            } else {
                clock.sleep_for(kMessagePoll);
            }
            continue;
        }
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, nm::message::Event>) {
                    if (const auto* p = std::get_if<nm::event::PluggedIn>(&m.event)) {
                        // A unit that failed to open is announced again at every try.
                        if (!found) terminal.plugged_in(p->unit_type);
                        found = true;
                    } else if (std::holds_alternative<nm::event::NyraDeviceOpenFailed>(m.event)) {
                        // As in the window, the worker tries again at its next poll (a unit
                        // that lost one reply is back in step by then); give up only once it
                        // has failed for as long as a search may take.
                        if (!first_open_failure) {
                            first_open_failure = clock.now();
                            fmt::print(stderr,
                                       "nyra-tool: the unit cannot be opened; trying again (an "
                                       "error report is sent or kept for each try)\n");
                        } else if (clock.now() - *first_open_failure > kSearchTimeout) {
                            ended = "the unit cannot be opened (error reports were sent or kept)";
                        }
                    }
                } else if constexpr (std::is_same_v<M, nm::message::TestList>) {
                    terminal.list(m.rows);
                    state.manager->send(nm::command::StartTests{});
                } else if constexpr (std::is_same_v<M, nm::message::TestProgress>) {
                    terminal.progress(m.percent);
                } else if constexpr (std::is_same_v<M, nm::message::TestWaiting>) {
                    terminal.waiting(m.wait);
                } else if constexpr (std::is_same_v<M, nm::message::TestFinished>) {
                    terminal.finished(m.row);
                } else if constexpr (std::is_same_v<M, nm::message::Finished>) {
                    report = m.report;
                    finished = true;
                }
            },
            std::get<nm::WorkerMessage>(received));
    }
    // As when the window closes: the receiver goes, then the handle, which closes the command
    // channel and waits for the worker. One left running ends the process here.
    state.events.reset();
    state.manager.reset();
    nm::end_process_if_worker_left_running(kExitFailed);

    if (ended) return failure(*ended);
    std::size_t failed = 0;
    std::size_t skipped = 0;
    for (const auto& row : terminal.rows()) {
        failed += test_list::is_failure(row.status);
        skipped += std::holds_alternative<test_list::status::Skipped>(row.status);
    }
    std::string where;
    switch (report.fate) {
        case nm::ReportFate::NotBuilt:
            where = "no report was built: " + report.detail;
            break;
        case nm::ReportFate::Uploaded:
            where = "report uploaded";
            break;
        case nm::ReportFate::Waiting:
            where = "report waiting in the outbox";
            break;
        case nm::ReportFate::Refused:
            where = "report refused by the service, kept in the outbox's refused folder: " +
                    report.detail;
            break;
        case nm::ReportFate::Lost:
            where = "REPORT LOST: " + report.detail;
            break;
    }
    fmt::print(stderr, "{} test{}: {} passed, {} failed, {} skipped; {}\n", terminal.rows().size(),
               terminal.rows().size() == 1 ? "" : "s", terminal.rows().size() - failed - skipped,
               failed, skipped, where);
    if (o.json && report_json) fmt::print("{}\n", *report_json);
    // The record of the run is gone: that outweighs the run's own result.
    if (report.fate == nm::ReportFate::Lost || report.fate == nm::ReportFate::NotBuilt)
        return kExitReportLost;
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace nyra_tool
