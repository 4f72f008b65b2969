#pragma once
// The worker's ports while the device library and the display library are not wired in yet: a
// device manager that finds no unit and an extend request that only logs. Each says so in the
// log at start. Reports go to the sink the caller gives.

#include <memory>

#include "nyra_manager/device_port.hpp"

namespace nyra_test_gui {

nyra_manager::WorkerPorts interim_worker_ports(std::shared_ptr<nyra_manager::ReportSink> reports);

}  // namespace nyra_test_gui
