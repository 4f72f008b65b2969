#include "nyra_manager/worker.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_logger/logger.hpp"
#include "test_list.hpp"

namespace nyra_test_gui::nyra_manager {

namespace {

using namespace std::chrono_literals;
using orvik_core::Duration;

constexpr Duration kStepPoll = 500ms;
constexpr Duration kSearchPoll = 100ms;

/// Thrown when the UI has dropped its receiving end: nobody wants the worker's results any
/// more. It rides the panic unwinding path, which every library lets through, but it is not
/// a programming error and is never reported as a crash.
class Abandoned final : public orvik_core::Panic {
  public:
    Abandoned() : Panic("the message receiver was dropped") {}
};

void deliver(const orvik_core::Sender<WorkerMessage>& sender, WorkerMessage message) {
    if (!sender.send(std::move(message))) throw Abandoned();
}

/// Rows of the run being executed, one per ended test in ending order.
struct ReportRows {
    std::mutex mutex;
    std::vector<test_list::TestInfo> rows;
};

/// The test running now, whose progress the firmware-progress callback reports and whose long
/// waits the wait callback tells. Worker thread only.
class RunningTest {
  public:
    void start(const orvik_core::Sender<WorkerMessage>& sender, std::uint8_t index) {
        sender_ = &sender;
        index_ = index;
        sent_percent_.reset();
    }
    void end() {
        sender_ = nullptr;
        index_.reset();
        sent_percent_.reset();
    }

    /// Logs the percentage at trace level and, while a test runs, sends it as the test's
    /// progress; only a change of the whole percentage is sent, so an update that reports every
    /// page sends at most 101 messages.
    void progress(float percent) {
        ORVIK_TRACE(kDeviceTarget, "Firmware update progress: {}%", percent);
        if (!index_ || !sender_) return;
        const int whole = percent >= 100.0f ? 100 : percent > 0.0f ? static_cast<int>(percent) : 0;
        if (sent_percent_ == whole) return;
        sent_percent_ = whole;
        deliver(*sender_, message::TestProgress{*index_, whole});
    }

    /// Logs a long wait at trace level and, while a test runs, sends it for the test's row. The
    /// device library tells a wait at its start and once per whole second.
    void waiting(const nyra::device::Wait& wait) {
        ORVIK_TRACE(kDeviceTarget, "{}", nyra::device::to_string(wait));
        if (!index_ || !sender_) return;
        deliver(*sender_, message::TestWaiting{*index_, wait});
    }

  private:
    const orvik_core::Sender<WorkerMessage>* sender_ = nullptr;
    std::optional<std::uint8_t> index_;
    std::optional<int> sent_percent_;
};

/// Turns the runner's test events into progress messages and report rows.
class RunEvents final : public nyra::device::test::TestEventCallback {
  public:
    RunEvents(const orvik_core::Sender<WorkerMessage>& sender, ReportRows& report,
              RunningTest& running)
        : sender_(sender), report_(report), running_(running) {}

    void started(const nyra::device::test::TestInfo& numbered) override {
        auto row = test_list::row_started(numbered);
        running_.start(sender_, numbered.number);
        deliver(sender_, message::TestStarted{numbered.number, std::move(row)});
    }

    void finished(const nyra::device::test::TestInfo& numbered,
                  const std::optional<nyra::device::test::TestResult>& result) override {
        running_.end();
        // The runner passes no result while the outcome is still Pending: nothing to show.
        if (!result) return;
        auto row = test_list::row_from_result(numbered, *result);
        {
            std::lock_guard lock(report_.mutex);
            report_.rows.push_back(row);
        }
        const auto index = row.number;
        deliver(sender_, message::TestFinished{index, std::move(row)});
    }

  private:
    const orvik_core::Sender<WorkerMessage>& sender_;
    ReportRows& report_;
    RunningTest& running_;
};

enum class State { Idle, StartSearch, Searching, Found, Ready, Running, Reporting, Done };

class Worker {
  public:
    Worker(orvik_core::Receiver<WorkerCommand> commands, WorkerPorts ports,
           orvik_core::Clock& clock)
        : commands_(std::move(commands)), ports_(std::move(ports)), clock_(clock) {}

    /// Returns when the command channel is closed; throws Panic (or Abandoned) otherwise.
    void run() {
        for (;;) {
            step();
            auto received = commands_.try_recv();
            if (auto* command = std::get_if<WorkerCommand>(&received)) {
                // A command is acted on at once, without waiting for the poll period.
                apply(std::move(*command));
                continue;
            }
            if (std::get<orvik_core::TryRecv>(received) == orvik_core::TryRecv::Disconnected)
                return;
            clock_.sleep_for(poll_);
        }
    }

  private:
    void apply(WorkerCommand command) {
        std::visit(
            [this](auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, command::PanicTest>) {
                    orvik_core::panic("Testing nyra thread panic!");
                } else if constexpr (std::is_same_v<T, command::StartTests>) {
                    if (state_ == State::Ready) state_ = State::Running;
                } else if constexpr (std::is_same_v<T, command::Start>) {
                    sender_ = std::move(c.sender);
                    if (state_ == State::Idle) state_ = State::StartSearch;
                } else {
                    user_ = std::move(c.user);
                }
            },
            command);
    }

    void step() {
        switch (state_) {
            case State::Idle:
                break;
            case State::StartSearch:
                start_search();
                break;
            case State::Searching:
                search();
                break;
            case State::Found:
                open_candidate();
                break;
            case State::Ready:
                send(message::Event{event::NyraDeviceReady{unit_->device_info()}});
                break;
            case State::Running:
                run_suite();
                break;
            case State::Reporting:
                report();
                break;
            case State::Done:
                break;
        }
    }

    void start_search() {
        if (ports_.make_device_manager) devices_ = ports_.make_device_manager();
        if (!devices_) orvik_core::panic("The device worker has no device manager");
        if (ports_.apply_extend) ports_.apply_extend();
        ORVIK_INFO(kDeviceTarget, "Looking for devices...");
        poll_ = kSearchPoll;
        state_ = State::Searching;
    }

    void search() {
        auto candidate = devices_->first_candidate();
        if (!candidate) return;
        ORVIK_INFO(kDeviceTarget, "Device available");
        candidate->set_progress_callback(
            [this](float percent) { running_test_.progress(percent); });
        candidate->set_wait_callback(
            [this](const nyra::device::Wait& wait) { running_test_.waiting(wait); });
        candidate_ = std::move(candidate);
        poll_ = kStepPoll;
        state_ = State::Found;
    }

    void open_candidate() {
        send(message::Event{event::PluggedIn{candidate_->plugged_in_type()}});
        auto opened = devices_->open(std::move(candidate_));
        if (!opened) {
            auto& failure = opened.error();
            const auto text = fmt::format("Failed to initiate communication with nyra device: {}",
                                          failure.error_text);
            reports().send_error_report(user(), text);
            send(message::Event{event::NyraDeviceOpenFailed{}});
            // The whole step repeats at the next poll with the candidate handed back.
            candidate_ = std::move(failure.candidate);
            if (!candidate_) orvik_core::panic("A failed open did not hand the candidate back");
            return;
        }
        unit_ = std::move(*opened);
        std::vector<test_list::TestInfo> rows;
        for (const auto& entry : unit_->test_list(ports_.list_selector))
            rows.push_back(test_list::row_from_catalogue(entry));
        send(message::TestList{kSuiteName, std::move(rows)});
        state_ = State::Ready;
    }

    void run_suite() {
        if (!report_rows_) report_rows_ = std::make_shared<ReportRows>();
        {
            std::lock_guard lock(report_rows_->mutex);
            report_rows_->rows.clear();
        }
        report_info_ = unit_->device_info();
        const auto start = clock_.now();
        RunEvents events(*sender_, *report_rows_, running_test_);
        std::unique_ptr<Unit> unit = std::move(unit_);
        std::move(*unit).run_tests(ports_.list_selector, events);
        unit.reset();
        running_test_.end();
        last_run_ = clock_.now() - start;
        state_ = State::Reporting;
    }

    void report() {
        std::vector<test_list::TestInfo> rows;
        {
            std::lock_guard lock(report_rows_->mutex);
            rows.swap(report_rows_->rows);
        }
        auto outcome = reports().send_test_report(rows, *report_info_, user(), last_run_);
        send(message::Finished{std::move(outcome)});
        report_info_.reset();
        state_ = State::Done;
    }

    void send(WorkerMessage message) {
        // Only Idle has no sender, and Idle sends nothing.
        if (!sender_) orvik_core::panic("The device worker has no message sender");
        deliver(*sender_, std::move(message));
    }

    const OperatorRecord& user() const {
        // The UI sends SetUser before Start, so a report always has its operator.
        if (!user_) orvik_core::panic("A report was built before the operator was set");
        return *user_;
    }

    ReportSink& reports() const {
        if (!ports_.reports) orvik_core::panic("The device worker has no report sink");
        return *ports_.reports;
    }

    orvik_core::Receiver<WorkerCommand> commands_;
    WorkerPorts ports_;
    orvik_core::Clock& clock_;
    // Dropped in reverse order when the worker ends: the state's payload (unit, candidate,
    // message sender) before the device manager that produced it.
    std::unique_ptr<DeviceManager> devices_;
    std::optional<OperatorRecord> user_;
    std::shared_ptr<ReportRows> report_rows_;
    RunningTest running_test_;
    std::optional<nyra::device::DeviceInfo> report_info_;
    Duration last_run_{0};
    Duration poll_ = kStepPoll;
    State state_ = State::Idle;
    std::optional<orvik_core::Sender<WorkerMessage>> sender_;
    std::unique_ptr<Candidate> candidate_;
    std::unique_ptr<Unit> unit_;
};

}  // namespace

void run_worker(orvik_core::Receiver<WorkerCommand> commands, WorkerPorts ports,
                orvik_core::Clock& clock) noexcept {
    try {
        Worker worker(std::move(commands), std::move(ports), clock);
        worker.run();
    } catch (const Abandoned&) {
        // The UI is gone; the worker's results have no reader.
    } catch (const orvik_core::Panic&) {
        // Already reported by the panic hook; ending the thread drops the message sender,
        // which the UI sees as a disconnected channel.
    } catch (const std::exception& e) {
        ORVIK_ERROR(kDeviceTarget, "Device worker stopped: {}", e.what());
    } catch (...) {
        ORVIK_ERROR(kDeviceTarget, "Device worker stopped by an unknown error");
    }
}

}  // namespace nyra_test_gui::nyra_manager
