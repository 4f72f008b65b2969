// The scenario reader: the top level and the units. The host's part is in scenario_host.cpp.

#include <array>
#include <set>

#include <fmt/format.h>

#include "nyra_sim/scenario.hpp"
#include "scenario_host.hpp"
#include "scenario_json.hpp"

namespace nyra::sim {

namespace {

using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
using scenario_json::Errors;
using scenario_json::item_path;
using scenario_json::json;
using scenario_json::Object;

// Limits what a scenario may store in a slot, for USB-C and DDC units alike. The larger
// kMaxDdcSlotRead applies only to the size fault.
constexpr std::size_t kMaxSlotPayload = 61;
// One hour.
constexpr std::uint64_t kMaxAbsenceMs = 3'600'000;
constexpr std::uint64_t kMaxCount = 0xFFFF'FFFF;  // of exchanges or packets
// These two apply when a unit leaves out reset_ms or display_ms.
constexpr std::uint64_t kDefaultResetMs = 2000;
constexpr std::uint64_t kDefaultDisplayMs = 500;
constexpr std::uint64_t kDefaultDdcNyraId = 0x00C0FFEE87654321;
// Upper limit for the DDC identity_size fault, which may make the block shorter or longer than the
// real one.
constexpr std::uint64_t kMaxTransfer = 511;
constexpr std::uint64_t kSlotCount = 4;
// What a slot read can carry: a USB-C reply holds 61 payload bytes; a DDC block's length byte
// counts the payload and 3 framing bytes.
constexpr std::uint64_t kMaxUsbcSlotRead = kMaxSlotPayload;
// 252 + 3 is 255, the largest value the length byte can state.
constexpr std::uint64_t kMaxDdcSlotRead = 252;
constexpr std::uint64_t kMaxPixels = 16384;
constexpr std::uint64_t kIdentityReportSize = 64;
constexpr std::uint64_t kSlotReportSize = 68;
// partial_send may be at most one less than this, 131, so that the send stays partial.
constexpr std::uint64_t kEdidPageReportSize = 132;

/// Whether a version is read for a USB-C unit, whose identity report packs it.
enum class VersionForm { Full, Packed };

struct ImageName {
    std::string_view name;
    ActiveImage image;
};
// The names a scenario may use for active_image. The error text in read_image repeats them and has
// to change along with this table.
constexpr std::array<ImageName, 4> kImageNames{{
    {"bootloader", ActiveImage::Bootloader},
    {"image1", ActiveImage::Image1},
    {"image2", ActiveImage::Image2},
    {"invalid", ActiveImage::Invalid},
}};

// Leaves `out` at the config's own default when the member is absent, and also when reading it
// fails.
void read_image(Object& unit, ActiveImage& out) {
    if (!unit.has("active_image")) return;
    std::string text;
    unit.text("active_image", text);
    // Stops after a failure, including one from an earlier member, so the lookup does not judge a
    // text that was not read.
    if (!unit.errors().ok()) return;
    const auto* it = std::ranges::find(kImageNames, text, &ImageName::name);
    if (it == kImageNames.end()) {
        unit.errors().fail(ScenarioErrorKind::InvalidValue, unit.path_of("active_image"),
                           "expected bootloader, image1, image2 or invalid");
        return;
    }
    out = it->image;
}

void read_version(Errors& errors, const json& value, const std::string& path, VersionForm form,
                  FirmwareVersion& out) {
    Object v(errors, value, path);
    // The packed form has four bits for major and minor and sixteen for the build.
    const bool packed = form == VersionForm::Packed;
    // A major version of 16 is therefore refused for a USB-C unit but accepted for a DDC one.
    v.number("major", out.major, packed ? 15 : 255);
    v.number("minor", out.minor, packed ? 15 : 255);
    v.number("revision", out.revision);
    v.number("build", out.build, packed ? 0xFFFFu : 0xFFFF'FFFFu);
    // The packed form has no place for the hash, so it is not read for USB-C units.
    if (!packed) v.number("git_sha1", out.git_sha1);
    v.done();
}

template <typename Config>
void read_versions(Object& unit, VersionForm form, Config& config) {
    // Works for both unit configs, since both have bootloader_version and fw_version; `form`
    // carries the difference between them.
    if (const json* boot = unit.take("bootloader_version")) {
        read_version(unit.errors(), *boot, unit.path_of("bootloader_version"), form,
                     config.bootloader_version);
    }
    if (const json* images = unit.list("firmware")) {
        const auto path = unit.path_of("firmware");
        // Both versions are needed once the list is given; a list with one entry is an error and
        // not a partial update.
        if (images->size() != config.fw_version.size()) {
            unit.errors().fail(ScenarioErrorKind::InvalidValue, path,
                               "expected the versions of images 1 and 2");
            return;
        }
        // Entry 0 is image 1 and entry 1 is image 2, the order in which DdcUnit indexes
        // fw_version.
        for (std::size_t i = 0; i < images->size(); ++i) {
            read_version(unit.errors(), (*images)[i], item_path(path, i), form,
                         config.fw_version[i]);
        }
    }
}

// Fills the factory slots by position. A shorter list leaves the remaining slots untouched, and
// the first bad entry ends the reading.
void read_slots(Object& unit, std::array<std::vector<std::uint8_t>, 4>& slots) {
    const json* list = unit.list("slots");
    if (list == nullptr) return;
    const auto path = unit.path_of("slots");
    if (list->size() > slots.size()) {
        unit.errors().fail(ScenarioErrorKind::InvalidValue, path,
                           "expected up to four hex payloads");
        return;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& slot = (*list)[i];
        // A null holds a place without filling it: [null, "0102"] gives slot 1 two bytes and
        // leaves slot 0 alone.
        if (slot.is_null()) continue;
        auto bytes = scenario_json::hex_value(unit.errors(), slot, item_path(path, i));
        if (!bytes) return;
        // The limit counts decoded bytes and not hex digits: 61 bytes pass and 62 are refused.
        if (bytes->size() > kMaxSlotPayload) {
            unit.errors().fail(
                ScenarioErrorKind::OutOfRange, item_path(path, i),
                fmt::format("{} bytes, a slot holds at most {}", bytes->size(), kMaxSlotPayload));
            return;
        }
        slots[i] = std::move(*bytes);
    }
}

// Assigns both durations even when the scenario names neither, so the defaults above replace
// whatever the config type starts with: 2000 ms and 500 ms.
void read_absences(Object& unit, orvik_core::Duration& reset, orvik_core::Duration& display) {
    std::uint64_t reset_ms = kDefaultResetMs;
    std::uint64_t display_ms = kDefaultDisplayMs;
    unit.number("reset_ms", reset_ms, kMaxAbsenceMs);
    unit.number("display_ms", display_ms, kMaxAbsenceMs);
    reset = std::chrono::milliseconds(reset_ms);
    display = std::chrono::milliseconds(display_ms);
}

// A name allowed in a scenario and the number read_named returns for it. Keeping the number in a
// byte lets one template serve tables for different enumerations.
struct Named {
    std::string_view name;
    std::uint8_t value;
};
// The 0 and 1 have meaning only in read_exchange_failures, which turns them into
// DdcExchangeFailure::Op.
constexpr std::array<Named, 2> kOps{{{"read", 0}, {"write", 1}}};
constexpr std::array<Named, 4> kPackets{{{"any", static_cast<std::uint8_t>(DdcPacket::Any)},
                                         {"length", static_cast<std::uint8_t>(DdcPacket::Length)},
                                         {"data", static_cast<std::uint8_t>(DdcPacket::Data)},
                                         {"final", static_cast<std::uint8_t>(DdcPacket::Final)}}};

/// One of `names`, by its name; `expected` lists them for the error.
template <std::size_t N>
std::optional<std::uint8_t> read_named(Object& o, std::string_view key,
                                       const std::array<Named, N>& names,
                                       std::string_view expected) {
    // An empty result means either that the member is absent or that it was wrong; only the error
    // state tells the two apart. Callers then keep their default.
    if (!o.has(key)) return std::nullopt;
    std::string text;
    o.text(key, text);
    if (!o.errors().ok()) return std::nullopt;
    const auto* it = std::ranges::find(names, text, &Named::name);
    if (it == names.end()) {
        o.errors().fail(ScenarioErrorKind::InvalidValue, o.path_of(key), std::string(expected));
        return std::nullopt;
    }
    return it->value;
}

// Reads the list of single exchange failures. In an entry, op and code are required, while packet
// may be left out and keeps the default of DdcExchangeFailure.
void read_exchange_failures(Object& faults, std::vector<DdcExchangeFailure>& out) {
    const json* list = faults.list("fail_once");
    if (list == nullptr) return;
    for (std::size_t i = 0; i < list->size() && faults.errors().ok(); ++i) {
        const auto path = item_path(faults.path_of("fail_once"), i);
        Object f(faults.errors(), (*list)[i], path);
        // Reports one missing member: op if it is absent, even when code is absent too, and code
        // otherwise.
        if (faults.errors().ok() && (!f.has("op") || !f.has("code"))) {
            faults.errors().fail(ScenarioErrorKind::MissingMember,
                                 f.path_of(f.has("op") ? "code" : "op"));
            return;
        }
        DdcExchangeFailure failure;
        if (auto op = read_named(f, "op", kOps, "expected read or write")) {
            failure.op = *op == 0 ? DdcExchangeFailure::Op::Read : DdcExchangeFailure::Op::Write;
        }
        f.number("code", failure.code);
        if (auto packet =
                read_named(f, "packet", kPackets, "expected any, length, data or final")) {
            // Undoes the cast made in kPackets, so the number is a valid DdcPacket.
            failure.packet = static_cast<DdcPacket>(*packet);
        }
        f.done();
        // Also reached when a member above was wrong. The half-read entry goes no further, because
        // read_scenario returns the error in place of the scenario.
        out.push_back(failure);
    }
}

void read_monitor_mode(Object& faults,
                       std::optional<std::pair<std::uint32_t, std::uint32_t>>& out) {
    const json* list = faults.list("monitor_mode");
    if (list == nullptr) return;
    const auto path = faults.path_of("monitor_mode");
    // Exactly two numbers, as in [1920, 1080].
    if (list->size() != 2) {
        faults.errors().fail(ScenarioErrorKind::InvalidValue, path, "expected width and height");
        return;
    }
    auto width = scenario_json::unsigned_value(faults.errors(), (*list)[0], item_path(path, 0), 1,
                                               kMaxPixels);
    auto height = scenario_json::unsigned_value(faults.errors(), (*list)[1], item_path(path, 1), 1,
                                                kMaxPixels);
    // Set only when both numbers are good, so a mode with one bad side does not come through half
    // filled. Zero is refused for either side, since the lower limit is 1.
    if (width && height) {
        out = std::pair{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
    }
}

// "slot_read_size": [slot, size]: reads of the slot answer that many bytes.
void read_slot_read_size(Object& faults, std::optional<std::pair<std::uint8_t, std::size_t>>& out,
                         std::size_t max_size) {
    const json* list = faults.list("slot_read_size");
    if (list == nullptr) return;
    const auto path = faults.path_of("slot_read_size");
    if (list->size() != 2) {
        faults.errors().fail(ScenarioErrorKind::InvalidValue, path, "expected a slot and a size");
        return;
    }
    // The slot runs from 0 to 3. The size starts at 1, and its upper limit comes from the caller:
    // 61 for USB-C and 252 for DDC.
    auto slot = scenario_json::unsigned_value(faults.errors(), (*list)[0], item_path(path, 0), 0,
                                              kSlotCount - 1);
    auto size =
        scenario_json::unsigned_value(faults.errors(), (*list)[1], item_path(path, 1), 1, max_size);
    if (slot && size) out = std::pair{static_cast<std::uint8_t>(*slot), std::size_t{*size}};
}

// Builds one USB-C unit's config. Defaults that depend on the position in the list are set first,
// and the members then overwrite them. Errors gather in `errors` and the reading goes on, so the
// caller must check them before it uses the result.
UsbcUnitConfig read_usbc(Errors& errors, const json& value, const std::string& path,
                         std::size_t index) {
    UsbcUnitConfig c;
    // The path counts from 0 and the monitor name from 1: the first unit is /dev/hidraw-sim0 with
    // monitor USB-C-1. Units that leave these out therefore do not clash with each other.
    c.path = fmt::format("/dev/hidraw-sim{}", index);
    c.monitor_name = fmt::format("USB-C-{}", index + 1);
    Object unit(errors, value, path);
    unit.text("path", c.path);
    unit.number("vendor_id", c.vendor_id);
    unit.number("product_id", c.product_id);
    unit.text("serial_number", c.serial_number);
    read_image(unit, c.active_image);
    unit.number("silicon_id", c.silicon_id);
    unit.number("nyra_id", c.nyra_id);
    read_versions(unit, VersionForm::Packed, c);
    read_slots(unit, c.slots);
    unit.text("monitor", c.monitor_name);
    unit.flag("display_enabled", c.display_enabled);
    unit.number("edid_serial", c.default_edid_serial);
    read_absences(unit, c.reset_absence, c.display_absence);
    if (const json* value_of_faults = unit.take("faults")) {
        Object faults(errors, *value_of_faults, unit.path_of("faults"));
        // The lower limit is 1, so the first exchange is number 1 and a 0 is refused.
        faults.number("fail_exchange", c.fail_exchange, kMaxCount, 1);
        faults.text("message", c.fail_message);
        faults.flag("never_return_after_reset", c.never_return_after_reset);
        // The pages are numbered 0 and 1, so 1 is the highest that can be refused.
        faults.number("refuse_edid_page", c.refuse_edid_page, 1);
        faults.flag("never_return_after_display_change", c.never_return_after_display_change);
        faults.flag("return_in_bootloader", c.return_in_bootloader);
        faults.flag("update_not_taken", c.update_not_taken);
        faults.flag("refuse_flash_mode", c.refuse_flash_mode);
        faults.number("open_failures", c.open_failures, kMaxCount);
        faults.number("short_identity", c.short_identity, kIdentityReportSize);
        faults.number("short_slot_read", c.short_slot_read, kSlotReportSize);
        faults.number("partial_send", c.partial_send, kEdidPageReportSize - 1);
        faults.number("corrupt_slot", c.corrupt_slot, kSlotCount - 1);
        read_slot_read_size(faults, c.slot_read_size, kMaxUsbcSlotRead);
        read_monitor_mode(faults, c.monitor_mode);
        faults.flag("no_monitor", c.no_monitor);
        faults.done();
    }
    unit.done();
    return c;
}

// Builds one DDC unit's config in the same way as read_usbc, with two differences: the kind is
// read first because the default monitor name depends on it, and the finished config must yield an
// EDID.
DdcUnitConfig read_ddc(Errors& errors, const json& value, const std::string& path,
                       std::size_t index) {
    DdcUnitConfig c;
    Object unit(errors, value, path);
    std::string kind = "hdmi";
    unit.text("kind", kind);
    if (kind == "hdmi") {
        c.unit_type = nyra::device::UnitType::Hdmi;
    } else if (kind == "mdp") {
        c.unit_type = nyra::device::UnitType::MiniDisplayPort;
    } else {
        // Records the error and carries on; the monitor name below then takes the HDMI form.
        errors.fail(ScenarioErrorKind::InvalidValue, unit.path_of("kind"), "expected hdmi or mdp");
    }
    // The second entry of the list becomes DP-2 when its kind is mdp and HDMI-2 otherwise. The
    // number is the place in the list, not a count per kind. It is set before the monitor member
    // is read, so a given name wins.
    c.monitor = fmt::format("{}-{}", kind == "mdp" ? "DP" : "HDMI", index + 1);
    unit.text("monitor", c.monitor);
    unit.text("name", c.name);
    unit.number("serial", c.serial);
    unit.number("product_id", c.product_id);
    read_image(unit, c.active_image);
    unit.number("silicon_id", c.silicon_id);
    // The config's id is wider than 64 bits: the identity block takes 16 bytes from it. A scenario
    // can set the low 8 of them, and the upper 8 are zero.
    std::uint64_t nyra_id = kDefaultDdcNyraId;
    unit.number("nyra_id", nyra_id);
    c.nyra_id = nyra_id;
    read_versions(unit, VersionForm::Full, c);
    read_slots(unit, c.slots);
    read_absences(unit, c.reset_absence, c.display_absence);
    if (const json* value_of_faults = unit.take("faults")) {
        Object faults(errors, *value_of_faults, unit.path_of("faults"));
        faults.number("drop_after_packet", c.faults.drop_after_packet, kMaxCount, 1);
        faults.flag("corrupt_checksum", c.faults.corrupt_checksum);
        faults.number("probe_answer", c.faults.probe_answer);
        read_exchange_failures(faults, c.faults.fail_once);
        faults.number("length_word", c.faults.length_word);
        faults.number("identity_size", c.faults.identity_size, kMaxTransfer);
        faults.number("corrupt_slot", c.faults.corrupt_slot, kSlotCount - 1);
        read_slot_read_size(faults, c.faults.slot_read_size, kMaxDdcSlotRead);
        read_monitor_mode(faults, c.faults.monitor_mode);
        faults.flag("never_return_after_display_change",
                    c.faults.never_return_after_display_change);
        faults.flag("never_return_after_reset", c.faults.never_return_after_reset);
        faults.flag("return_in_bootloader", c.faults.return_in_bootloader);
        faults.done();
    }
    unit.done();
    // Only a config read without errors is tried, so a failure here is about the values themselves
    // and does not follow from a member that was already refused.
    if (errors.ok()) {
        // A name or screen the EDID cannot carry would leave the monitor without one.
        if (auto edid = monitor_edid(c); !edid) {
            // Reported against the unit as a whole, because name, serial, product id and screen
            // all go into the EDID.
            errors.fail(ScenarioErrorKind::InvalidValue, path,
                        fmt::format("its monitor's EDID: {}", edid::to_string(edid.error())));
        }
    }
    return c;
}

/// Refuses a value met before: a second unit on one path, a second monitor of one name.
void check_unique(Errors& errors, std::set<std::string>& seen, const std::string& value,
                  const std::string& path) {
    // insert() reports false in `second` when the value was already in the set. After an earlier
    // error nothing is inserted, so a half-read config cannot cause a second complaint.
    if (errors.ok() && !seen.insert(value).second) {
        errors.fail(ScenarioErrorKind::UsedTwice, path, fmt::format("\"{}\"", value));
    }
}

}  // namespace

// Parses the text, then reads the host, the USB-C units, the general settings and the DDC units
// into one Scenario. Readers share one Errors object, and the loops over units stop once it holds
// an error. The caller gets a complete scenario or the first error, not a partial result.
std::expected<Scenario, ScenarioError> read_scenario(std::string_view json_text) {
    // With exceptions off, nlohmann::json returns a discarded value for malformed text, which the
    // next check turns into NotJson.
    const json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded())
        return std::unexpected(ScenarioError{ScenarioErrorKind::NotJson, "scenario", {}, {}});
    Errors errors;
    Scenario scenario;
    std::set<std::string> paths;
    // Shared by host monitors, USB-C units and DDC units, since the names must differ across all
    // three. A host monitor called HDMI-1 clashes with a first DDC unit that keeps its default
    // name.
    std::set<std::string> monitors;
    Object top(errors, doc, "scenario");
    if (const json* host = top.take("host")) {
        scenario.host = read_host(errors, *host, top.path_of("host"));
        for (std::size_t i = 0; i < scenario.host.monitors.size(); ++i) {
            check_unique(errors, monitors, scenario.host.monitors[i].name,
                         item_path(top.path_of("host") + ".monitors", i) + ".name");
        }
    }
    if (const json* units = top.list("usbc")) {
        for (std::size_t i = 0; i < units->size() && errors.ok(); ++i) {
            const auto path = item_path(top.path_of("usbc"), i);
            auto config = read_usbc(errors, (*units)[i], path, i);
            // Checks the value in the config and not the one in the JSON, so a path or name filled
            // in by default is compared too.
            check_unique(errors, paths, config.path, path + ".path");
            check_unique(errors, monitors, config.monitor_name, path + ".monitor");
            scenario.usbc.push_back(std::move(config));
        }
    }
    top.text("state_file", scenario.state_file);
    if (top.has("clock")) {
        std::string text;
        top.text("clock", text);
        // If the member was not a text, that error stands and the empty string is not judged as a
        // clock mode.
        if (errors.ok()) {
            if (const auto mode = parse_clock_mode(text)) {
                scenario.clock = *mode;
            } else {
                errors.fail(ScenarioErrorKind::InvalidValue, top.path_of("clock"),
                            "expected virtual or real");
            }
        }
    }
    if (const json* hid = top.take("hid")) {
        Object h(errors, *hid, top.path_of("hid"));
        h.number("enumeration_failures", scenario.hid_enumeration_failures, kMaxCount);
        h.done();
    }
    if (const json* services = top.take("services")) {
        Object o(errors, *services, top.path_of("services"));
        if (const json* receipts = o.list("refused_receipts")) {
            for (std::size_t i = 0; i < receipts->size() && errors.ok(); ++i) {
                const json& item = (*receipts)[i];
                // Checked first because get<std::string>() throws on a value of another type,
                // while errors here are meant to come back as a ScenarioError.
                if (!item.is_string()) {
                    errors.fail(ScenarioErrorKind::WrongType,
                                item_path(o.path_of("refused_receipts"), i), "expected a text");
                } else {
                    scenario.services.refused_receipts.push_back(item.get<std::string>());
                }
            }
        }
        o.done();
    }
    if (const json* units = top.list("ddc")) {
        for (std::size_t i = 0; i < units->size() && errors.ok(); ++i) {
            const auto path = item_path(top.path_of("ddc"), i);
            auto config = read_ddc(errors, (*units)[i], path, i);
            // DDC units have no HID path, so only the monitor name is checked.
            check_unique(errors, monitors, config.monitor, path + ".monitor");
            scenario.ddc.push_back(std::move(config));
        }
    }
    top.done();
    // first() is dereferenced only here, where an error is known to exist.
    if (!errors.ok()) return std::unexpected(*errors.first());
    return scenario;
}

}  // namespace nyra::sim
