/*
 * Runs the device worker on its own thread and carries its messages into the application state.
 * start_worker starts the handle, queues the operator and a message sender, and stores the
 * matching receiver; on_nyra later drains that receiver and answers a test list with StartTests.
 * One mutex guards the thread and the command sender. Destroying the handle drops the sender and
 * waits a bounded time; a worker still running is detached and counted, and
 * end_process_if_worker_left_running acts on that count.
 */
#include "nyra_manager/nyra_manager.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <utility>

#include "nyra_manager/worker.hpp"
#include "orvik_logger/logger.hpp"
#include "process_end.hpp"
#include "saved_state.hpp"

namespace nyra_test_gui::nyra_manager {

namespace {

constexpr const char* kUiTarget = "nyra_test_gui";

// Workers left running by a handle whose shutdown wait ran out.
std::atomic<int> g_workers_left_running{0};

void save_operator(const AppState& state, const AppContext& context) {
    const auto saved = saved_state::save(context.saved_state_file, state.operator_record());
    if (!saved)
        ORVIK_ERROR(kUiTarget, "Failed to save user details to disk: {}",
                    saved_state::debug(saved.error()));
}

}  // namespace

bool worker_left_running() {
    return g_workers_left_running.load() > 0;
}

// Returns when no worker was detached, so the caller can carry on with its ordinary shutdown.
void end_process_if_worker_left_running(int exit_code) {
    if (worker_left_running()) end_process_now(exit_code);
}

struct NyraManager::Impl {
    Impl(WorkerPorts p, orvik_core::Clock& c, std::chrono::milliseconds wait, std::FILE* line)
        : ports(std::move(p)), clock(c), shutdown_wait(wait), started_line(line) {}

    WorkerPorts ports;
    // The worker thread uses this same reference, so the clock must outlive the worker, even a
    // detached one.
    orvik_core::Clock& clock;
    std::chrono::milliseconds shutdown_wait;
    std::FILE* started_line;
    std::mutex mutex;  // one user at a time changes the thread and the sender
    std::optional<std::thread> thread;
    std::optional<orvik_core::Sender<WorkerCommand>> commands;
    // Becomes ready once run_worker has returned. The destructor needs it because
    // std::thread::join has no time limit.
    std::future<void> ended;
};

NyraManager::NyraManager(WorkerPorts ports, orvik_core::Clock& clock,
                         std::chrono::milliseconds shutdown_wait, std::FILE* started_line)
    : impl_(std::make_unique<Impl>(std::move(ports), clock, shutdown_wait, started_line)) {}

NyraManager::~NyraManager() {
    // Must come before the lock below: stop() takes the same mutex, which is not recursive.
    stop();
    std::lock_guard lock(impl_->mutex);
    if (!impl_->thread) return;
    if (impl_->ended.wait_for(impl_->shutdown_wait) == std::future_status::ready) {
        impl_->thread->join();
        ORVIK_DEBUG(kTarget, "Device worker ended");
    } else {
        ORVIK_WARN(kTarget, "The device worker did not end in time; leaving it behind");
        impl_->thread->detach();
        ++g_workers_left_running;
    }
}

void NyraManager::start() {
    std::lock_guard lock(impl_->mutex);
    // The thread object is never reset, so a handle runs at most one worker, and a call after
    // stop() also returns here. The ports were moved into the first worker and are not there for a
    // second.
    if (impl_->thread) return;
    auto [commands, receiver] = orvik_core::channel<WorkerCommand>();
    std::promise<void> ended;
    impl_->ended = ended.get_future();
    impl_->thread.emplace([receiver = std::move(receiver), ports = std::move(impl_->ports),
                           &clock = impl_->clock, ended = std::move(ended)]() mutable {
        run_worker(std::move(receiver), std::move(ports), clock);
        // Set as the last step, so the join in the destructor has only the thread's own ending
        // left to wait for.
        ended.set_value();
    });
    impl_->commands = std::move(commands);
    if (impl_->started_line != nullptr) {
        std::fputs("NyraManager Started\n", impl_->started_line);
        std::fflush(impl_->started_line);
    }
}

void NyraManager::stop() {
    std::lock_guard lock(impl_->mutex);
    // Drops only the sender; the thread object stays for the destructor to join or detach. A later
    // send() logs an error.
    impl_->commands.reset();
}

void NyraManager::send(WorkerCommand command) {
    std::lock_guard lock(impl_->mutex);
    // One error line covers a handle not yet started, a stopped one and a send that the channel
    // rejects; the command is dropped in each case.
    if (!impl_->commands || !impl_->commands->send(std::move(command)))
        ORVIK_ERROR(kTarget, "Error sending user details cmd: {}",
                    to_string(orvik_core::SendError::Disconnected));
}

void start_worker(AppState& state, const AppContext& context) {
    auto handle = std::make_unique<NyraManager>(context.worker_ports, *context.clock, kShutdownWait,
                                                context.worker_started_line);
    handle->start();
    // Queued ahead of Start, so the operator's details precede the command that hands over the
    // message sender.
    handle->send(command::SetUser{state.operator_record()});
    auto [sender, receiver] = orvik_core::channel<WorkerMessage>();
    handle->send(command::Start{std::move(sender)});
    state.screen = Screen::Waiting;
    state.manager = std::move(handle);
    state.events = std::move(receiver);
    state.worker_alive = true;
}

// Takes everything queued in one call. Returns true when at least one message was taken or the
// worker has gone, and false when nothing arrived or no receiver is set.
bool on_nyra(AppState& state, const AppContext& context) {
    if (!state.events) {
        ORVIK_ERROR(kUiTarget, "on_nyra was called, but the nyra receiver was never set!");
        return false;
    }
    bool changed = false;
    bool start_requested = false;
    bool plugged_in = false;
    bool disconnected = false;
    while (!disconnected) {
        auto received = state.events->try_recv();
        if (auto* status = std::get_if<orvik_core::TryRecv>(&received)) {
            if (*status == orvik_core::TryRecv::Empty) break;
            disconnected = true;
            break;
        }
        changed = true;
        std::visit(
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, message::Event>) {
                    if (const auto* p = std::get_if<event::PluggedIn>(&m.event)) {
                        state.plugged_in = true;
                        state.nyra_type =
                            p->unit_type == nyra::device::UnitType::Hdmi ? kNyraHdmi : kNyraUsbc;
                        // Only noted here, so several plug-in events in one batch cost a single
                        // save after the loop.
                        plugged_in = true;
                    } else if (std::holds_alternative<event::NyraDeviceReady>(m.event)) {
                        state.ready = true;
                    } else {
                        state.screen = Screen::CommError;
                        state.plugged_in = false;
                        state.ready = false;
                    }
                } else if constexpr (std::is_same_v<T, message::TestList>) {
                    // The run is requested after the queue is drained, once it is known whether
                    // the worker is still there.
                    start_requested = true;
                    state.report.reset();
                    state.tests_changed = true;
                    state.tests = std::move(m.rows);
                    state.screen = Screen::Progress;
                } else if constexpr (std::is_same_v<T, message::TestStarted> ||
                                     std::is_same_v<T, message::TestFinished>) {
                    ORVIK_INFO(kUiTarget, "Updating test @ {}: {}", m.index,
                               test_list::debug(m.row));
                    test_list::update(state.tests, m.index, m.row);
                    state.changed_rows.insert(m.index);
                } else if constexpr (std::is_same_v<T, message::TestProgress> ||
                                     std::is_same_v<T, message::TestWaiting>) {
                    // The running row shows how far its test has come, or what it waits for, in
                    // its details.
                    if (m.index >= state.tests.size()) return;
                    // Edits a copy, so the new details go in through test_list::update as started
                    // and finished rows do.
                    auto row = state.tests[m.index];
                    if constexpr (std::is_same_v<T, message::TestProgress>)
                        row.details = test_list::progress_details(m.percent);
                    else
                        row.details = test_list::wait_details(m.wait);
                    ORVIK_INFO(kUiTarget, "Updating test @ {}: {}", m.index, test_list::debug(row));
                    test_list::update(state.tests, m.index, row);
                    state.changed_rows.insert(m.index);
                } else {
                    state.report = m.report;
                    // Waiting and Refused are not counted, since the outbox still holds those
                    // reports.
                    if (m.report.fate == ReportFate::Lost || m.report.fate == ReportFate::NotBuilt)
                        ++state.lost_reports;
                    if (const auto* running = std::get_if<phase::Running>(&state.run_phase)) {
                        // Elapsed time is measured from the instant stored with the Running phase:
                        // a start at 10 s and a finish read at 75 s give 65 s.
                        state.run_phase = phase::Finished{context.clock->now() - running->start};
                    } else {
                        ORVIK_ERROR(kUiTarget, "State should be testing!");
                        state.run_phase = phase::Finished{std::chrono::nanoseconds::zero()};
                    }
                }
            },
            std::get<WorkerMessage>(received));
    }
    // A unit type that arrived just before the worker went is still saved.
    if (plugged_in) save_operator(state, context);
    // Leaves before the start request below, so a test list followed by a disconnect does not
    // begin a run.
    if (disconnected) {
        state.worker_alive = false;
        return true;
    }
    // Only an Idle phase starts a run; a list that arrives while one is Running or Finished
    // replaces the rows without sending StartTests.
    if (start_requested && std::holds_alternative<phase::Idle>(state.run_phase) && state.manager) {
        // The start instant is taken before the command goes out, so the run's elapsed time
        // covers the whole run even when the worker starts at once.
        const auto start = context.clock->now();
        // Setting the phase after the send is in time, because the answering Finished message can
        // be read only by a later call of this function.
        state.manager->send(command::StartTests{});
        state.run_phase = phase::Running{start};
        ORVIK_TRACE(kUiTarget, "Running tests");
    }
    return changed;
}

}  // namespace nyra_test_gui::nyra_manager
