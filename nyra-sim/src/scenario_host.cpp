/*
 * Reads the virtual host's part of a scenario from JSON into a HostScenario with its monitors,
 * their EDID bytes, modes and DPI, and the faults to simulate. Control runs from read_host through
 * read_monitor to the smaller readers, which share one Errors object. After the first failure the
 * remaining reads do nothing, so most steps need no check of their own, and a returned value is
 * only meaningful while errors.ok() holds. Each reader takes the members it knows from an Object
 * and then calls done(), which rejects the leftovers.
 */
#include "scenario_host.hpp"

#include <fmt/format.h>
#include <edid/builder.hpp>

namespace nyra::sim {

namespace {

using orvik_monitor::DpiPair;
using orvik_monitor::OutputMode;
using orvik_monitor::sim::SimMonitor;
using scenario_json::Errors;
using scenario_json::item_path;
using scenario_json::json;
using scenario_json::Object;

constexpr std::uint32_t kDefaultRefreshHz = 60;
constexpr std::uint32_t kMaxU32 = 0xFFFF'FFFF;

/// A list of exactly `n` items, or null after an error.
const json* items(Errors& errors, const json& value, const std::string& path, std::size_t min,
                  std::size_t max, std::string_view what) {
    // The length may lie anywhere from min to max, both included: pairs pass 2 and 2, modes pass 2
    // and 3. The returned pointer refers into the caller's JSON, and `what` becomes the error
    // detail when the length is wrong.
    const json* list = scenario_json::list_value(errors, value, path);
    if (list != nullptr && (list->size() < min || list->size() > max)) {
        errors.fail(ScenarioErrorKind::InvalidValue, path, std::string(what));
        return nullptr;
    }
    return list;
}

/// [a, b] of unsigned 32-bit numbers.
void read_pair(Object& o, std::string_view key, std::uint32_t& a, std::uint32_t& b) {
    const json* v = o.take(key);
    // An absent member leaves a and b as they were, so whatever the caller put there acts as the
    // default. read_dpi depends on this.
    if (v == nullptr) return;
    const auto path = o.path_of(key);
    const json* pair = items(o.errors(), *v, path, 2, 2, "expected two numbers");
    if (pair == nullptr) return;
    auto first =
        scenario_json::unsigned_value(o.errors(), (*pair)[0], item_path(path, 0), 0, kMaxU32);
    auto second =
        scenario_json::unsigned_value(o.errors(), (*pair)[1], item_path(path, 1), 0, kMaxU32);
    // Both halves are written together or not at all, so a bad second number can't leave a
    // half-updated pair.
    if (first && second) {
        a = static_cast<std::uint32_t>(*first);
        b = static_cast<std::uint32_t>(*second);
    }
}

void read_position(Object& o, std::int32_t& x, std::int32_t& y) {
    const json* v = o.take("position");
    if (v == nullptr) return;
    const auto path = o.path_of("position");
    const json* pair = items(o.errors(), *v, path, 2, 2, "expected two numbers");
    if (pair == nullptr) return;
    auto first = scenario_json::signed_value(o.errors(), (*pair)[0], item_path(path, 0));
    auto second = scenario_json::signed_value(o.errors(), (*pair)[1], item_path(path, 1));
    // Same all-or-nothing rule as read_pair, but over the signed 32-bit range, so a monitor can
    // sit at negative coordinates such as [-1920, 0].
    if (first && second) {
        x = *first;
        y = *second;
    }
}

void read_modes(Object& o, std::vector<OutputMode>& out) {
    const json* list = o.list("modes");
    if (list == nullptr) return;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto path = item_path(o.path_of("modes"), i);
        const json* mode = items(o.errors(), (*list)[i], path, 2, 3,
                                 "expected width, height and an optional refresh rate");
        if (mode == nullptr) return;
        // The third slot holds the default refresh rate and is overwritten only when the mode
        // lists three numbers: [1920, 1080] gives 1920, 1080, 60, while [1920, 1080, 75] gives
        // 1920, 1080, 75. The length check above keeps j within these three slots.
        std::array<std::uint32_t, 3> values{0, 0, kDefaultRefreshHz};
        for (std::size_t j = 0; j < mode->size(); ++j) {
            auto n = scenario_json::unsigned_value(o.errors(), (*mode)[j], item_path(path, j), 0,
                                                   kMaxU32);
            // Modes already appended stay in `out` after a failure; the recorded error is what
            // tells the caller to disregard them.
            if (!n) return;
            values[j] = static_cast<std::uint32_t>(*n);
        }
        out.push_back(OutputMode{values[0], values[1], values[2], 1});
    }
}

void read_dpi(Object& monitor, std::optional<orvik_monitor::Dpi>& out) {
    const json* value = monitor.take("dpi");
    if (value == nullptr) return;
    Object d(monitor.errors(), *value, monitor.path_of("dpi"));
    // has() is also false when the value isn't an object. Checking ok() first keeps that case from
    // being treated as a missing member; the WrongType error is already recorded.
    if (!d.has("effective") && monitor.errors().ok()) {
        monitor.errors().fail(ScenarioErrorKind::MissingMember, d.path_of("effective"));
        return;
    }
    orvik_monitor::Dpi dpi;
    read_pair(d, "effective", dpi.effective.x, dpi.effective.y);
    // The copy must come after "effective" is read and before the other three, since those keep
    // their current value when absent. With effective [144, 144] and raw [110, 110], angular and
    // default end up at 144 and raw at 110.
    dpi.angular = dpi.raw = dpi.default_dpi = dpi.effective;
    read_pair(d, "angular", dpi.angular.x, dpi.angular.y);
    read_pair(d, "raw", dpi.raw.x, dpi.raw.y);
    read_pair(d, "default", dpi.default_dpi.x, dpi.default_dpi.y);
    d.done();
    out = dpi;
}

/// A 128-byte EDID from its description.
std::vector<std::uint8_t> read_edid(Errors& errors, const json& value, const std::string& path) {
    Object e(errors, value, path);
    std::string vendor(edid::kStationManufacturerId);
    std::uint16_t product_id = 0;
    std::uint32_t serial = 0;
    std::uint8_t week = 0;
    std::uint16_t year = edid::kTestScreenYear;
    std::optional<std::string> name;
    std::optional<std::uint16_t> width;
    std::optional<std::uint16_t> height;
    std::uint16_t width_mm = 0;
    std::uint16_t height_mm = 0;
    double refresh = kDefaultRefreshHz;
    e.text("vendor", vendor);
    e.number("product_id", product_id);
    e.number("serial", serial);
    e.number("week", week);
    e.number("year", year);
    // name.emplace() creates the string that text() fills, so it runs only if the member exists.
    // Otherwise an absent name would become an empty one and still be passed to the builder below.
    if (e.has("name")) e.text("name", name.emplace());
    e.number("width", width);
    e.number("height", height);
    e.number("width_mm", width_mm);
    e.number("height_mm", height_mm);
    e.real("refresh", refresh);
    e.done();
    // Width and height are only useful as a pair. The error points at the absent one: a
    // description with just a width reports the path of "height".
    if (errors.ok() && width.has_value() != height.has_value()) {
        errors.fail(ScenarioErrorKind::MissingMember, e.path_of(width ? "height" : "width"),
                    "a timing needs both");
    }
    // Stop before the builder sees values from a description that failed to read. The empty vector
    // returned here goes with a recorded error.
    if (!errors.ok()) return {};

    edid::EdidBuilder builder;
    // The builder applies its own rules to the values. This failure is reported at the whole
    // EDID's path, since it may concern any of the five fields, whereas name and timing failures
    // point at a member.
    if (auto r = builder.set_vendor_data({vendor, product_id, serial, week, year}); !r) {
        errors.fail(ScenarioErrorKind::InvalidValue, path, std::string(edid::to_string(r.error())));
        return {};
    }
    if (name) {
        if (auto r = builder.set_monitor_name(*name); !r) {
            errors.fail(ScenarioErrorKind::InvalidValue, e.path_of("name"),
                        std::string(edid::to_string(r.error())));
            return {};
        }
    }
    // The pair check above guarantees that height is set whenever width is, so both can be
    // dereferenced. Without them no detailed timing is set, and the millimetre sizes and refresh
    // rate go unused.
    if (width) {
        if (auto r = builder.set_detailed_timing({*width, *height, width_mm, height_mm, refresh});
            !r) {
            errors.fail(ScenarioErrorKind::InvalidValue, e.path_of("width"),
                        std::string(edid::to_string(r.error())));
            return {};
        }
    }
    const auto bytes = builder.bytes();
    // Only the first block is kept, whatever else the builder returns.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + edid::kBlockSize);
}

SimMonitor read_monitor(Errors& errors, const json& value, const std::string& path) {
    SimMonitor m;
    Object o(errors, value, path);
    if (errors.ok() && !o.has("name")) {
        errors.fail(ScenarioErrorKind::MissingMember, o.path_of("name"));
        return m;
    }
    o.text("name", m.name);
    o.text("adapter", m.adapter);
    // Once this fails, take() returns null for both members, so neither form is decoded.
    if (o.has("edid") && o.has("edid_hex")) {
        errors.fail(ScenarioErrorKind::InvalidValue, o.path_of("edid_hex"),
                    "give edid or edid_hex, not both");
    }
    if (const json* e = o.take("edid")) m.edid = read_edid(errors, *e, o.path_of("edid"));
    if (const json* hex = o.take("edid_hex")) {
        if (auto bytes = scenario_json::hex_value(errors, *hex, o.path_of("edid_hex"))) {
            m.edid = std::move(*bytes);
        }
    }
    read_modes(o, m.modes);
    read_position(o, m.x, m.y);
    read_pair(o, "size", m.width, m.height);
    read_pair(o, "size_mm", m.width_mm, m.height_mm);
    o.number("refresh", m.refresh_hz);
    o.number("rotation", m.rotation);
    o.flag("active", m.active);
    o.flag("connected", m.connected);
    read_dpi(o, m.dpi);
    o.done();
    return m;
}

}  // namespace

HostScenario read_host(Errors& errors, const json& value, const std::string& path) {
    HostScenario host;
    Object o(errors, value, path);
    if (o.has("dpi_awareness")) o.text("dpi_awareness", host.dpi_awareness.emplace());
    if (const json* monitors = o.list("monitors")) {
        // The ok() test ends the loop at the first bad monitor. That monitor has already been
        // pushed, possibly half filled.
        for (std::size_t i = 0; i < monitors->size() && errors.ok(); ++i) {
            host.monitors.push_back(
                read_monitor(errors, (*monitors)[i], item_path(o.path_of("monitors"), i)));
        }
    }
    if (const json* faults = o.take("faults")) {
        Object f(errors, *faults, o.path_of("faults"));
        f.text("layout_unreadable", host.layout_failure);
        // signed_value returns an optional, so an absent member leaves apply_failure untouched and
        // a given code, even 0, sets it.
        if (const json* code = f.take("apply_error")) {
            host.apply_failure =
                scenario_json::signed_value(errors, *code, f.path_of("apply_error"));
        }
        f.done();
    }
    o.done();
    return host;
}

}  // namespace nyra::sim
