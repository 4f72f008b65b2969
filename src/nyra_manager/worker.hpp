#pragma once
// The device worker's loop, run on its own thread by NyraManager.

#include "nyra_manager/device_port.hpp"
#include "nyra_manager/messages.hpp"
#include "orvik_core/channel.hpp"
#include "orvik_core/clock.hpp"

namespace nyra_test_gui::nyra_manager {

/// Runs the worker on the calling thread, starting in Idle, until its command channel is
/// closed, a message can no longer be delivered (the UI dropped its receiver) or it panics.
/// Every wait goes through `clock`. Never throws; on return everything the worker owned has
/// been dropped, the message sender among them.
void run_worker(orvik_core::Receiver<WorkerCommand> commands, WorkerPorts ports,
                orvik_core::Clock& clock) noexcept;

}  // namespace nyra_test_gui::nyra_manager
