/*
 * Gives the records their outward forms: names for the enumerations, JSON objects and one-line
 * debug text. Nested records are rendered by the overload for the inner type, from the machine
 * down to its monitors and their vendor and probe results. A single table ties the probed VCP
 * codes to their members; lookup, JSON and debug text all walk it, so they cover the same codes.
 * The collect step at the end joins the operating system and machine halves into one profile.
 */
#include "orvik_sysinfo/records.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"
#include "orvik_sysinfo/error.hpp"
#include "orvik_sysinfo/system_profile.hpp"

namespace orvik_sysinfo {

std::string_view to_string(Platform p) {
    // There is no default case, so a compiler can warn when a new enumerator lacks a name. A value
    // outside the enumeration falls through to "Unknown".
    switch (p) {
        case Platform::Windows:
            return "Windows";
        case Platform::Linux:
            return "Linux";
    }
    return "Unknown";
}

std::string_view to_string(Architecture a) {
    switch (a) {
        case Architecture::X86:
            return "X86";
        case Architecture::X86_64:
            return "X86_64";
        case Architecture::Arm:
            return "Arm";
        case Architecture::Arm64:
            return "Arm64";
        case Architecture::Unknown:
            break;
    }
    return "Unknown";
}

std::string_view to_string(GpuState s) {
    switch (s) {
        case GpuState::Online:
            return "Online";
        case GpuState::Offline:
            return "Offline";
        case GpuState::Unknown:
            break;
    }
    return "Unknown";
}

Architecture architecture_from_code(std::uint16_t code) {
    switch (code) {
        case 0:
            return Architecture::X86;
        case 9:
            return Architecture::X86_64;
        case 5:
            return Architecture::Arm64;
        default:
            return Architecture::Unknown;
    }
}

// Just the two named values decide the state; any other availability gives Unknown instead of
// being taken for offline.
GpuState gpu_state_from_availability(std::uint16_t availability) {
    switch (availability) {
        case kAvailabilityRunning:
            return GpuState::Online;
        case kAvailabilityOffLine:
            return GpuState::Offline;
        default:
            return GpuState::Unknown;
    }
}

namespace {
// The probed codes and their members, in probe order.
struct ProbedCode {
    std::uint8_t code;
    bool OpcodeSuccesses::*member;
};
// Pointers to members let one row serve for writing, reading and rendering a result. A new code
// needs a row here and an entry at the same position in kProbedVcpCodes.
constexpr std::array<ProbedCode, 6> kProbedMembers{{
    {0x02, &OpcodeSuccesses::new_control_value},
    {0x10, &OpcodeSuccesses::luminance},
    {0x52, &OpcodeSuccesses::active_control},
    {0xC8, &OpcodeSuccesses::display_controller_type},
    {0xC9, &OpcodeSuccesses::display_firmware_level},
    {0xDF, &OpcodeSuccesses::vcp_version},
}};
// Compares the two lists position by position at compile time, so reordering one alone stops the
// build. An extra entry in kProbedVcpCodes fails as well, because indexing past the table is not a
// constant expression.
static_assert([] {
    for (std::size_t i = 0; i < kProbedVcpCodes.size(); ++i)
        if (kProbedMembers[i].code != kProbedVcpCodes[i]) return false;
    return true;
}());
}  // namespace

// The pointer leads into this object and is valid only as long as the object is. For example, 0x10
// gives the address of luminance, while 0x11 has no row and gives null.
bool* OpcodeSuccesses::find(std::uint8_t code) {
    for (const auto& p : kProbedMembers)
        if (p.code == code) return &(this->*p.member);
    return nullptr;
}

// An unlisted code reads as false, just like a listed one whose probe failed; find tells the two
// apart.
bool OpcodeSuccesses::get(std::uint8_t code) const {
    for (const auto& p : kProbedMembers)
        if (p.code == code) return this->*p.member;
    return false;
}

Json to_json(const OsInfo& v) {
    Json j = Json::object();
    j["platform"] = to_string(v.platform);
    j["name"] = v.name;
    j["version"] = v.version;
    j["build"] = v.build;
    return j;
}

Json to_json(const CpuInfo& v) {
    Json j = Json::object();
    j["manufacturer"] = v.manufacturer;
    j["name"] = v.name;
    j["architecture"] = to_string(v.architecture);
    j["count"] = v.count;
    j["core_count"] = v.core_count;
    j["logical_core_count"] = v.logical_core_count;
    return j;
}

Json to_json(const GpuInfo& v) {
    Json j = Json::object();
    j["name"] = v.name;
    j["state"] = to_string(v.state);
    j["video_ram_bytes"] = v.video_ram_bytes;
    return j;
}

Json to_json(const VendorInfo& v) {
    Json j = Json::object();
    j["vendor_id"] = v.vendor_id;
    j["product_id"] = v.product_id;
    j["serial"] = v.serial;
    j["week"] = v.week;
    j["year"] = v.year;
    return j;
}

Json to_json(const VcpInfo& v) {
    Json codes = Json::object();
    // The byte is promoted to int, so the keys are decimal text: 0x02 becomes "2", 0x10 "16" and
    // 0xDF "223".
    for (const auto& p : kProbedMembers)
        codes[std::to_string(p.code)] = v.opcode_successes.*p.member;
    Json j = Json::object();
    j["capabilities_success"] = v.capabilities_success;
    j["opcode_successes"] = std::move(codes);
    return j;
}

namespace {
// JSON has no notation for NaN or infinity, so such a number is written as null.
Json finite_or_null(double d) {
    return std::isfinite(d) ? Json(d) : Json(nullptr);
}
// Joins the rendered items with a separator before all but the first: no items give "[]", two give
// "[a, b]".
template <typename T, typename F>
std::string debug_list(const std::vector<T>& items, F&& one) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += one(items[i]);
    }
    return out + "]";
}
}  // namespace

Json to_json(const MonitorInfo& v) {
    Json j = Json::object();
    j["name"] = v.name;
    j["resolution"] = Json::array({v.resolution[0], v.resolution[1]});
    // Each axis is checked by itself, so an infinite horizontal density beside a vertical one of
    // 96 gives null and 96.
    j["dpi"] = Json::array({finite_or_null(v.dpi[0]), finite_or_null(v.dpi[1])});
    j["adapter_name"] = v.adapter_name;
    j["vendor_info"] = to_json(v.vendor_info);
    j["vcp_info"] = to_json(v.vcp_info);
    return j;
}

Json to_json(const MachineInfo& v) {
    // The lambda is generic so that it serves both lists below; the item's type picks the to_json
    // overload.
    const auto one = [](const auto& item) { return to_json(item); };
    Json j = Json::object();
    j["manufacturer"] = v.manufacturer;
    j["model"] = v.model;
    j["cpu_info"] = to_json(v.cpu_info);
    j["total_memory_bytes"] = v.total_memory_bytes;
    j["gpus"] = orvik_core::json_array(v.gpus, one);
    j["monitors"] = orvik_core::json_array(v.monitors, one);
    return j;
}

std::string debug(const OsInfo& v) {
    // The {:?} fields quote and escape their strings, so a quote or line break inside a name
    // cannot be mistaken for the record's own punctuation. Doubled braces print as single ones.
    return fmt::format("OsInfo {{ platform: {}, name: {:?}, version: {:?}, build: {:?} }}",
                       to_string(v.platform), v.name, v.version, v.build);
}

std::string debug(const CpuInfo& v) {
    return fmt::format(
        "CpuInfo {{ manufacturer: {:?}, name: {:?}, architecture: {}, count: {}, core_count: {}, "
        "logical_core_count: {} }}",
        v.manufacturer, v.name, to_string(v.architecture), v.count, v.core_count,
        v.logical_core_count);
}

std::string debug(const GpuInfo& v) {
    return fmt::format("GpuInfo {{ name: {:?}, state: {}, video_ram_bytes: {} }}", v.name,
                       to_string(v.state), v.video_ram_bytes);
}

std::string debug(const VendorInfo& v) {
    return fmt::format(
        "VendorInfo {{ vendor_id: {:?}, product_id: {}, serial: {}, week: {}, year: {} }}",
        v.vendor_id, v.product_id, v.serial, v.week, v.year);
}

std::string debug(const VcpInfo& v) {
    std::string codes;
    for (const auto& p : kProbedMembers) {
        if (!codes.empty()) codes += ", ";
        // fmt prints an unsigned byte as a number, so 0x52 appears as 82, the same decimal form as
        // the JSON keys.
        codes += fmt::format("{}: {}", p.code, v.opcode_successes.*p.member);
    }
    // The run of three braces is an escaped brace around a field, giving for instance {2: true,
    // 16: false} inside the record's own braces.
    return fmt::format("VcpInfo {{ capabilities_success: {}, opcode_successes: {{{}}} }}",
                       v.capabilities_success, codes);
}

// The densities are printed as they are, so a non-finite one stays visible as nan or inf, where
// the JSON form has null.
std::string debug(const MonitorInfo& v) {
    return fmt::format(
        "MonitorInfo {{ name: {:?}, resolution: [{}, {}], dpi: [{}, {}], adapter_name: {:?}, "
        "vendor_info: {}, vcp_info: {} }}",
        v.name, v.resolution[0], v.resolution[1], v.dpi[0], v.dpi[1], v.adapter_name,
        debug(v.vendor_info), debug(v.vcp_info));
}

std::string debug(const MachineInfo& v) {
    return fmt::format(
        "MachineInfo {{ manufacturer: {:?}, model: {:?}, cpu_info: {}, total_memory_bytes: {}, "
        "gpus: {}, monitors: {} }}",
        v.manufacturer, v.model, debug(v.cpu_info), v.total_memory_bytes,
        debug_list(v.gpus, [](const GpuInfo& g) { return debug(g); }),
        debug_list(v.monitors, [](const MonitorInfo& m) { return debug(m); }));
}

namespace {
using SK = SysinfoError::Kind;
// Each row holds a kind, its identifier for debug output and its sentence for readers. A new kind
// needs a row, since both renderings below look it up here.
constexpr std::array<orvik_core::KindText<SK>, 3> kSysinfoTexts{{
    {SK::WmiError, "WmiError", "Error with WMI API"},
    {SK::MonitorError, "MonitorError", "Error with monitor API"},
    {SK::SystemFileError, "SystemFileError", "Error reading system information"},
}};
static_assert(orvik_core::covers(kSysinfoTexts, SK::SystemFileError));
static_assert(orvik_core::texts_distinct(kSysinfoTexts));
}  // namespace

// With the text "no processor in /proc/cpuinfo", a SystemFileError reads "Error reading system
// information: no processor in /proc/cpuinfo".
std::string to_string(const SysinfoError& e) {
    return fmt::format("{}: {}", orvik_core::row(kSysinfoTexts, e.kind).text, e.text);
}

// The same error reads SystemFileError("no processor in /proc/cpuinfo") here, with its text quoted
// and escaped.
std::string debug(const SysinfoError& e) {
    return fmt::format("{}({:?})", orvik_core::row(kSysinfoTexts, e.kind).name, e.text);
}

// The operating system part has no way to report an error, so only the machine part can fail the
// whole. Its error is then passed on unchanged and the names already gathered are dropped; no
// partial profile is returned.
std::expected<Profile, SysinfoError> SystemProfile::collect() {
    Profile p;
    p.os = collect_os_info();
    auto machine = collect_machine_info();
    if (!machine) return std::unexpected(machine.error());
    p.machine = std::move(*machine);
    return p;
}

}  // namespace orvik_sysinfo
