#pragma once
// The Windows collector: the machine from the system's management instrumentation (WMI,
// namespace ROOT\CIMV2), the operating system from the registry, the monitors from the display
// enumerator.
//
// The collector and the decoding of what WMI and the registry answer work on the plain values
// below, so recorded answers check them on any platform. Only the sources (the Windows backend)
// call COM and the registry.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <orvik_monitor/backend.hpp>

#include "orvik_sysinfo/system_profile.hpp"

namespace orvik_sysinfo::os::windows_os {

/// Log target of the Windows collector.
inline constexpr std::string_view kLogTarget = "orvik_sysinfo::os::windows";

/// One column of a WMI row as the instrumentation typed it:
/// - absent: null, or a type the collector has no use for;
/// - text: strings, and the 64-bit integers, which WMI hands over as decimal text;
/// - integer: the 8-, 16- and 32-bit integers; WMI hands the unsigned ones over as signed
///   32-bit values, so a 32-bit count of 2^31 or more arrives negative;
/// - boolean.
using WmiValue = std::variant<std::monostate, std::string, std::int64_t, bool>;

/// A row: the query's columns by name, spelled as the query spells them.
using WmiRow = std::map<std::string, WmiValue, std::less<>>;

/// A query as it is sent, and the columns read from each of its rows, in order.
struct WmiQuery {
    std::string_view text;
    std::span<const std::string_view> columns;
    /// The class it reads, for log lines: "Win32_Processor".
    std::string_view class_name;
};

inline constexpr std::array<std::string_view, 5> kProcessorColumns{
    "name", "manufacturer", "architecture", "numberOfCores", "numberOfLogicalProcessors"};
inline constexpr WmiQuery kProcessorQuery{
    "SELECT name,manufacturer,architecture,numberOfCores,numberOfLogicalProcessors FROM "
    "Win32_Processor",
    kProcessorColumns, "Win32_Processor"};

/// Of these only manufacturer, model and totalPhysicalMemory are used; the others are asked for
/// and read all the same.
inline constexpr std::array<std::string_view, 7> kComputerSystemColumns{
    "manufacturer",       "model",        "totalPhysicalMemory", "numberOfLogicalProcessors",
    "numberOfProcessors", "systemFamily", "systemType"};
inline constexpr WmiQuery kComputerSystemQuery{
    "SELECT manufacturer,model,totalPhysicalMemory,numberOfLogicalProcessors,numberOfProcessors,"
    "systemFamily,systemType FROM Win32_ComputerSystem",
    kComputerSystemColumns, "Win32_ComputerSystem"};
/// The columns used, asked for alone when the whole query fails: a system without one of the
/// columns that are only read (Wine has no systemFamily) still has a profile.
inline constexpr std::array<std::string_view, 3> kComputerSystemUsedColumns{"manufacturer", "model",
                                                                            "totalPhysicalMemory"};
inline constexpr WmiQuery kComputerSystemUsedQuery{
    "SELECT manufacturer,model,totalPhysicalMemory FROM Win32_ComputerSystem",
    kComputerSystemUsedColumns, "Win32_ComputerSystem"};

/// driverVersion and driverDate are read, not used.
inline constexpr std::array<std::string_view, 5> kVideoControllerColumns{
    "name", "driverVersion", "driverDate", "availability", "adapterRam"};
inline constexpr WmiQuery kVideoControllerQuery{
    "SELECT name,driverVersion,driverDate,availability,adapterRam FROM Win32_VideoController",
    kVideoControllerColumns, "Win32_VideoController"};

/// An open connection to ROOT\CIMV2, with COM initialised for the thread that opened it; both
/// are released when it is destroyed. Used only on that thread.
class WmiConnection {
  public:
    virtual ~WmiConnection() = default;
    /// Runs the query and reads its columns from every row, in row order. Fails with the WMI
    /// error's text when the query or the reading of a row fails.
    virtual std::expected<std::vector<WmiRow>, std::string> query(const WmiQuery& query) = 0;
};

/// A registry value as stored: its type code and its bytes.
struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

/// Registry value types the collector reads as text.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;

/// The registry key the operating system's names come from (under HKEY_LOCAL_MACHINE).
inline constexpr std::string_view kCurrentVersionKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

/// Where the collector reads the machine from: the system's own sources on Windows, recorded
/// answers in tests.
class WindowsSources {
  public:
    virtual ~WindowsSources() = default;
    /// Initialises COM for the calling thread in multithreaded mode and connects to ROOT\CIMV2
    /// through the WMI locator; the error's text when either fails.
    virtual std::expected<std::unique_ptr<WmiConnection>, std::string> connect_wmi() = 0;
    /// A value of kCurrentVersionKey, the key opened for reading; none when the key or the value
    /// cannot be read.
    virtual std::optional<RegistryValue> current_version_value(std::string_view name) = 0;
};

// ---- Decoding the answers --------------------------------------------------------------------

/// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

/// The text of a string value (REG_SZ, REG_EXPAND_SZ, not expanded): little-endian UTF-16 up to
/// the first NUL or the end of the data (an odd last byte is left out). None for any other
/// type: a value that is not text cannot be read as text.
std::optional<std::string> registry_text(const RegistryValue& value);

/// name = ProductName, or "Windows"; version = ReleaseId, or "Unknown"; build = CurrentBuild, or
/// "Unknown"; platform Windows. A value that was read is used as it is, even when empty.
OsInfo os_info_from_registry(const std::optional<std::string>& product_name,
                             const std::optional<std::string>& release_id,
                             const std::optional<std::string>& current_build);

/// totalPhysicalMemory's decimal text as a number; 0 when it is not a decimal number that fits
/// 64 bits (blanks, signs and fractions included).
std::uint64_t total_memory_from_text(std::string_view text);

/// The processor summary from the Win32_Processor rows: manufacturer, name (trimmed) and
/// architecture of the first row, the number of rows, and the sums of numberOfCores and
/// numberOfLogicalProcessors (a sum past 32 bits stops at the largest value). Texts that are
/// absent read "Unknown"; an absent architecture is Unknown, an absent count adds nothing. Fails
/// with WmiError when there is no row.
std::expected<CpuInfo, SysinfoError> cpu_info_from_rows(const std::vector<WmiRow>& rows);

/// What the machine profile takes from Win32_ComputerSystem's row.
struct ComputerSystem {
    std::string manufacturer = "Unknown";  // "Unknown" when absent
    std::string model = "Unknown";         // "Unknown" when absent
    std::uint64_t total_memory_bytes = 0;  // 0 when absent or not a number

    friend bool operator==(const ComputerSystem&, const ComputerSystem&) = default;
};
ComputerSystem computer_system_from_row(const WmiRow& row);

/// A graphics adapter from its Win32_VideoController row: the name ("Unknown" when absent), the
/// state from availability (absent is Unknown) and adapterRam as an unsigned 32-bit count
/// (0 when absent).
GpuInfo gpu_info_from_row(const WmiRow& row);

// ---- The collector ---------------------------------------------------------------------------

class WindowsSystemProfile final : public SystemProfile {
  public:
    /// Monitors come from `display` (none listed when it is null); it must be usable from the
    /// thread that collects.
    WindowsSystemProfile(std::unique_ptr<WindowsSources> sources,
                         std::shared_ptr<orvik_monitor::DisplayBackend> display);
    /// ProductName, ReleaseId and CurrentBuild (os_info_from_registry). Never fails.
    OsInfo collect_os_info() override;
    /// Connects to WMI, runs the processor, computer-system and video-controller queries in this
    /// order, lists the monitors, then builds the profile and releases the connection. Fails
    /// with WmiError when the connection, the processor query or the computer-system query
    /// fails (the two queries after an error line "Error querying <class>: <text>"), or when
    /// either gives no row. A failed video-controller query is an empty adapter list and logs
    /// nothing; a failed monitor enumeration is an empty monitor list and its error line.
    std::expected<MachineInfo, SysinfoError> collect_machine_info() override;

  private:
    std::unique_ptr<WindowsSources> sources_;
    std::shared_ptr<orvik_monitor::DisplayBackend> display_;
};

}  // namespace orvik_sysinfo::os::windows_os
