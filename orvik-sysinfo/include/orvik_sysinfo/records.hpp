#pragma once
// What the reports say about the host: the operating system and the machine profile. Plain
// values; their JSON form has the members in declaration order.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvik_core/json.hpp"

namespace orvik_sysinfo {

using Json = orvik_core::Json;

/// Operating-system family, serialised as its name.
enum class Platform { Windows, Linux };
/// "Windows", "Linux".
std::string_view to_string(Platform p);

struct OsInfo {
    Platform platform = Platform::Windows;
    std::string name;     // product name, e.g. "Windows 10 Pro" or "Debian GNU/Linux"
    std::string version;  // release, "Unknown" when not known
    std::string build;    // build, "Unknown" when not known

    friend bool operator==(const OsInfo&, const OsInfo&) = default;
};

/// Serialised as "Unknown", "X86", "X86_64", "Arm", "Arm64".
enum class Architecture { Unknown, X86, X86_64, Arm, Arm64 };
std::string_view to_string(Architecture a);

/// The processor architecture code of the Windows management instrumentation: 0 is X86, 9 is
/// X86_64, 5 is Arm64, every other code (12 among them) Unknown. Arm is never produced.
Architecture architecture_from_code(std::uint16_t code);

struct CpuInfo {
    std::string manufacturer = "Unknown";
    std::string name = "Unknown";
    Architecture architecture = Architecture::Unknown;
    std::uint32_t count = 0;               // processor packages
    std::uint32_t core_count = 0;          // physical cores over all packages
    std::uint32_t logical_core_count = 0;  // logical processors over all packages

    friend bool operator==(const CpuInfo&, const CpuInfo&) = default;
};

/// Serialised as "Online", "Offline", "Unknown".
enum class GpuState { Online, Offline, Unknown };
std::string_view to_string(GpuState s);

/// Availability codes of a graphics adapter (the management instrumentation's values, which the
/// Linux collector derives from sysfs as well).
inline constexpr std::uint16_t kAvailabilityUnknown = 2;
inline constexpr std::uint16_t kAvailabilityRunning = 3;
inline constexpr std::uint16_t kAvailabilityOffLine = 8;

/// 3 is Online, 8 is Offline, anything else Unknown.
GpuState gpu_state_from_availability(std::uint16_t availability);

struct GpuInfo {
    std::string name = "Unknown";
    GpuState state = GpuState::Unknown;
    std::uint32_t video_ram_bytes = 0;

    friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};

/// EDID identification of a monitor.
struct VendorInfo {
    std::string vendor_id;  // three letters
    std::uint16_t product_id = 0;
    std::uint32_t serial = 0;
    std::uint8_t week = 0;
    std::uint16_t year = 0;

    friend bool operator==(const VendorInfo&, const VendorInfo&) = default;
};

/// VCP codes probed on every monitor, in probe order: new control value, luminance, active
/// control, display controller type, display firmware level, VCP version.
inline constexpr std::array<std::uint8_t, 6> kProbedVcpCodes{0x02, 0x10, 0x52, 0xC8, 0xC9, 0xDF};

/// Whether reading each probed VCP code succeeded. Always exactly the six probed codes, whatever
/// the monitor answered; JSON member names are the codes in decimal ("2", "16", "82", "200",
/// "201", "223").
struct OpcodeSuccesses {
    bool new_control_value = false;        // 0x02
    bool luminance = false;                // 0x10
    bool active_control = false;           // 0x52
    bool display_controller_type = false;  // 0xC8
    bool display_firmware_level = false;   // 0xC9
    bool vcp_version = false;              // 0xDF

    /// The member of a probed code; none for any other code.
    bool* find(std::uint8_t code);
    /// The value of a probed code; false for any other code.
    bool get(std::uint8_t code) const;

    friend bool operator==(const OpcodeSuccesses&, const OpcodeSuccesses&) = default;
};

/// Whether a monitor answers its DDC/CI control channel.
struct VcpInfo {
    /// The capabilities request was answered and the answer parsed.
    bool capabilities_success = false;
    OpcodeSuccesses opcode_successes;

    friend bool operator==(const VcpInfo&, const VcpInfo&) = default;
};

struct MonitorInfo {
    std::string name;
    std::array<std::uint32_t, 2> resolution{};  // width, height
    std::array<double, 2> dpi{};  // horizontal, vertical; a value that is not finite is null
    std::string adapter_name;
    VendorInfo vendor_info;
    VcpInfo vcp_info;

    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct MachineInfo {
    std::string manufacturer = "Unknown";
    std::string model = "Unknown";
    CpuInfo cpu_info;
    std::uint64_t total_memory_bytes = 0;
    std::vector<GpuInfo> gpus;
    std::vector<MonitorInfo> monitors;

    friend bool operator==(const MachineInfo&, const MachineInfo&) = default;
};

/// JSON forms, members in declaration order.
Json to_json(const OsInfo& v);
Json to_json(const CpuInfo& v);
Json to_json(const GpuInfo& v);
Json to_json(const VendorInfo& v);
Json to_json(const VcpInfo& v);
Json to_json(const MonitorInfo& v);
Json to_json(const MachineInfo& v);

/// Debug forms for log lines: OsInfo { platform: Linux, name: "Debian GNU/Linux", ... }.
std::string debug(const OsInfo& v);
std::string debug(const CpuInfo& v);
std::string debug(const GpuInfo& v);
std::string debug(const VendorInfo& v);
std::string debug(const VcpInfo& v);
std::string debug(const MonitorInfo& v);
std::string debug(const MachineInfo& v);

}  // namespace orvik_sysinfo
