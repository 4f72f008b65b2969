// nyra-ui-stall-bench [--report-seconds N] [--runs N]: how long the window's UI thread goes
// without running while "Get diagnostics report" builds a real archive.
//
// The window runs offscreen on the login screen with a 1 ms timer on its UI thread; each run
// chooses "Get diagnostics report" and waits for the "Report" box. The archive is the real one
// (logs, system profile, two virtual monitors' EDIDs) written into a scratch data folder; the
// hardware report is `lshw -xml` behind a delay of N seconds (default 3), standing in for a slow
// machine. Printed per run: the archive's build time, the longest gap between two timer ticks
// and the 99th percentile of the gaps; first the same figures for the idle window.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "app_context.hpp"
#include "orvik_identity/app_identity.hpp"
#include "orvik_monitor/sim_host.hpp"
#include "resources/nyra_resources.hpp"
#include "salvex_reporter/reporter.hpp"
#include "state.hpp"
#include "ui/application.hpp"
#include "ui/dialogs.hpp"
#include "ui/main_window.hpp"

namespace ui = nyra_test_gui::ui;
using Clock = std::chrono::steady_clock;

namespace {

/// Answers every box at once and remembers that the report's box came.
class NoBoxes final : public ui::Dialogs {
  public:
    bool ask(QWidget*, QMessageBox::Icon, const QString&, const QString&) override { return false; }
    void inform(QWidget*, const QString&, const QString&) override { done = true; }
    void error(QWidget*, const QString&, const QString& text) override {
        std::fprintf(stderr, "report failed: %s\n", text.toLocal8Bit().constData());
        done = true;
    }
    bool done = false;
};

struct Gaps {
    double longest_ms = 0;
    double p99_ms = 0;
    std::size_t ticks = 0;
};

Gaps gaps_of(const std::vector<Clock::time_point>& ticks) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
    }
    Gaps g;
    g.ticks = ticks.size();
    if (gaps.empty()) return g;
    std::sort(gaps.begin(), gaps.end());
    g.longest_ms = gaps.back();
    g.p99_ms = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    return g;
}

/// Runs the event loop with the 1 ms timer until `until` says stop; the tick times.
template <typename Until>
std::vector<Clock::time_point> tick_until(Until until) {
    std::vector<Clock::time_point> ticks;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ticks.push_back(Clock::now());
        if (until()) QApplication::exit(0);
    });
    timer.start();
    QApplication::exec();
    return ticks;
}

}  // namespace

int main(int argc, char** argv) {
    int report_seconds = 3;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--report-seconds")
            report_seconds = std::atoi(argv[i + 1]);
        else if (flag == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto app = ui::make_application();
    nyra_init_resources();

    QTemporaryDir scratch;
    orvik_core::KnownFolders folders;
    folders.local_app_data = scratch.filePath(QStringLiteral("share")).toStdString();
    folders.roaming_app_data = scratch.filePath(QStringLiteral("config")).toStdString();
    folders.user_profile = scratch.path().toStdString();
    auto host = orvik_monitor::sim::SimHost::from_json(R"({"monitors": [
        {"name": "SIM-1", "edid": {"vendor": "ZKR", "product_id": 500, "name": "Screen A"}},
        {"name": "SIM-2", "edid": {"vendor": "DEL", "product_id": 41234, "name": "Desk"}}]})");
    if (!host) {
        std::fprintf(stderr, "cannot build the virtual host: %s\n", host.error().c_str());
        return 1;
    }
    std::shared_ptr<orvik_monitor::DisplayBackend> displays = *host;

    nyra_test_gui::AppContext context;
    context.saved_state_file = scratch.filePath(QStringLiteral("integrity.json")).toStdString();
    context.open_folder = [](const std::filesystem::path&) { return true; };
    context.build_diagnostics = [&] {
        salvex_reporter::ReportSources sources;
        sources.folders = folders;
        sources.displays = displays;
        sources.program = salvex_reporter::platform_report_program();
        sources.program.program = "sh";
        sources.program.args = {"-c", "sleep " + std::to_string(report_seconds) +
                                          "; lshw -xml 2>/dev/null || echo '<list/>'"};
        auto archive = salvex_reporter::generate_report(orvik_identity::AppIdentity::NyraIntegrity,
                                                        std::move(sources));
        if (!archive)
            return nyra_test_gui::DiagnosticsResult{std::nullopt, to_string(archive.error())};
        return nyra_test_gui::DiagnosticsResult{archive->string(), {}};
    };
    NoBoxes dialogs;
    ui::MainWindow window(nyra_test_gui::AppState{}, context, dialogs, [] {});
    window.show();

    const auto idle_end = Clock::now() + std::chrono::seconds(2);
    const Gaps idle = gaps_of(tick_until([&] { return Clock::now() >= idle_end; }));
    std::printf("idle window (2 s):            longest gap %7.2f ms, p99 %6.2f ms, %zu ticks\n",
                idle.longest_ms, idle.p99_ms, idle.ticks);

    for (int run = 1; run <= runs; ++run) {
        dialogs.done = false;
        const auto start = Clock::now();
        QTimer::singleShot(0, &window, [&] { window.diagnostics_item()->trigger(); });
        const Gaps busy = gaps_of(tick_until([&] { return dialogs.done; }));
        const double build_s = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf(
            "archive %d (report %d s): %5.2f s, longest gap %7.2f ms, p99 %6.2f ms, %zu ticks\n",
            run, report_seconds, build_s, busy.longest_ms, busy.p99_ms, busy.ticks);
    }
    return 0;
}
