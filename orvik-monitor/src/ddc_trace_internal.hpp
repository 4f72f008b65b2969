#pragma once
// The channel's side of the DDC trace (ddc_trace.hpp).
#include <atomic>

#include "orvik_monitor/ddc_trace.hpp"

namespace orvik_monitor::detail {

extern std::atomic<bool> ddc_trace_on;
void trace_ddc(const DdcTraceEvent& event);

}  // namespace orvik_monitor::detail
