#pragma once
// The UI thread's state record.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "nyra_manager/messages.hpp"
#include "operator_record.hpp"
#include "orvik_core/channel.hpp"
#include "orvik_core/clock.hpp"
#include "test_list.hpp"

namespace nyra_test_gui {

namespace nyra_manager {
class NyraManager;
}

namespace phase {
struct Idle {};
struct Running {
    orvik_core::Instant start;
};
struct Finished {
    std::chrono::nanoseconds elapsed;
};
}  // namespace phase
using RunPhase = std::variant<phase::Idle, phase::Running, phase::Finished>;

enum class Screen : std::uint8_t { Login = 1, Waiting = 2, CommError = 3, Progress = 4 };

inline constexpr const char* kNyraHdmi = "NYRA_HDMI";
inline constexpr const char* kNyraUsbc = "NYRA_USBC";

/// Result of a diagnostics archive build: the archive path, or the error's display text.
struct DiagnosticsResult {
    std::optional<std::string> archive_path;
    std::string error_text;
};

struct AppState {
    AppState();
    ~AppState();
    AppState(AppState&&) noexcept;
    AppState& operator=(AppState&&) noexcept;

    RunPhase run_phase = phase::Idle{};
    std::vector<test_list::TestInfo> tests;
    std::set<std::uint8_t> changed_rows;
    std::optional<std::future<DiagnosticsResult>> diagnostic_report_result;
    std::unique_ptr<nyra_manager::NyraManager> manager;
    std::optional<orvik_core::Receiver<nyra_manager::WorkerMessage>> events;
    std::string name;
    std::string email;
    std::string uuid;  // new random v4 UUID
    std::string nyra_type = kNyraUsbc;
    Screen screen = Screen::Login;
    bool tests_changed = false;
    bool worker_alive = false;
    bool plugged_in = false;
    bool ready = false;
    /// What became of the last run's report (set when the run finishes).
    std::optional<nyra_manager::ReportOutcome> report;
    /// Reports of this session that were neither delivered nor kept.
    std::size_t lost_reports = 0;

    /// The operator fields above as one record.
    OperatorRecord operator_record() const { return {name, email, uuid, nyra_type}; }
    /// Takes over the operator fields of `record`.
    void set_operator(OperatorRecord record);
};

/// The operator's details that are too short: a name needs at least 3 bytes, an e-mail at least
/// 5 (UTF-8).
struct DetailsFaults {
    bool name = false;
    bool email = false;
    bool any() const { return name || email; }
    friend bool operator==(const DetailsFaults&, const DetailsFaults&) = default;
};
DetailsFaults details_faults(const std::string& name, const std::string& email);

/// Neither detail is too short.
bool details_complete(const std::string& name, const std::string& email);

/// A new random UUID (version 4), hyphenated lower case, from the system's CSPRNG.
std::string new_uuid_v4();

/// Footer text of the progress screen: "Idle", or "Duration: MM:SS:hh" of the running phase
/// (measured at `now`) or of the finished one.
std::string phase_text(const RunPhase& phase, orvik_core::Instant now);

}  // namespace nyra_test_gui
