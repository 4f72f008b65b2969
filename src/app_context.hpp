#pragma once
// What start-up hands to the window besides AppState: the clock, the hardware backends, the
// worker's ports, the saved-state file and the crash reporter's user setter.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "nyra_manager/device_port.hpp"
#include "nyra_manager/messages.hpp"
#include "orvik_core/clock.hpp"
#include "state.hpp"

namespace nyra_test_gui {

struct Backends;  // backend_selection.hpp

struct AppContext {
    orvik_core::Clock* clock = &orvik_core::steady_clock();
    /// The display and HID backends chosen at start (real host or emulated bench), kept alive
    /// for the whole run. Null in tests that need none.
    std::shared_ptr<Backends> backends;
    nyra_manager::WorkerPorts worker_ports;
    /// Where starting the worker writes "NyraManager Started"; null: nowhere (`nyra-tool run`,
    /// whose standard output carries the test lines or the report).
    std::FILE* worker_started_line = stdout;
    std::filesystem::path saved_state_file;
    /// Gives the crash reporter the operator (id = uuid, username = name, email).
    std::function<void(const OperatorRecord&)> set_crash_user;
    /// Builds the diagnostics archive; runs on the diagnostics thread. Null: the archive of this
    /// machine and of `backends`' monitors (ui/commands.cpp).
    std::function<DiagnosticsResult()> build_diagnostics;
    /// How many reports wait in the outbox to be uploaded; reads no file's content. Null: the
    /// window shows no count.
    std::function<std::size_t()> waiting_reports;
    /// How many reports the outbox's limits dropped (until `nyra-tool outbox forget-dropped`).
    /// Null: none shown.
    std::function<std::uint64_t()> dropped_reports;
    /// Opens a folder in the desktop's file manager without waiting for it; false when that
    /// cannot be started. Null: the platform's (salvex_reporter::open_folder).
    std::function<bool(const std::filesystem::path&)> open_folder;
};

}  // namespace nyra_test_gui
