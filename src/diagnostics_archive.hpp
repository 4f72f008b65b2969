#pragma once
// The diagnostics archive of this machine, as the menu's "Get diagnostics report" builds it.

#include <memory>

#include "state.hpp"

namespace nyra_test_gui {

struct Backends;  // backend_selection.hpp

/// Builds the archive (blocks for as long as the hardware report takes; call it on the
/// diagnostics thread). The EDIDs come from the emulated bench's host when `backends` holds one
/// (it is thread-safe); otherwise from a display backend of the calling thread's own, so the
/// worker's backend is never used from two threads.
DiagnosticsResult build_diagnostics_archive(const std::shared_ptr<Backends>& backends);

}  // namespace nyra_test_gui
