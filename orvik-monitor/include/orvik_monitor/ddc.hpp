#pragma once
// DDC/CI channel of a monitor: Get VCP Feature, Set VCP Feature and the capabilities string,
// with the channel command log, an MCCS capabilities parser and the VCP feature-name table.
//
// The channel adds no retries and no delays of its own beyond the waits a DDC/CI transaction
// needs between writing a request and reading its reply: higher protocols built on top (the
// vendor protocol) are stateful, so a repeated exchange would change their meaning.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvik_core/clock.hpp>

namespace orvik_monitor {

/// Failure of a DDC/CI exchange.
struct DdcError {
    enum class Kind {
        NoBus,               // no I2C bus found for the output; `detail` names the output
        Io,                  // the OS refused an operation; `os_code` and `detail` say which
        NullMessage,         // the display answered with the DDC/CI null message (busy or no reply)
        Checksum,            // the reply's checksum does not match its bytes
        InvalidReply,        // the reply is malformed; `detail` says how
        UnsupportedFeature,  // the display reports the VCP code as unsupported; `code`
        InvalidCapabilities,  // the capabilities string cannot be parsed; `detail` says where
    };
    Kind kind = Kind::Io;
    int os_code = 0;
    std::uint8_t code = 0;
    std::string detail;

    friend bool operator==(const DdcError&, const DdcError&) = default;
};

/// Display text ("I/O error on /dev/i2c-4 write: No such device or address (os error 6)").
std::string to_string(const DdcError& e);
/// Variant name with payload ("Io(6, \"/dev/i2c-4 write\")").
std::string debug(const DdcError& e);

/// A Get VCP Feature reply: type byte, maximum (MH, ML) and current value (SH, SL).
struct VcpValue {
    std::uint8_t type = 0;
    std::uint16_t maximum = 0;
    std::uint16_t current = 0;

    friend bool operator==(const VcpValue&, const VcpValue&) = default;
};

// ---- VCP feature names -------------------------------------------------------------------------

/// Name of a VCP code: the standard MCCS name ("Brightness" for 0x10), "Manufacturer specific"
/// for 0xE0-0xFF, none for a code without one.
std::optional<std::string_view> vcp_feature_name(std::uint8_t code);

// ---- Capabilities ------------------------------------------------------------------------------

/// One entry of the vcp(...) list: a code and, for non-continuous features, its allowed values.
struct VcpCapability {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> values;

    friend bool operator==(const VcpCapability&, const VcpCapability&) = default;
};

/// A parsed MCCS capabilities string. Absent entries stay empty.
struct Capabilities {
    std::string protocol;                // prot(...)
    std::string type;                    // type(...)
    std::string model;                   // model(...)
    std::string mccs_version;            // mccs_ver(...)
    std::vector<std::uint8_t> commands;  // cmds(...)
    std::vector<VcpCapability> vcp;      // vcp(...), in string order
};

/// Parses a capabilities string such as
/// "(prot(monitor)type(lcd)model(X)cmds(01 02 03)vcp(02 10 60(01 03 11))mccs_ver(2.1))".
/// The outer parentheses are optional; hex codes may be written with or without spaces; entries
/// other than the ones above are skipped. Fails with InvalidCapabilities on unbalanced
/// parentheses or a bad hex code in cmds or vcp.
std::expected<Capabilities, DdcError> parse_capabilities(std::string_view text);

/// What the channel knows of one VCP feature once capabilities were read.
struct VcpFeature {
    std::optional<std::string> name;
    std::vector<std::uint8_t> values;
};

// ---- The channel -------------------------------------------------------------------------------

/// A monitor's DDC/CI channel. A HostMonitor holds one as std::shared_ptr<DdcChannel>.
///
/// Backends implement the three protected exchanges; the public operations add the channel
/// command log and the feature database. Not thread-safe: one operation at a time (the owner
/// serialises use). Logs with target "orvik_monitor::monitor".
class DdcChannel {
  public:
    virtual ~DdcChannel() = default;
    DdcChannel(const DdcChannel&) = delete;
    DdcChannel& operator=(const DdcChannel&) = delete;

    /// Get VCP Feature of `code`.
    std::expected<VcpValue, DdcError> read(std::uint8_t code);
    /// Set VCP Feature of `code` to `value` (high byte first on the wire).
    std::expected<void, DdcError> write(std::uint8_t code, std::uint16_t value);
    /// While quiet: nothing, success. Otherwise fetches and parses the capabilities string and
    /// replaces the MCCS version and the feature database with what it lists.
    std::expected<void, DdcError> request_capabilities();

    /// While set, request_capabilities is skipped and no command log lines are written. Set when
    /// the channel is built.
    bool quiet() const { return quiet_; }
    void set_quiet(bool quiet) { quiet_ = quiet; }

    /// Features listed by the last capabilities string read (empty before).
    const std::map<std::uint8_t, VcpFeature>& features() const { return features_; }
    /// MCCS version of the last capabilities string read (empty before).
    const std::string& mccs_version() const { return mccs_version_; }

  protected:
    DdcChannel() = default;
    virtual std::expected<VcpValue, DdcError> get_vcp(std::uint8_t code) = 0;
    virtual std::expected<void, DdcError> set_vcp(std::uint8_t code, std::uint16_t value) = 0;
    virtual std::expected<std::string, DdcError> capabilities_string() = 0;

  private:
    void log_command(std::uint8_t code) const;

    bool quiet_ = true;
    std::map<std::uint8_t, VcpFeature> features_;
    std::string mccs_version_;
};

// ---- DDC/CI over I2C ---------------------------------------------------------------------------

/// Raw byte access to a display's DDC/CI slave (I2C address 0x37) on one bus.
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    /// One I2C write transaction of `bytes`.
    virtual std::expected<void, DdcError> write(std::span<const std::uint8_t> bytes) = 0;
    /// One I2C read transaction filling `out`.
    virtual std::expected<void, DdcError> read(std::span<std::uint8_t> out) = 0;
};

/// Frames of the DDC/CI protocol, host side.
namespace ddcci {
inline constexpr std::uint8_t kSlaveAddress = 0x37;       // 7-bit I2C address
inline constexpr std::uint8_t kDisplayAddress = 0x6E;     // 0x37 << 1, write
inline constexpr std::uint8_t kHostAddress = 0x51;        // source address of host messages
inline constexpr std::uint8_t kReplyChecksumSeed = 0x50;  // replies are summed from this
inline constexpr std::uint8_t kLengthFlag = 0x80;
inline constexpr std::uint8_t kGetVcpRequest = 0x01;
inline constexpr std::uint8_t kGetVcpReply = 0x02;
inline constexpr std::uint8_t kSetVcp = 0x03;
inline constexpr std::uint8_t kCapabilitiesRequest = 0xF3;
inline constexpr std::uint8_t kCapabilitiesReply = 0xE3;

/// Wait between a Get VCP request and reading its reply.
inline constexpr std::chrono::milliseconds kReplyDelay{40};
/// Wait after a Set VCP Feature and between capabilities request and reply.
inline constexpr std::chrono::milliseconds kWriteDelay{50};
/// Bytes read for a Get VCP reply: address, length, 8 data bytes, checksum.
inline constexpr std::size_t kGetVcpReplySize = 11;
/// Bytes read for a capabilities fragment: address, length, opcode, offset (2), up to 32 data
/// bytes, checksum.
inline constexpr std::size_t kCapabilitiesReplySize = 38;
/// A capabilities string longer than this is taken as a display that never ends it.
inline constexpr std::size_t kMaxCapabilitiesLength = 16 * 1024;

/// Get VCP Feature request: 51 82 01 code checksum.
std::vector<std::uint8_t> get_vcp_request(std::uint8_t code);
/// Set VCP Feature request: 51 84 03 code value-high value-low checksum.
std::vector<std::uint8_t> set_vcp_request(std::uint8_t code, std::uint16_t value);
/// Capabilities request at `offset`: 51 83 F3 offset-high offset-low checksum.
std::vector<std::uint8_t> capabilities_request(std::uint16_t offset);
/// Decodes a Get VCP reply for `code`.
std::expected<VcpValue, DdcError> parse_get_vcp_reply(std::span<const std::uint8_t> reply,
                                                      std::uint8_t code);
/// Decodes a capabilities reply for `offset`; returns the fragment's bytes (empty at the end).
std::expected<std::vector<std::uint8_t>, DdcError> parse_capabilities_reply(
    std::span<const std::uint8_t> reply, std::uint16_t offset);
}  // namespace ddcci

/// DDC/CI over a raw I2C device. The clock carries the waits between request and reply and
/// must outlive the channel.
class I2cDdcChannel final : public DdcChannel {
  public:
    I2cDdcChannel(std::unique_ptr<I2cDevice> device, orvik_core::Clock& clock);

  protected:
    std::expected<VcpValue, DdcError> get_vcp(std::uint8_t code) override;
    std::expected<void, DdcError> set_vcp(std::uint8_t code, std::uint16_t value) override;
    std::expected<std::string, DdcError> capabilities_string() override;

  private:
    std::unique_ptr<I2cDevice> device_;
    orvik_core::Clock& clock_;
};

}  // namespace orvik_monitor
