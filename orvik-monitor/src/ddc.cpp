/*
 * Talks DDC/CI to a display: it builds request frames, checks and decodes the replies, and turns
 * failures into readable or debug text. A read or write goes through the channel's logging step,
 * then the transport's get_vcp or set_vcp, and is traced with its outcome if tracing is on. The
 * I2C transport sends a frame, waits, and hands the bytes it reads to the parsers, which check the
 * envelope before the contents. Requesting capabilities fills the feature table that the logging
 * step later consults, so codes are logged by name only after that has succeeded.
 */
#include "orvik_monitor/ddc.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "ddc_trace_internal.hpp"
#include "orvik_core/kind_table.hpp"

namespace orvik_monitor {

namespace {
inline constexpr std::string_view kLogTarget = "orvik_monitor::monitor";
// MCCS leaves codes from 0xE0 to 0xFF to the manufacturer, so a listed code in that range without
// a name is normal and is not logged as a warning.
constexpr std::uint8_t kFirstVendorCode = 0xE0;

// The OS code and VCP code stay zero because the text for this kind uses the detail alone.
DdcError invalid_reply(std::string detail) {
    return DdcError{DdcError::Kind::InvalidReply, 0, 0, std::move(detail)};
}
}  // namespace

namespace {
using DK = DdcError::Kind;
// Display texts name the payload: {detail}, {code} (the VCP code), {os_code} and {os_text}.
constexpr std::array<orvik_core::KindText<DK>, 7> kDdcTexts{{
    {DK::NoBus, "NoBus", "No DDC/CI bus found for {detail}"},
    {DK::Io, "Io", "I/O error on {detail}: {os_text} (os error {os_code})"},
    {DK::NullMessage, "NullMessage", "The display answered with the DDC/CI null message"},
    {DK::Checksum, "Checksum", "DDC/CI reply checksum mismatch"},
    {DK::InvalidReply, "InvalidReply", "Invalid DDC/CI reply: {detail}"},
    {DK::UnsupportedFeature, "UnsupportedFeature",
     "VCP feature {code:#04x} is not supported by the display"},
    {DK::InvalidCapabilities, "InvalidCapabilities", "Invalid capabilities string: {detail}"},
}};
static_assert(orvik_core::covers(kDdcTexts, DK::InvalidCapabilities));
static_assert(orvik_core::texts_distinct(kDdcTexts));
}  // namespace

// The format string is picked from the table at run time, so it can't be checked at compile time.
// All four named arguments are passed every time and each text uses the ones it needs. A new
// placeholder in the table needs a matching argument here, or formatting throws.
std::string to_string(const DdcError& e) {
    const auto os_text = e.kind == DK::Io ? std::system_category().message(e.os_code) : "";
    return fmt::format(fmt::runtime(orvik_core::row(kDdcTexts, e.kind).text),
                       fmt::arg("detail", e.detail), fmt::arg("code", e.code),
                       fmt::arg("os_code", e.os_code), fmt::arg("os_text", os_text));
}

// Prints the kind's name with just the payload that kind carries: an Io error with OS code 5 and
// detail "bus" gives Io(5, "bus"), and an unsupported code 0x10 gives UnsupportedFeature(0x10).
// The {:?} format quotes and escapes the detail. A new kind with a payload needs its own case,
// since the default prints the bare name.
std::string debug(const DdcError& e) {
    const auto name = orvik_core::row(kDdcTexts, e.kind).name;
    switch (e.kind) {
        case DK::Io:
            return fmt::format("{}({}, {:?})", name, e.os_code, e.detail);
        case DK::UnsupportedFeature:
            return fmt::format("{}({:#04x})", name, e.code);
        case DK::NoBus:
        case DK::InvalidReply:
        case DK::InvalidCapabilities:
            return fmt::format("{}({:?})", name, e.detail);
        default:
            return std::string(name);
    }
}

// ---- Channel -----------------------------------------------------------------------------------

void DdcChannel::log_command(std::uint8_t code) const {
    // Logging has no effect on the command itself: a code missing from the table is still sent.
    if (quiet_) return;
    const auto it = features_.find(code);
    if (it == features_.end()) {
        ORVIK_WARN(kLogTarget, "Could not get vcp feature description");
    } else if (it->second.name) {
        ORVIK_TRACE(kLogTarget, "Command: {}: {:#02x}", *it->second.name, code);
    } else if (code >= kFirstVendorCode) {
        ORVIK_TRACE(kLogTarget, "Command: Vendor: {:#02x}", code);
    } else {
        ORVIK_WARN(kLogTarget, "Command: Unknown {:#02x}", code);
    }
}

std::expected<VcpValue, DdcError> DdcChannel::read(std::uint8_t code) {
    log_command(code);
    auto result = get_vcp(code);
    // The flag is tested first so that no event or error text is built while tracing is off. A
    // failed read is traced with value 0 and its error text, so the text is what tells it from a
    // real zero.
    if (detail::ddc_trace_on.load(std::memory_order_relaxed))
        detail::trace_ddc({DdcTraceEvent::Direction::Read, code,
                           result ? result->current : std::uint16_t{0},
                           result ? std::string() : to_string(result.error())});
    return result;
}

std::expected<void, DdcError> DdcChannel::write(std::uint8_t code, std::uint16_t value) {
    log_command(code);
    auto result = set_vcp(code, value);
    // The event carries the requested value even when the write failed; an empty error text marks
    // success.
    if (detail::ddc_trace_on.load(std::memory_order_relaxed))
        detail::trace_ddc({DdcTraceEvent::Direction::Write, code, value,
                           result ? std::string() : to_string(result.error())});
    return result;
}

std::expected<void, DdcError> DdcChannel::request_capabilities() {
    // A quiet channel reports success without asking the display and leaves the feature table and
    // MCCS version as they were.
    if (quiet_) return {};
    auto text = capabilities_string();
    if (!text) return std::unexpected(text.error());
    auto caps = parse_capabilities(*text);
    if (!caps) return std::unexpected(caps.error());
    // The old table is dropped only once the new string has been fetched and parsed, so a failure
    // above keeps the earlier features.
    features_.clear();
    for (const VcpCapability& vcp : caps->vcp) {
        VcpFeature feature;
        if (auto name = vcp_feature_name(vcp.code)) feature.name = std::string(*name);
        feature.values = vcp.values;
        // If the display lists a code twice, the later entry replaces the earlier one, values
        // included.
        features_[vcp.code] = std::move(feature);
    }
    mccs_version_ = caps->mccs_version;
    return {};
}

// ---- Frames ------------------------------------------------------------------------------------

namespace ddcci {

namespace {

/// Host messages are summed from the display's address, the destination of the write.
std::vector<std::uint8_t> host_message(std::initializer_list<std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 3);
    frame.push_back(kHostAddress);
    // The length shares its byte with the flag in the top bit, so a payload must stay below 128
    // bytes. The requests built here have two to four; two give 0x82.
    frame.push_back(static_cast<std::uint8_t>(kLengthFlag | payload.size()));
    frame.insert(frame.end(), payload);
    // The display's address seeds the checksum but is not part of the returned frame.
    std::uint8_t checksum = kDisplayAddress;
    for (std::uint8_t b : frame) checksum ^= b;
    frame.push_back(checksum);
    return frame;
}

/// Checks the envelope of a display message (source address, length flag, checksum) and
/// returns its payload: the bytes after the length byte, before the checksum.
std::expected<std::span<const std::uint8_t>, DdcError> reply_payload(
    std::span<const std::uint8_t> reply) {
    // Three bytes are the smallest envelope: source address, length byte and checksum around an
    // empty payload. This check also makes the two index reads below valid.
    if (reply.size() < 3) return std::unexpected(invalid_reply("shorter than 3 bytes"));
    if (reply[0] != kDisplayAddress)
        return std::unexpected(
            invalid_reply(fmt::format("source address {:#04x}, expected 0x6e", reply[0])));
    if ((reply[1] & kLengthFlag) == 0)
        return std::unexpected(
            invalid_reply(fmt::format("length byte {:#04x} without the 0x80 flag", reply[1])));
    // The low seven bits hold the payload length: 0x88 means 8 bytes, so the reply must have at
    // least 11. Bytes after the checksum are ignored, which lets callers pass a fixed-size buffer
    // that a shorter message doesn't fill.
    const std::size_t length = reply[1] & 0x7F;
    if (2 + length + 1 > reply.size())  // address, length byte, payload, checksum
        return std::unexpected(invalid_reply(
            fmt::format("length {} exceeds the {} bytes read", length, reply.size())));
    std::uint8_t checksum = kReplyChecksumSeed;
    for (std::size_t i = 0; i < 2 + length; ++i) checksum ^= reply[i];
    if (checksum != reply[2 + length])
        return std::unexpected(DdcError{DdcError::Kind::Checksum, 0, 0, {}});
    // Tested after the checksum, so a damaged empty message is reported as a checksum error and
    // not as a null message.
    if (length == 0) return std::unexpected(DdcError{DdcError::Kind::NullMessage, 0, 0, {}});
    // The span points into the caller's buffer and is valid only as long as that buffer is.
    return reply.subspan(2, length);
}

}  // namespace

std::vector<std::uint8_t> get_vcp_request(std::uint8_t code) {
    return host_message({kGetVcpRequest, code});
}

std::vector<std::uint8_t> set_vcp_request(std::uint8_t code, std::uint16_t value) {
    return host_message({kSetVcp, code, static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value & 0xFF)});
}

std::vector<std::uint8_t> capabilities_request(std::uint16_t offset) {
    return host_message({kCapabilitiesRequest, static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset & 0xFF)});
}

std::expected<VcpValue, DdcError> parse_get_vcp_reply(std::span<const std::uint8_t> reply,
                                                      std::uint8_t code) {
    auto payload = reply_payload(reply);
    if (!payload) return std::unexpected(payload.error());
    // opcode, result, code, type, MH, ML, SH, SL
    const auto p = *payload;
    if (p.size() != 8)
        return std::unexpected(
            invalid_reply(fmt::format("Get VCP reply of {} bytes, expected 8", p.size())));
    if (p[0] != kGetVcpReply)
        return std::unexpected(invalid_reply(fmt::format("opcode {:#04x}, expected 0x02", p[0])));
    // Checked before the echoed code, so a refusal is reported as such whatever code the display
    // echoes. The error names the code that was asked for.
    if (p[1] == 0x01)
        return std::unexpected(DdcError{DdcError::Kind::UnsupportedFeature, 0, code, {}});
    if (p[1] != 0x00)
        return std::unexpected(invalid_reply(fmt::format("result code {:#04x}", p[1])));
    if (p[2] != code)
        return std::unexpected(invalid_reply(
            fmt::format("reply for VCP code {:#04x}, asked for {:#04x}", p[2], code)));
    // Both values arrive high byte first: 0x01 and 0x2C make 300.
    return VcpValue{p[3], static_cast<std::uint16_t>(p[4] << 8 | p[5]),
                    static_cast<std::uint16_t>(p[6] << 8 | p[7])};
}

std::expected<std::vector<std::uint8_t>, DdcError> parse_capabilities_reply(
    std::span<const std::uint8_t> reply, std::uint16_t offset) {
    auto payload = reply_payload(reply);
    if (!payload) return std::unexpected(payload.error());
    // opcode, offset high, offset low, data
    const auto p = *payload;
    if (p.size() < 3)
        return std::unexpected(
            invalid_reply(fmt::format("capabilities reply of {} bytes", p.size())));
    if (p[0] != kCapabilitiesReply)
        return std::unexpected(invalid_reply(fmt::format("opcode {:#04x}, expected 0xe3", p[0])));
    const auto got = static_cast<std::uint16_t>(p[1] << 8 | p[2]);
    // A fragment for another offset would put text in the wrong place, so it is refused instead of
    // appended.
    if (got != offset)
        return std::unexpected(
            invalid_reply(fmt::format("capabilities offset {}, asked for {}", got, offset)));
    // A reply of exactly three bytes gives an empty vector, which capabilities_string takes as the
    // end of the string.
    return std::vector<std::uint8_t>(p.begin() + 3, p.end());
}

}  // namespace ddcci

// ---- DDC/CI over I2C ---------------------------------------------------------------------------

I2cDdcChannel::I2cDdcChannel(std::unique_ptr<I2cDevice> device, orvik_core::Clock& clock)
    : device_(std::move(device)), clock_(clock) {}

std::expected<VcpValue, DdcError> I2cDdcChannel::get_vcp(std::uint8_t code) {
    const auto request = ddcci::get_vcp_request(code);
    if (auto w = device_->write(request); !w) return std::unexpected(w.error());
    // The display needs time to prepare its answer, so the read must not directly follow the
    // request.
    clock_.sleep_for(ddcci::kReplyDelay);
    std::array<std::uint8_t, ddcci::kGetVcpReplySize> reply{};
    if (auto r = device_->read(reply); !r) return std::unexpected(r.error());
    return ddcci::parse_get_vcp_reply(reply, code);
}

// Nothing is read back, so success means that the bus write went through, not that the display
// applied the value.
std::expected<void, DdcError> I2cDdcChannel::set_vcp(std::uint8_t code, std::uint16_t value) {
    const auto request = ddcci::set_vcp_request(code, value);
    if (auto w = device_->write(request); !w) return std::unexpected(w.error());
    // The display may ignore a command that follows a Set VCP Feature too closely.
    clock_.sleep_for(ddcci::kWriteDelay);
    return {};
}

std::expected<std::string, DdcError> I2cDdcChannel::capabilities_string() {
    std::string text;
    for (;;) {
        // The next offset is the number of bytes received so far: after two fragments of 32 bytes
        // the third request asks for offset 64. The length limit below must not exceed 65535, or
        // this cast would wrap.
        const auto offset = static_cast<std::uint16_t>(text.size());
        if (auto w = device_->write(ddcci::capabilities_request(offset)); !w)
            return std::unexpected(w.error());
        clock_.sleep_for(ddcci::kWriteDelay);
        std::array<std::uint8_t, ddcci::kCapabilitiesReplySize> reply{};
        if (auto r = device_->read(reply); !r) return std::unexpected(r.error());
        auto fragment = ddcci::parse_capabilities_reply(reply, offset);
        if (!fragment) return std::unexpected(fragment.error());
        if (fragment->empty()) break;
        text.append(fragment->begin(), fragment->end());
        // Stops a display that never sends an empty fragment from keeping the loop going. A string
        // of exactly the maximum length still gets another request, so it can end normally.
        if (text.size() > ddcci::kMaxCapabilitiesLength)
            return std::unexpected(invalid_reply("capabilities string does not end"));
    }
    // Some displays end the string with a NUL byte.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace orvik_monitor
