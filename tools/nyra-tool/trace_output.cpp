/*
 * Recognises the trace option, formats one exchange as a text or JSON line, and connects the
 * formatters to the DDC and HID tracers. A TraceSession installs a callback for each transport;
 * the callback stamps the event with the time since the session began and passes the line to the
 * console's err. The tracers are set through free functions, not per device, so the session that
 * set them also clears them.
 */
#include "trace_output.hpp"

#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <orvik_core/json.hpp>

namespace nyra_tool {
namespace {

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ' ';
        out += fmt::format("{:02X}", bytes[i]);
    }
    return out;
}

std::string_view hid_direction(nyra::hid::HidTraceEvent::Kind kind) {
    using K = nyra::hid::HidTraceEvent::Kind;
    switch (kind) {
        case K::Write:
            return "write";
        case K::SendFeature:
            return "send-feature";
        case K::GetFeature:
            return "get-feature";
    }
    return "?";
}

std::string json_line(orvik_core::Json j, const std::string& error) {
    j["outcome"] = error.empty() ? "ok" : "error";
    // The error key exists only on failure, while outcome is written for success and failure
    // alike.
    if (!error.empty()) j["error"] = error;
    // Replacement of invalid UTF-8 keeps a line for every exchange, whatever a library said.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string text_outcome(const std::string& error) {
    return error.empty() ? "ok" : "failed: " + error;
}

}  // namespace

// Three answers: "--tracer" gives nullopt and is left to other parsing, "--trace=xml" gives an
// error, and "--trace" alone means text. Eight characters are cut to quote the format, so
// "--trace=" is refused as ''.
std::optional<std::expected<TraceFormat, std::string>> parse_trace_option(std::string_view arg) {
    if (arg == "--trace" || arg == "--trace=text") return TraceFormat::Text;
    if (arg == "--trace=json") return TraceFormat::Json;
    if (arg.starts_with("--trace="))
        return std::unexpected(
            fmt::format("--trace takes 'text' or 'json', not '{}'", arg.substr(8)));
    return std::nullopt;
}

std::string ddc_trace_line(TraceFormat format, double ms, const orvik_monitor::DdcTraceEvent& e) {
    const bool write = e.direction == orvik_monitor::DdcTraceEvent::Direction::Write;
    const std::string code = fmt::format("{:02X}", e.code);
    const std::string value = fmt::format("{:04X}", e.value);
    if (format == TraceFormat::Json) {
        orvik_core::Json j;
        j["ms"] = ms;
        j["transport"] = "DDC";
        j["direction"] = write ? "write" : "read";
        j["code"] = code;
        j["value"] = value;
        return json_line(std::move(j), e.error);
    }
    // A failed read has no value to show, so its column holds dashes; a failed write still shows
    // the value it tried to send. The JSON form keeps the value field in both cases.
    return fmt::format("{:10.1f} ms  DDC    {:<12}  {}  {}  {}", ms, write ? "write" : "read", code,
                       e.error.empty() || write ? value : std::string("----"),
                       text_outcome(e.error));
}

std::string hid_trace_line(TraceFormat format, double ms, const nyra::hid::HidTraceEvent& e) {
    const std::string id = fmt::format("{:02X}", e.report_id);
    if (format == TraceFormat::Json) {
        orvik_core::Json j;
        j["ms"] = ms;
        j["transport"] = "USB-C";
        j["direction"] = hid_direction(e.kind);
        j["report_id"] = id;
        j["bytes"] = hex_bytes(e.bytes);
        return json_line(std::move(j), e.error);
    }
    return fmt::format("{:10.1f} ms  USB-C  {:<12}  {}  {}  {}", ms, hid_direction(e.kind), id,
                       e.bytes.empty() ? std::string("--") : hex_bytes(e.bytes),
                       text_outcome(e.error));
}

TraceSession::TraceSession(TraceFormat format, orvik_core::Clock& clock, const Console& console) {
    if (format == TraceFormat::Off) return;
    active_ = true;
    const orvik_core::Instant start = clock.now();
    // The clock is held by reference and this lambda is copied into both tracers, so the clock
    // must outlive the session.
    const auto elapsed_ms = [&clock, start] {
        return std::chrono::duration<double, std::milli>(clock.now() - start).count();
    };
    orvik_monitor::set_ddc_tracer(
        [format, elapsed_ms, err = console.err](const orvik_monitor::DdcTraceEvent& e) {
            err(ddc_trace_line(format, elapsed_ms(), e) + "\n");
        });
    nyra::hid::set_hid_tracer(
        [format, elapsed_ms, err = console.err](const nyra::hid::HidTraceEvent& e) {
            err(hid_trace_line(format, elapsed_ms(), e) + "\n");
        });
}

TraceSession::~TraceSession() {
    // An Off session set no tracers, so it must not clear those another session may have set.
    if (!active_) return;
    orvik_monitor::set_ddc_tracer({});
    nyra::hid::set_hid_tracer({});
}

}  // namespace nyra_tool
