#pragma once
// A process-wide observer of every Get and Set VCP Feature that goes through a DdcChannel, for
// engineers who want to see what went over the wire. Off by default; while off, an exchange
// pays one relaxed atomic load.
#include <cstdint>
#include <functional>
#include <string>

namespace orvik_monitor {

struct DdcTraceEvent {
    enum class Direction : std::uint8_t { Read, Write };
    Direction direction = Direction::Read;
    std::uint8_t code = 0;
    /// The value written, or the current value a read answered (0 when it failed).
    std::uint16_t value = 0;
    /// Empty on success; the DDC error's text otherwise.
    std::string error;
};

using DdcTracer = std::function<void(const DdcTraceEvent&)>;

/// Installs `tracer` for every channel of the process (an empty function removes it). It is
/// called after each exchange, on the exchanging thread, and must not use a DdcChannel itself.
void set_ddc_tracer(DdcTracer tracer);

}  // namespace orvik_monitor
