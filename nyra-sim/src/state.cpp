// The units' state file (form in nyra_sim/state.hpp).

#include "nyra_sim/state.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "scenario_json.hpp"

namespace nyra::sim {

namespace {

using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
using nyra::device::LedMode;
using scenario_json::Errors;
using scenario_json::item_path;
using scenario_json::json;
using scenario_json::Object;

using Bytes = std::vector<std::uint8_t>;

// Turns the states of the USB-C and DDC units into one JSON text, applies such a text to units
// again, and writes text to a file by way of a temporary one. Reading starts from a copy of each
// unit's present state, so a member absent from the text keeps its present value. One Errors
// object is shared by the whole reading, and units are changed only after everything has been read
// without an error: a text is applied to all its units or to none. The tables below serve both
// directions, so a name that is written can be read back.
constexpr std::array<std::pair<std::string_view, ActiveImage>, 4> kImages{{
    {"bootloader", ActiveImage::Bootloader},
    {"image1", ActiveImage::Image1},
    {"image2", ActiveImage::Image2},
    {"invalid", ActiveImage::Invalid},
}};
constexpr std::array<std::pair<std::string_view, LedMode>, 3> kLeds{{
    {"on", LedMode::On},
    {"flash", LedMode::Flash},
    {"off", LedMode::Off},
}};
constexpr std::size_t kScreenFields = 5;
constexpr std::uint64_t kMaxRow = 0xFFFF;

// Searches the table by value. A value that is not in the table gets the first entry's name, so a
// new enumerator needs its own row here, or it would be written as another one.
template <class T, std::size_t N>
std::string_view name_of(const std::array<std::pair<std::string_view, T>, N>& names, T value) {
    for (const auto& [name, v] : names) {
        if (v == value) return name;
    }
    return names.front().first;
}

// Looks the member's text up in the table and sets `out` only on an exact match. An absent member
// leaves `out` as it was, while a text outside the table is an error that quotes it.
template <class T, std::size_t N>
void read_name(Object& o, std::string_view key,
               const std::array<std::pair<std::string_view, T>, N>& names, T& out) {
    std::string text;
    o.text(key, text);
    // Without this check an absent member would leave `text` empty and be refused below as an
    // unknown name.
    if (!o.errors().ok() || !o.has(key)) return;
    for (const auto& [name, v] : names) {
        if (name == text) {
            out = v;
            return;
        }
    }
    o.errors().fail(ScenarioErrorKind::InvalidValue, o.path_of(key), fmt::format("\"{}\"", text));
}

// Gives two lower-case digits per byte with nothing between them: the bytes 0x0a and 0xff become
// "0aff", and no bytes give an empty string.
std::string hex(const Bytes& bytes) {
    return fmt::format("{:02x}", fmt::join(bytes, ""));
}

json version_json(const FirmwareVersion& v) {
    return json{{"major", v.major},
                {"minor", v.minor},
                {"revision", v.revision},
                {"build", v.build},
                {"git_sha1", v.git_sha1}};
}

// JSON keys are strings, so a row number is written in decimal: row 300 gets the key "300".
// read_flash parses the same form.
template <class Key>
json flash_json(const std::map<Key, Bytes>& flash) {
    json out = json::object();
    for (const auto& [row, bytes] : flash) out[std::to_string(row)] = hex(bytes);
    return out;
}

// Builds the members both kinds of unit share. The order in the lists carries the meaning: entry 0
// of "firmware" is image 1 and entry 1 is image 2, and a slot is known only by its position.
json common_json(ActiveImage image, const std::array<FirmwareVersion, 2>& versions,
                 const std::array<Bytes, 4>& slots) {
    json slots_json = json::array();
    for (const auto& slot : slots) slots_json.push_back(hex(slot));
    return json{{"active_image", name_of(kImages, image)},
                {"firmware", json::array({version_json(versions[0]), version_json(versions[1])})},
                {"slots", std::move(slots_json)}};
}

// Needs exactly two entries, since the position says which image a version belongs to. Each number
// is limited to the range of the field it goes into, and a member missing from an entry leaves
// that field unchanged.
void read_versions(Object& o, std::array<FirmwareVersion, 2>& out) {
    const json* list = o.list("firmware");
    if (list == nullptr) return;
    if (list->size() != out.size()) {
        o.errors().fail(ScenarioErrorKind::InvalidValue, o.path_of("firmware"),
                        "expected the versions of images 1 and 2");
        return;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        Object v(o.errors(), (*list)[i], item_path(o.path_of("firmware"), i));
        v.number("major", out[i].major);
        v.number("minor", out[i].minor);
        v.number("revision", out[i].revision);
        v.number("build", out[i].build);
        v.number("git_sha1", out[i].git_sha1);
        // Refuses members of this entry that none of the reads above asked for, such as a misspelt
        // one.
        v.done();
    }
}

// The list must name all four slots. Each item replaces its slot as a whole, so an empty string
// empties the slot.
void read_slots(Object& o, std::array<Bytes, 4>& out) {
    const json* list = o.list("slots");
    if (list == nullptr) return;
    if (list->size() != out.size()) {
        o.errors().fail(ScenarioErrorKind::InvalidValue, o.path_of("slots"),
                        "expected four hex payloads");
        return;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto bytes =
            scenario_json::hex_value(o.errors(), (*list)[i], item_path(o.path_of("slots"), i));
        if (bytes) out[i] = std::move(*bytes);
    }
}

// Lays the rows of the text over those already in `out`: a row in both is replaced, and a row only
// in `out` stays. Each row must have exactly `row_size` bytes.
template <class Key>
void read_flash(Object& o, std::size_t row_size, std::map<Key, Bytes>& out) {
    const json* value = o.take("flash");
    if (value == nullptr || !o.errors().ok()) return;
    if (!value->is_object()) {
        o.errors().fail(ScenarioErrorKind::WrongType, o.path_of("flash"), "expected an object");
        return;
    }
    for (const auto& [key, bytes_json] : value->items()) {
        const auto path = o.path_of("flash") + "." + key;
        std::uint64_t row = 0;
        const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), row);
        // from_chars stops at the first character that is not a digit, so "12x" parses as 12 and
        // is caught only by comparing `end`. An empty key or a number too big for 64 bits sets
        // `ec`. The limit is checked before the number is narrowed to the key type, where 65536
        // could otherwise turn into row 0.
        if (ec != std::errc{} || end != key.data() + key.size() || row > kMaxRow) {
            o.errors().fail(ScenarioErrorKind::InvalidValue, path, "expected a row number");
            return;
        }
        auto bytes = scenario_json::hex_value(o.errors(), bytes_json, path);
        if (!bytes) return;
        if (bytes->size() != row_size) {
            o.errors().fail(ScenarioErrorKind::InvalidValue, path,
                            fmt::format("expected {} bytes", row_size));
            return;
        }
        out[static_cast<Key>(row)] = std::move(*bytes);
    }
}

// Takes the present state by value, overwrites the members it finds, and hands the result back.
// After an error the result is half read, so the caller must look at `errors` before using it.
UsbcUnitState read_usbc(Errors& errors, const json& value, const std::string& path,
                        UsbcUnitState st) {
    Object o(errors, value, path);
    read_name(o, "active_image", kImages, st.active_image);
    read_versions(o, st.fw_version);
    read_slots(o, st.slots);
    if (o.has("led")) {
        const json* led = o.take("led");
        st.led.reset();
        // take() gives null after an earlier error, so errors.ok() has to be tested before `led`
        // is dereferenced. A JSON null leaves the LED mode unset, which differs from an absent
        // member: that one keeps the present mode.
        if (errors.ok() && !led->is_null()) {
            const auto* it = led->is_string()
                                 ? std::ranges::find(kLeds, led->get<std::string>(),
                                                     &decltype(kLeds)::value_type::first)
                                 : kLeds.end();
            if (it == kLeds.end()) {
                errors.fail(ScenarioErrorKind::InvalidValue, o.path_of("led"),
                            "expected on, flash, off or null");
            } else {
                st.led = it->second;
            }
        }
    }
    o.flag("display_enabled", st.display_enabled);
    if (const json* edid = o.take("edid")) {
        if (auto bytes = scenario_json::hex_value(errors, *edid, o.path_of("edid"))) {
            // Whole pages only: no bytes, one page or two pages pass, while a page and a half does
            // not. The bytes are stored below even when this fails, which has no effect because
            // the kept error stops restore_state before it touches a unit.
            if (bytes->size() % usbc::kEdidPageSize != 0 ||
                bytes->size() > 2 * usbc::kEdidPageSize) {
                errors.fail(ScenarioErrorKind::InvalidValue, o.path_of("edid"),
                            "expected up to two 128-byte pages");
            }
            st.edid = std::move(*bytes);
        }
    }
    read_flash(o, usbc::kFlashRowSize, st.flash);
    // Three cases: a number sets the row, null clears it, and an absent member leaves it alone.
    if (const json* meta = o.take("meta_written"); meta != nullptr && !meta->is_null()) {
        if (auto row = scenario_json::unsigned_value(errors, *meta, o.path_of("meta_written"), 0,
                                                     usbc::kFlashRows - 1)) {
            st.meta_written = static_cast<std::size_t>(*row);
        }
    } else if (meta != nullptr) {
        st.meta_written.reset();
    }
    o.done();
    return st;
}

// Works as read_usbc does, for the members of a DDC unit.
DdcUnitState read_ddc(Errors& errors, const json& value, const std::string& path, DdcUnitState st) {
    Object o(errors, value, path);
    read_name(o, "active_image", kImages, st.active_image);
    read_versions(o, st.fw_version);
    read_slots(o, st.slots);
    o.text("name", st.name);
    o.number("serial", st.serial);
    o.number("product_id", st.product_id);
    if (const json* screen = o.list("screen")) {
        if (screen->size() != kScreenFields) {
            errors.fail(ScenarioErrorKind::InvalidValue, o.path_of("screen"),
                        "expected width, height, width_mm, height_mm and refresh");
        } else {
            std::array<std::uint16_t, kScreenFields> f{};
            for (std::size_t i = 0; i < f.size(); ++i) {
                if (auto n = scenario_json::unsigned_value(
                        errors, (*screen)[i], item_path(o.path_of("screen"), i), 0, 0xFFFF)) {
                    f[i] = static_cast<std::uint16_t>(*n);
                }
            }
            // The five numbers go by position: [2560, 1440, 600, 340, 60] becomes a resolution of
            // 2560 x 1440, a size of 600 x 340 mm and a refresh of 60.
            st.screen = {{f[0], f[1]}, {f[2], f[3]}, f[4]};
        }
    }
    read_flash(o, ddc_vcp::kFlashPageSize, st.flash);
    o.flag("update_complete", st.update_complete);
    o.done();
    return st;
}

}  // namespace

// Writes one entry per unit, keyed by path for USB-C units and by monitor name for DDC units.
// These keys have to be unique within their group, since a second unit with the same key would
// replace the first one's entry.
std::string state_text(const std::vector<std::shared_ptr<UsbcUnit>>& usbc,
                       const std::vector<std::shared_ptr<DdcUnit>>& ddc) {
    json doc{{"usbc", json::object()}, {"ddc", json::object()}};
    for (const auto& unit : usbc) {
        // The state is fetched once per unit, so all members of its entry come from the same copy.
        const auto st = unit->state();
        json u = common_json(st.active_image, st.fw_version, st.slots);
        u["led"] = st.led ? json(name_of(kLeds, *st.led)) : json(nullptr);
        u["display_enabled"] = st.display_enabled;
        u["edid"] = hex(st.edid);
        u["flash"] = flash_json(st.flash);
        u["meta_written"] = st.meta_written ? json(*st.meta_written) : json(nullptr);
        doc["usbc"][unit->path()] = std::move(u);
    }
    for (const auto& unit : ddc) {
        const auto st = unit->state();
        json u = common_json(st.active_image, st.fw_version, st.slots);
        u["name"] = st.name;
        u["serial"] = st.serial;
        u["product_id"] = st.product_id;
        u["screen"] = json::array({st.screen.res.width, st.screen.res.height, st.screen.size.width,
                                   st.screen.size.height, st.screen.refresh});
        u["flash"] = flash_json(st.flash);
        u["update_complete"] = st.update_complete;
        doc["ddc"][unit->monitor_name()] = std::move(u);
    }
    return doc.dump(2);
}

// Works in two passes: the first reads new states into the two lists, the second hands them to the
// units. Entries for units that are not in the given lists are ignored, whereas an unknown member
// at the top level is an error.
std::expected<void, ScenarioError> restore_state(std::string_view text,
                                                 const std::vector<std::shared_ptr<UsbcUnit>>& usbc,
                                                 const std::vector<std::shared_ptr<DdcUnit>>& ddc) {
    // With exceptions turned off, a text that is not JSON gives a discarded value, tested next.
    const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        return std::unexpected(ScenarioError{ScenarioErrorKind::NotJson, "state", {}, {}});
    }
    Errors errors;
    Object top(errors, doc, "state");
    std::vector<std::pair<std::shared_ptr<UsbcUnit>, UsbcUnitState>> usbc_states;
    std::vector<std::pair<std::shared_ptr<DdcUnit>, DdcUnitState>> ddc_states;
    // Gives null for an absent group, so a text with only "usbc" leaves the DDC units alone.
    const auto units_of = [&](std::string_view key) -> const json* {
        const json* units = top.take(key);
        if (units != nullptr && errors.ok() && !units->is_object()) {
            errors.fail(ScenarioErrorKind::WrongType, top.path_of(key), "expected an object");
            return nullptr;
        }
        return units;
    };
    if (const json* units = units_of("usbc")) {
        for (const auto& unit : usbc) {
            if (!units->contains(unit->path())) continue;
            const auto path = fmt::format("state.usbc[\"{}\"]", unit->path());
            usbc_states.emplace_back(
                unit, read_usbc(errors, units->at(unit->path()), path, unit->state()));
        }
    }
    if (const json* units = units_of("ddc")) {
        for (const auto& unit : ddc) {
            if (!units->contains(unit->monitor_name())) continue;
            const auto path = fmt::format("state.ddc[\"{}\"]", unit->monitor_name());
            auto st = read_ddc(errors, units->at(unit->monitor_name()), path, unit->state());
            if (errors.ok()) {
                // A name or screen the EDID cannot carry would leave the monitor without one.
                DdcUnitConfig probe;
                probe.name = st.name;
                probe.screen = st.screen;
                if (auto edid = monitor_edid(probe); !edid) {
                    errors.fail(
                        ScenarioErrorKind::InvalidValue, path,
                        fmt::format("its monitor's EDID: {}", edid::to_string(edid.error())));
                }
            }
            ddc_states.emplace_back(unit, std::move(st));
        }
    }
    top.done();
    // Nothing above has changed a unit, so returning here leaves them all as they were.
    if (!errors.ok()) return std::unexpected(*errors.first());
    for (const auto& [unit, st] : usbc_states) unit->restore(st);
    for (const auto& [unit, st] : ddc_states) unit->restore(st);
    return {};
}

namespace {

// A name beside `file` that no other write uses, in this process or another: a number drawn once
// per process and the count of this process's writes.
std::filesystem::path temporary_name(const std::filesystem::path& file) {
    static const std::uint64_t process = [] {
        std::random_device random;
        // The first draw is widened to 64 bits before the shift, as shifting a 32-bit value by 32
        // is undefined.
        return (std::uint64_t{random()} << 32) ^ random();
    }();
    static std::atomic<std::uint64_t> writes{0};
    auto temp = file;
    temp += fmt::format(".{:016x}-{}.tmp", process, writes++);
    return temp;
}

}  // namespace

// With a sleep of 1 ms after each refusal, a rename that keeps being refused is given up after at
// least 50 ms.
constexpr int kReplaceAttempts = 50;

std::expected<void, std::string> write_state_file(const std::filesystem::path& file,
                                                  std::string_view text) {
    // Under a name of its own: two processes on one state file (the window and a nyra-tool
    // command) never write into each other's temporary file. (Not opened with noreplace, which
    // the Windows C runtime refuses.)
    const auto temp = temporary_name(file);
    // Removes the temporary file and words the error. The caller's errno arrives by value, so the
    // removal cannot change it. A code of 0 means that the stream failed without setting errno.
    const auto failed = [&temp](std::string_view what, int code) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::unexpected(
            fmt::format("cannot {} {}: {}", what, temp.string(),
                        code != 0 ? std::generic_category().message(code) : "the write failed"));
    };
    // Cleared first, so that a value left by some earlier call is not reported as the cause.
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return failed("create", errno);
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so an error such as a full disk may show only now.
    // The stream is therefore tested after the close, and before the old file is replaced.
    out.close();
    if (!out) return failed("write", errno);

    // Windows refuses to replace a file another writer is replacing at that moment, or that a
    // reader has open (access denied); such a moment passes, so the rename is tried again a few
    // times. Other errors are not.
    std::error_code ec;
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        std::filesystem::rename(temp, file, ec);
        // Success leaves `ec` clear, which also differs from permission_denied, so this ends the
        // loop both on success and on an error that waiting would not cure.
        if (ec != std::errc::permission_denied) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::unexpected(fmt::format("cannot replace {}: {}", file.string(), ec.message()));
    }
    return {};
}

}  // namespace nyra::sim
