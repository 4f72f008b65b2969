#pragma once
// Scripted stand-ins for the worker's ports (device manager, candidate, unit, report sink), a
// clock that can hold the worker at its sleeps, and helpers that wait for the worker's
// messages. Everything runs on virtual time; nothing here sleeps for real.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "nyra_manager/device_port.hpp"
#include "nyra_manager/messages.hpp"
#include "orvik_core/channel.hpp"
#include "orvik_core/clock.hpp"

namespace nyra_test_gui::testing {

using namespace std::chrono_literals;
using orvik_core::Duration;
using orvik_core::Instant;
namespace nm = nyra_test_gui::nyra_manager;
using nm::ReportFate;
using nm::ReportOutcome;
namespace dt = nyra::device::test;

/// Upper bound of real time any wait in these tests may take before the test fails.
inline constexpr auto kRealTimeout = std::chrono::seconds(10);

/// Virtual time that a test can hold: while held, every sleep_for blocks at its start until the
/// test lets it pass. Meant for one sleeping thread (the worker).
class TestClock final : public orvik_core::Clock {
  public:
    Instant now() const override { return virtual_.now(); }

    void sleep_for(Duration d) override {
        {
            std::unique_lock lock(mutex_);
            if (held_) {
                const auto ticket = ++arrivals_;
                request_ = d;
                cv_.notify_all();
                cv_.wait(lock, [&] { return !held_ || granted_ >= ticket; });
            }
        }
        virtual_.sleep_for(d);
    }

    void advance(Duration d) { virtual_.advance(d); }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        granted_ = arrivals_;
    }
    /// Lets every sleep pass again, including one that is blocked now.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    /// Waits until a sleep is blocked and returns what it asked for (none on time-out).
    std::optional<Duration> wait_blocked() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, kRealTimeout, [&] { return arrivals_ > granted_; }))
            return std::nullopt;
        return request_;
    }
    /// Lets the blocked sleep pass.
    void allow_one() {
        std::lock_guard lock(mutex_);
        ++granted_;
        cv_.notify_all();
    }

  private:
    orvik_core::VirtualClock virtual_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    std::uint64_t arrivals_ = 0;
    std::uint64_t granted_ = 0;
    Duration request_{0};
};

/// How a scripted test ends.
enum class Ends { Success, Failure, Skipped, NoResult, Fatal };

struct ScriptedTest {
    ScriptedTest(std::string n, std::string d, Ends e, Duration t, std::string r,
                 std::vector<float> p = {})
        : name(std::move(n)),
          details(std::move(d)),
          ends(e),
          duration(t),
          result_details(std::move(r)),
          progress(std::move(p)) {}

    std::string name;
    std::string details;  // initial details of the catalogue entry
    Ends ends = Ends::Success;
    Duration duration{0};
    std::string result_details;
    std::vector<float> progress;  // reported through the firmware-progress callback, in order
    std::vector<nyra::device::Wait> waits;  // then told through the wait callback, in order
};

inline dt::TestError scripted_error(const ScriptedTest& t) {
    return dt::TestError{
        {dt::TestErrorKind::Kind::InvalidTestResult, {}}, t.result_details, t.duration};
}

/// What the scripted devices do, and what happened to them. Shared by the test and the worker.
class Script {
  public:
    explicit Script(orvik_core::Clock& clock) : clock_(clock) {}

    // --- set-up (before the worker starts) ---
    nyra::device::UnitType candidate_type = nyra::device::UnitType::Usbc;
    /// first_candidate() finds nothing for this many calls; none at all when unset.
    std::optional<int> candidate_after_polls = 0;
    int open_failures = 0;  // the first opens that fail
    std::string open_error_text = "Communication error";
    nyra::device::DeviceInfo info{nyra::device::UnitType::Usbc,
                                  nyra::device::ActiveImage::Image1,
                                  0x1234,
                                  {1, 0, 0, 7, 0},
                                  {{{1, 4, 2, 187, 0x1a2b}, {1, 4, 1, 170, 0x0c0d}}},
                                  42};
    std::vector<ScriptedTest> tests;
    /// The run waits before announcing this test until open_gate() (the test acts meanwhile).
    std::optional<std::size_t> gate_before_test;

    // --- driving ---
    void open_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        cv_.notify_all();
    }
    /// Waits until `pred` holds for the record (under the script's lock).
    template <typename Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kRealTimeout, [&] { return pred(*this); });
    }

    // --- record (read under lock, or after the worker ended) ---
    int polls = 0;
    std::vector<Instant> open_attempts;
    int runs_started = 0;
    bool run_completed = false;
    int tests_announced = 0;
    bool waiting_at_gate = false;
    bool manager_dropped = false;
    std::optional<Instant> manager_dropped_at;
    std::vector<std::uint8_t> selectors;
    bool extend_requested = false;

    std::mutex& mutex() { return mutex_; }
    orvik_core::Clock& clock() { return clock_; }
    std::condition_variable& cv() { return cv_; }
    bool gate_open() const { return gate_open_; }

  private:
    orvik_core::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool gate_open_ = false;
};

class ScriptedUnit final : public nm::Unit {
  public:
    ScriptedUnit(std::shared_ptr<Script> s, nm::ProgressCallback progress, nm::WaitCallback waits)
        : script_(std::move(s)), progress_(std::move(progress)), waits_(std::move(waits)) {}

    nyra::device::DeviceInfo device_info() const override {
        std::lock_guard lock(script_->mutex());
        return script_->info;
    }

    std::vector<dt::TestInfo> test_list(std::uint8_t selector) const override {
        std::lock_guard lock(script_->mutex());
        script_->selectors.push_back(selector);
        std::vector<dt::TestInfo> list;
        for (std::size_t i = 0; i < script_->tests.size(); ++i)
            list.push_back(
                {script_->tests[i].name, script_->tests[i].details, static_cast<std::uint8_t>(i)});
        return list;
    }

    /// Behaves like the device library's runner: started, then finished with a result (none
    /// while Pending); after a fatal failure every later test is finished as skipped.
    void run_tests(std::uint8_t selector, dt::TestEventCallback& callback) && override {
        std::vector<ScriptedTest> tests;
        std::optional<std::size_t> gate;
        {
            std::lock_guard lock(script_->mutex());
            script_->selectors.push_back(selector);
            ++script_->runs_started;
            tests = script_->tests;
            gate = script_->gate_before_test;
            script_->cv().notify_all();
        }
        bool unit_lost = false;
        for (std::size_t i = 0; i < tests.size(); ++i) {
            const auto& t = tests[i];
            if (gate && *gate == i) {
                std::unique_lock lock(script_->mutex());
                script_->waiting_at_gate = true;
                script_->cv().notify_all();
                script_->cv().wait(lock, [&] { return script_->gate_open(); });
            }
            const dt::TestInfo numbered{t.name, t.details, static_cast<std::uint8_t>(i)};
            callback.started(numbered);
            {
                std::lock_guard lock(script_->mutex());
                ++script_->tests_announced;
            }
            if (unit_lost) {
                callback.finished(
                    numbered,
                    dt::TestResult{
                        numbered, dt::outcome::Skipped{}, {}, "Skipped due to previous failure"});
                continue;
            }
            if (progress_)
                for (const float percent : t.progress) progress_(percent);
            if (waits_)
                for (const auto& wait : t.waits) waits_(wait);
            script_->clock().sleep_for(t.duration);
            dt::TestResult result{
                {t.name, t.details, 1}, dt::outcome::Success{}, t.duration, t.result_details};
            switch (t.ends) {
                case Ends::Success:
                    break;
                case Ends::Skipped:
                    result.result = dt::outcome::Skipped{};
                    break;
                case Ends::Failure:
                    result.result = dt::outcome::Failure{scripted_error(t)};
                    break;
                case Ends::Fatal:
                    result.info = numbered;
                    result.result = dt::outcome::Failure{scripted_error(t)};
                    unit_lost = true;
                    break;
                case Ends::NoResult:
                    callback.finished(numbered, std::nullopt);
                    continue;
            }
            callback.finished(numbered, result);
        }
        std::lock_guard lock(script_->mutex());
        script_->run_completed = true;
        script_->cv().notify_all();
    }

  private:
    std::shared_ptr<Script> script_;
    nm::ProgressCallback progress_;
    nm::WaitCallback waits_;
};

class ScriptedCandidate final : public nm::Candidate {
  public:
    explicit ScriptedCandidate(nyra::device::UnitType type) : type_(type) {}
    nyra::device::UnitType plugged_in_type() const override { return type_; }
    void set_progress_callback(nm::ProgressCallback callback) override {
        progress = std::move(callback);
    }
    void set_wait_callback(nm::WaitCallback callback) override { waits = std::move(callback); }
    nm::ProgressCallback progress;
    nm::WaitCallback waits;

  private:
    nyra::device::UnitType type_;
};

class ScriptedDeviceManager final : public nm::DeviceManager {
  public:
    explicit ScriptedDeviceManager(std::shared_ptr<Script> s) : script_(std::move(s)) {}
    ~ScriptedDeviceManager() override {
        std::lock_guard lock(script_->mutex());
        script_->manager_dropped = true;
        script_->manager_dropped_at = script_->clock().now();
        script_->cv().notify_all();
    }

    std::unique_ptr<nm::Candidate> first_candidate() override {
        std::lock_guard lock(script_->mutex());
        const int poll = script_->polls++;
        script_->cv().notify_all();
        if (!script_->candidate_after_polls || poll < *script_->candidate_after_polls)
            return nullptr;
        return std::make_unique<ScriptedCandidate>(script_->candidate_type);
    }

    std::expected<std::unique_ptr<nm::Unit>, nm::OpenFailure> open(
        std::unique_ptr<nm::Candidate> candidate) override {
        std::lock_guard lock(script_->mutex());
        script_->open_attempts.push_back(script_->clock().now());
        script_->cv().notify_all();
        if (static_cast<int>(script_->open_attempts.size()) <= script_->open_failures)
            return std::unexpected(nm::OpenFailure{script_->open_error_text, std::move(candidate)});
        auto* scripted = dynamic_cast<ScriptedCandidate*>(candidate.get());
        return std::make_unique<ScriptedUnit>(script_, scripted ? scripted->progress : nullptr,
                                              scripted ? scripted->waits : nullptr);
    }

  private:
    std::shared_ptr<Script> script_;
};

/// Records every upload, with the virtual instant it happened at. A test can hold test-report
/// uploads: each then waits at its start (the worker is in the middle of its upload) until the
/// test releases them.
class RecordingReports final : public nm::ReportSink {
  public:
    struct TestReport {
        std::vector<test_list::TestInfo> rows;
        nyra::device::DeviceInfo info;
        OperatorRecord user;
        Duration duration;
    };
    struct ErrorReport {
        OperatorRecord user;
        std::string message;
        Instant at;
    };

    explicit RecordingReports(orvik_core::Clock& clock) : clock_(clock) {}

    ReportOutcome send_test_report(const std::vector<test_list::TestInfo>& rows,
                                   const nyra::device::DeviceInfo& info, const OperatorRecord& user,
                                   Duration duration) override {
        std::unique_lock lock(mutex_);
        ++uploads_started_;
        cv_.notify_all();
        cv_.wait_for(lock, kRealTimeout, [&] { return !held_; });
        test_reports_.push_back({rows, info, user, duration});
        return outcome_;
    }
    /// What every test report becomes (uploaded unless set).
    void set_outcome(ReportOutcome outcome) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    void send_error_report(const OperatorRecord& user, const std::string& message) override {
        std::lock_guard lock(mutex_);
        error_reports_.push_back({user, message, clock_.now()});
    }
    std::vector<TestReport> test_reports() const {
        std::lock_guard lock(mutex_);
        return test_reports_;
    }
    std::vector<ErrorReport> error_reports() const {
        std::lock_guard lock(mutex_);
        return error_reports_;
    }

    void hold_uploads() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_uploads() {
        std::lock_guard lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    /// Waits until a test-report upload has started (false on time-out).
    bool wait_upload_started() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kRealTimeout, [&] { return uploads_started_ > 0; });
    }

  private:
    orvik_core::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    int uploads_started_ = 0;
    std::vector<TestReport> test_reports_;
    ReportOutcome outcome_{ReportFate::Uploaded, {}};
    std::vector<ErrorReport> error_reports_;
};

inline nm::WorkerPorts scripted_ports(const std::shared_ptr<Script>& script,
                                      const std::shared_ptr<RecordingReports>& reports) {
    nm::WorkerPorts ports;
    ports.make_device_manager = [script] {
        return std::make_unique<ScriptedDeviceManager>(script);
    };
    ports.apply_extend = [script] {
        std::lock_guard lock(script->mutex());
        script->extend_requested = true;
    };
    ports.reports = reports;
    return ports;
}

/// The next message, or Disconnected, or Empty when nothing came within kRealTimeout.
using Received = std::variant<nm::WorkerMessage, orvik_core::TryRecv>;
inline Received await_message(orvik_core::Receiver<nm::WorkerMessage>& rx) {
    const auto deadline = std::chrono::steady_clock::now() + kRealTimeout;
    for (;;) {
        auto r = rx.try_recv();
        if (std::holds_alternative<nm::WorkerMessage>(r) ||
            std::get<orvik_core::TryRecv>(r) == orvik_core::TryRecv::Disconnected)
            return std::visit([](auto&& v) -> Received { return std::move(v); }, std::move(r));
        if (std::chrono::steady_clock::now() > deadline) return orvik_core::TryRecv::Empty;
        std::this_thread::yield();
    }
}

inline bool is_disconnected(const Received& r) {
    const auto* status = std::get_if<orvik_core::TryRecv>(&r);
    return status && *status == orvik_core::TryRecv::Disconnected;
}

/// Short name of a message for sequence comparisons: "PluggedIn(Usbc)", "TestList",
/// "NyraDeviceReady", "NyraDeviceOpenFailed", "TestStarted(2)", "TestProgress(2)",
/// "TestWaiting(2)", "TestFinished(2)", "Finished", "Disconnected", "Timeout".
inline std::string label(const Received& r) {
    if (const auto* status = std::get_if<orvik_core::TryRecv>(&r))
        return *status == orvik_core::TryRecv::Disconnected ? "Disconnected" : "Timeout";
    const auto& m = std::get<nm::WorkerMessage>(r);
    if (const auto* e = std::get_if<nm::message::Event>(&m)) {
        if (const auto* p = std::get_if<nm::event::PluggedIn>(&e->event))
            return "PluggedIn(" + std::string(nyra::device::debug(p->unit_type)) + ")";
        if (std::holds_alternative<nm::event::NyraDeviceReady>(e->event)) return "NyraDeviceReady";
        return "NyraDeviceOpenFailed";
    }
    if (std::holds_alternative<nm::message::TestList>(m)) return "TestList";
    if (std::holds_alternative<nm::message::Finished>(m)) return "Finished";
    if (const auto* s = std::get_if<nm::message::TestStarted>(&m))
        return "TestStarted(" + std::to_string(s->index) + ")";
    if (const auto* p = std::get_if<nm::message::TestProgress>(&m))
        return "TestProgress(" + std::to_string(p->index) + ")";
    if (const auto* w = std::get_if<nm::message::TestWaiting>(&m))
        return "TestWaiting(" + std::to_string(w->index) + ")";
    const auto& f = std::get<nm::message::TestFinished>(m);
    return "TestFinished(" + std::to_string(f.index) + ")";
}

}  // namespace nyra_test_gui::testing
