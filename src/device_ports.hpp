#pragma once
// The device worker's production ports: units found and opened with the device library on the
// selected backends (the real host or the emulated bench), each run through the device test
// suite, and the extend request through the host's display configuration. The window and
// `nyra-tool run` both build their worker from these, so a unit is tested the same way in both.

#include <memory>

#include "backend_selection.hpp"
#include "nyra/device/device.hpp"
#include "nyra/device/runner.hpp"
#include "nyra_genuine/quask.hpp"
#include "nyra_manager/device_port.hpp"
#include "nyra_settings/settings.hpp"
#include "orvik_core/clock.hpp"
#include "orvik_monitor/events.hpp"

namespace nyra_test_gui {

/// Everything the production ports are made of. Keeps what it points to alive.
struct DeviceWorkerSetup {
    /// Display events the device manager and the display configuration follow (the bench's
    /// announcements or the host's notification sources); null: the candidate lists are built
    /// once per search. Declared first so that it outlives everything registered with it.
    std::shared_ptr<orvik_monitor::DisplayEventListener> listener;
    /// Display backend, display configuration, HID library, the maker's vendor ID, the clock.
    nyra::device::DeviceHost host;
    /// Owns the validation client the environment points to.
    std::shared_ptr<nyra_genuine::quask::Validator> validator;
    /// The validation client and the firmware folders a run uses.
    nyra::device::test::TestEnvironment environment;
};

/// The setup for the selected backends and the loaded settings (the validation service and the
/// vendor ID come from the settings; without a validation service the validator is null and
/// Verify Genuine fails saying so). Firmware images are looked for in the default folders.
/// `clock` must outlive the setup and everything made from it.
DeviceWorkerSetup device_worker_setup(const Backends& backends,
                                      const nyra::settings::Settings& settings,
                                      orvik_core::Clock& clock);

/// The worker's ports over a setup and a report sink.
nyra_manager::WorkerPorts device_worker_ports(DeviceWorkerSetup setup,
                                              std::shared_ptr<nyra_manager::ReportSink> reports);

}  // namespace nyra_test_gui
