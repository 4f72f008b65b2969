#pragma once
// --trace: every exchange with a unit printed on standard error as it happens, one line each:
// milliseconds since the command started (on the command's clock), transport, direction, VCP
// code or report ID, value or bytes in hexadecimal, and the outcome. --trace=json prints the
// same as JSON lines. The lines come from the DDC/CI channel's and the HID device's own trace
// seams, so they show exactly what went over the wire, with the pacing in the time column.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nyra/hid/trace.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/ddc_trace.hpp>

#include "console.hpp"

namespace nyra_tool {

enum class TraceFormat { Off, Text, Json };

/// "--trace" (text), "--trace=text" or "--trace=json"; none when `arg` is not a trace option,
/// an error text for another format.
std::optional<std::expected<TraceFormat, std::string>> parse_trace_option(std::string_view arg);

/// One trace line (no newline) for an exchange `ms` milliseconds after the start.
std::string ddc_trace_line(TraceFormat format, double ms, const orvik_monitor::DdcTraceEvent& e);
std::string hid_trace_line(TraceFormat format, double ms, const nyra::hid::HidTraceEvent& e);

/// Prints the trace while alive (nothing when `format` is Off).
class TraceSession {
  public:
    TraceSession(TraceFormat format, orvik_core::Clock& clock, const Console& console);
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

  private:
    bool active_ = false;
};

}  // namespace nyra_tool
