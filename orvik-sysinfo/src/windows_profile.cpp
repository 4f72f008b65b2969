// The Windows collector over its sources, and the decoding of what WMI and the registry answer.
// Nothing here calls the system: it builds on every platform, so recorded answers test it.

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "orvik_core/utf8.hpp"
#include "orvik_sysinfo/monitors.hpp"
#include "orvik_sysinfo/windows.hpp"

namespace orvik_sysinfo::os::windows_os {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// The result is a view into the caller's text, so that text must outlive it; cpu_info_from_rows
// copies it into a string at once. A text of blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Gives a pointer into the row, valid as long as the row lives and keeps that entry, or null when
// the row has no such column. The typed readers below build on it and turn null into nullopt.
const WmiValue* column(const WmiRow& row, std::string_view name) {
    const auto it = row.find(name);
    return it == row.end() ? nullptr : &it->second;
}

// A column that holds something other than a string counts as absent, just like a missing one; a
// number is not converted. Callers then fall back to their default.
std::optional<std::string> text(const WmiRow& row, std::string_view name) {
    const WmiValue* value = column(row, name);
    if (value == nullptr) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(value)) return *s;
    return std::nullopt;
}

// An unsigned 16-bit code (architecture, availability), which WMI hands over as a 32-bit
// integer; none when absent or out of range.
std::optional<std::uint16_t> u16(const WmiRow& row, std::string_view name) {
    const WmiValue* value = column(row, name);
    if (value == nullptr) return std::nullopt;
    const auto* n = std::get_if<std::int64_t>(value);
    // The range is checked before the cast, because the cast would wrap: 65537 would turn into
    // code 1 and pass for a real one.
    if (n == nullptr || *n < 0 || *n > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

// An unsigned 32-bit count. WMI hands it over as a signed 32-bit integer, so values from 2^31 up
// arrive negative and are taken back to their unsigned value; none when absent or wider than
// 32 bits either way.
std::optional<std::uint32_t> u32(const WmiRow& row, std::string_view name) {
    const WmiValue* value = column(row, name);
    if (value == nullptr) return std::nullopt;
    const auto* n = std::get_if<std::int64_t>(value);
    if (n == nullptr || *n < std::numeric_limits<std::int32_t>::min() ||
        *n > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    // The cast works modulo 2^32, which undoes the sign: -1 becomes 4294967295 and -2147483648
    // becomes 2147483648. Values from 0 up pass through unchanged.
    return static_cast<std::uint32_t>(*n);
}

// Compares against the room left above b instead of adding first, since a + b would already have
// wrapped. With b = 1, the largest a still added is 4294967294; one more gives the maximum.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b
               ? std::numeric_limits<std::uint32_t>::max()
               : a + b;
}

SysinfoError wmi_error(std::string text) {
    return SysinfoError{SysinfoError::Kind::WmiError, std::move(text)};
}

}  // namespace

// Walks the UTF-16 units, joins each surrogate pair into one code point and writes it as one to
// four bytes. Malformed input does not fail: a surrogate half without its partner becomes a
// replacement character and the walk goes on.
std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC. Surrogates would also
            // fall in this range, so the loop below must keep them away from here.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits, offset by 0x10000. D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            put(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            // The low half is used up too; without this step the next round would take it for a
            // lone one and add a replacement character.
            ++i;
        } else if (high || low) {
            out += orvik_core::kReplacementCharacter;
        } else {
            put(unit);
        }
    }
    return out;
}

// Gives nullopt for a value that is not of a string type, but an empty string for a string value
// without text. The callers' defaults therefore replace the first and not the second.
std::optional<std::string> registry_text(const RegistryValue& value) {
    if (value.type != kRegSz && value.type != kRegExpandSz) return std::nullopt;
    // Strings are stored with their terminating NUL, but nothing enforces it: a writer may
    // leave it out, or store more than one.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        // Units are stored low byte first: 41 00 is U+0041. The loop condition asks for both
        // bytes, so an odd byte at the end is dropped instead of read past.
        const auto unit = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
        if (unit == 0) break;
        units += unit;
    }
    return utf8_from_utf16(units);
}

OsInfo os_info_from_registry(const std::optional<std::string>& product_name,
                             const std::optional<std::string>& release_id,
                             const std::optional<std::string>& current_build) {
    OsInfo os;
    os.platform = Platform::Windows;
    os.name = product_name.value_or("Windows");
    os.version = release_id.value_or("Unknown");
    os.build = current_build.value_or("Unknown");
    return os;
}

// WMI hands 64-bit integers over as decimal text. The whole text must be a number that fits: a
// sign, a blank, trailing characters or an overflow gives 0, which stands for unknown.
std::uint64_t total_memory_from_text(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

// Each row describes one processor package. Names and architecture come from the first row, while
// cores and threads are summed over the rows: two rows of 8 cores and 16 threads give count 2, 16
// cores and 32 threads. A row without a count adds 0.
std::expected<CpuInfo, SysinfoError> cpu_info_from_rows(const std::vector<WmiRow>& rows) {
    if (rows.empty()) return std::unexpected(wmi_error("Win32_Processor returned no rows"));
    const WmiRow& first = rows.front();
    CpuInfo cpu;
    cpu.manufacturer = text(first, "manufacturer").value_or("Unknown");
    // A name of blanks becomes empty, while a missing column leaves the value CpuInfo starts with.
    if (const auto name = text(first, "name")) cpu.name = std::string(trim(*name));
    if (const auto code = u16(first, "architecture"))
        cpu.architecture = architecture_from_code(*code);
    cpu.count = static_cast<std::uint32_t>(
        std::min<std::size_t>(rows.size(), std::numeric_limits<std::uint32_t>::max()));
    for (const WmiRow& row : rows) {
        cpu.core_count = saturating_add(cpu.core_count, u32(row, "numberOfCores").value_or(0));
        cpu.logical_core_count = saturating_add(cpu.logical_core_count,
                                                u32(row, "numberOfLogicalProcessors").value_or(0));
    }
    return cpu;
}

ComputerSystem computer_system_from_row(const WmiRow& row) {
    ComputerSystem system;
    system.manufacturer = text(row, "manufacturer").value_or("Unknown");
    system.model = text(row, "model").value_or("Unknown");
    if (const auto memory = text(row, "totalPhysicalMemory"))
        system.total_memory_bytes = total_memory_from_text(*memory);
    return system;
}

GpuInfo gpu_info_from_row(const WmiRow& row) {
    GpuInfo gpu;
    gpu.name = text(row, "name").value_or("Unknown");
    if (const auto availability = u16(row, "availability"))
        gpu.state = gpu_state_from_availability(*availability);
    gpu.video_ram_bytes = u32(row, "adapterRam").value_or(0);
    return gpu;
}

WindowsSystemProfile::WindowsSystemProfile(std::unique_ptr<WindowsSources> sources,
                                           std::shared_ptr<orvik_monitor::DisplayBackend> display)
    : sources_(std::move(sources)), display_(std::move(display)) {}

OsInfo WindowsSystemProfile::collect_os_info() {
    // A value that is missing and one that is not a string both end as nullopt, so
    // os_info_from_registry gives them the same default.
    const auto read = [this](std::string_view name) -> std::optional<std::string> {
        const auto value = sources_->current_version_value(name);
        if (!value) return std::nullopt;
        return registry_text(*value);
    };
    return os_info_from_registry(read("ProductName"), read("ReleaseId"), read("CurrentBuild"));
}

// Runs the queries over one connection and decodes their rows. Failing to connect, to read the
// processors or to read the computer system ends the collection with a WmiError; adapters do not.
std::expected<MachineInfo, SysinfoError> WindowsSystemProfile::collect_machine_info() {
    auto connection = sources_->connect_wmi();
    if (!connection) return std::unexpected(wmi_error(std::move(connection.error())));
    WmiConnection& wmi = **connection;

    // The two queries without which there is no profile.
    const auto required =
        [&wmi](const WmiQuery& query) -> std::expected<std::vector<WmiRow>, SysinfoError> {
        auto rows = wmi.query(query);
        if (!rows) {
            ORVIK_ERROR(kLogTarget, "Error querying {}: {}", query.class_name, rows.error());
            return std::unexpected(wmi_error(std::move(rows.error())));
        }
        return std::move(*rows);
    };
    auto processors = required(kProcessorQuery);
    if (!processors) return std::unexpected(processors.error());
    // Not asked through the required helper, because a failure here is not final: a second query
    // for the same class, limited to the columns in use, gets a chance first. An error from that
    // one ends the collection.
    auto systems = wmi.query(kComputerSystemQuery);
    if (!systems) {
        ORVIK_WARN(kLogTarget, "Error querying {}: {}; asking for the columns the profile uses",
                   kComputerSystemQuery.class_name, systems.error());
        auto used = required(kComputerSystemUsedQuery);
        if (!used) return std::unexpected(used.error());
        // Puts rows where the error was, so the code below reads systems the same way whichever
        // query answered. An answer without rows is an error of its own and does not lead to the
        // second query.
        systems = std::move(*used);
    }
    if (systems->empty())
        return std::unexpected(wmi_error("Win32_ComputerSystem returned no rows"));
    const ComputerSystem system = computer_system_from_row(systems->front());

    MachineInfo machine;
    // A machine whose adapters cannot be listed still has a profile worth sending.
    if (auto controllers = wmi.query(kVideoControllerQuery)) {
        for (const WmiRow& row : *controllers) machine.gpus.push_back(gpu_info_from_row(row));
    }
    machine.monitors = collect_monitors(display_, kLogTarget);

    auto cpu = cpu_info_from_rows(*processors);
    if (!cpu) return std::unexpected(cpu.error());
    machine.manufacturer = system.manufacturer;
    machine.model = system.model;
    machine.cpu_info = std::move(*cpu);
    machine.total_memory_bytes = system.total_memory_bytes;
    // Closes the connection before returning. The wmi reference points into it and must not be
    // used after this line.
    connection->reset();
    return machine;
}

}  // namespace orvik_sysinfo::os::windows_os
