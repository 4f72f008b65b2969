#pragma once
// The UI's handle on the device worker, the worker itself, and on_nyra, which applies the
// worker's messages to AppState on the UI thread.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "app_context.hpp"
#include "nyra/device/catalogue.hpp"
#include "nyra_manager/device_port.hpp"
#include "nyra_manager/messages.hpp"
#include "orvik_core/channel.hpp"
#include "orvik_core/clock.hpp"
#include "state.hpp"

namespace nyra_test_gui::nyra_manager {

inline constexpr const char* kTarget = "nyra_test_gui::nyra_manager";
inline constexpr const char* kDeviceTarget = "nyra_test_gui::nyra_manager::device";
inline constexpr const char* kSuiteName = "Nyra Integrity";
inline constexpr std::uint8_t kListSelector = nyra::device::test::kStationListSelector;

/// How long dropping a worker handle waits for the thread. Real time on purpose: it only keeps
/// the process from hanging on exit when the worker is stuck in a long device operation or an
/// upload, which do not poll their commands.
inline constexpr std::chrono::milliseconds kShutdownWait{2000};

/// Handle of the worker thread and its command sender (UI thread). Destroying it closes the
/// command channel (the worker ends at its next poll) and then waits up to `shutdown_wait` of
/// real time for the thread: joined when it ended ("Device worker ended", debug), otherwise
/// left running detached and counted (worker_left_running), so that the process can still
/// end. A detached worker keeps using the clock it was given, so that clock must outlive the
/// process's last thread (the steady clock does).
class NyraManager {
  public:
    /// `started_line` is where start() writes "NyraManager Started" (null: nowhere).
    NyraManager(WorkerPorts ports, orvik_core::Clock& clock,
                std::chrono::milliseconds shutdown_wait = kShutdownWait,
                std::FILE* started_line = stdout);
    ~NyraManager();
    NyraManager(const NyraManager&) = delete;
    NyraManager& operator=(const NyraManager&) = delete;

    /// Spawns the worker if none exists yet and writes "NyraManager Started" (to stdout unless
    /// the handle was given another stream).
    void start();
    /// Sends one command; on failure logs "Error sending user details cmd: sending on a closed
    /// channel".
    void send(WorkerCommand command);
    /// Closes the command channel without waiting: the worker ends at its next poll (after a
    /// run or an upload in progress). Later sends fail. The destructor starts with this.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Whether a worker handle was dropped while its thread was still running.
bool worker_left_running();

/// The end of the process once the window has closed: when a worker was left running, static
/// destructors must not run under it, so the log is flushed and the process ends here with
/// `exit_code` (end_process_now). Returns otherwise.
void end_process_if_worker_left_running(int exit_code);

/// Starting the worker for the operator in `state` (start-up and login): new handle, start,
/// SetUser, new message channel, Start, screen = Waiting, keep handle and receiver, worker_alive.
void start_worker(AppState& state, const AppContext& context);

/// Drains the worker's messages into `state` (UI thread). Returns whether anything changed.
bool on_nyra(AppState& state, const AppContext& context);

}  // namespace nyra_test_gui::nyra_manager
