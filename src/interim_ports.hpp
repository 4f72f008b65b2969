#pragma once
// The worker's ports while the device library, the report client and the display library are
// not wired in yet: a device manager that finds no unit, an extend request that only logs, and
// a report sink that logs that it cannot upload. Each says so in the log at start.

#include "nyra_manager/device_port.hpp"

namespace nyra_test_gui {

nyra_manager::WorkerPorts interim_worker_ports();

}  // namespace nyra_test_gui
