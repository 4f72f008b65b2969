#pragma once
// A process-wide observer of every report exchanged with an open HID device, for engineers who
// want to see what went over the wire. Off by default; while off, an exchange pays one relaxed
// atomic load.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nyra::hid {

struct HidTraceEvent {
    enum class Kind : std::uint8_t { Write, SendFeature, GetFeature };
    Kind kind = Kind::Write;
    std::uint8_t report_id = 0;
    /// What was sent (Write, SendFeature) or what the device filled in (GetFeature: the report up
    /// to the count returned; empty on failure).
    std::vector<std::uint8_t> bytes;
    /// Empty on success; the HID error's text otherwise.
    std::string error;
};

using HidTracer = std::function<void(const HidTraceEvent&)>;

/// Installs `tracer` for every device of the process (an empty function removes it). It is
/// called after each exchange, on the exchanging thread, and must not use a HidDevice itself.
void set_hid_tracer(HidTracer tracer);

}  // namespace nyra::hid
