#include "nyra_sim/bench.hpp"

#include <filesystem>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <edid/builder.hpp>
#include <nlohmann/json.hpp>
#include <orvik_core/file.hpp>
#include <orvik_core/hex.hpp>
#include <orvik_logger/logger.hpp>

namespace nyra::sim {

namespace {

using json = nlohmann::json;
using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
template <typename T>
using Result = std::expected<T, std::string>;

constexpr std::string_view kDdcMonitorName = "Nyra Zero";
constexpr std::size_t kMaxSlotPayload = 61;

/// Refuses members of `object` not in `known`.
Result<void> only(const json& object, const std::string& where,
                  std::initializer_list<std::string_view> known) {
    if (!object.is_object()) return std::unexpected(fmt::format("{}: expected an object", where));
    for (const auto& [key, value] : object.items()) {
        bool found = false;
        for (auto k : known) found = found || k == key;
        if (!found) return std::unexpected(fmt::format("{}.{}: unknown member", where, key));
    }
    return {};
}

std::string member(const std::string& where, std::string_view key) {
    return fmt::format("{}.{}", where, key);
}

/// An unsigned number of at most `max`, when the member is present.
Result<std::optional<std::uint64_t>> number(const json& object, const std::string& where,
                                            std::string_view key, std::uint64_t max) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > max) {
        return std::unexpected(
            fmt::format("{}: expected a whole number from 0 to {}", member(where, key), max));
    }
    return it->get<std::uint64_t>();
}

template <typename T>
Result<void> read_number(const json& object, const std::string& where, std::string_view key, T& out,
                         std::uint64_t max = std::numeric_limits<T>::max()) {
    auto n = number(object, where, key, max);
    if (!n) return std::unexpected(n.error());
    if (*n) out = static_cast<T>(**n);
    return {};
}

Result<void> read_text(const json& object, const std::string& where, std::string_view key,
                       std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) return std::unexpected(member(where, key) + ": expected a text");
    out = it->get<std::string>();
    return {};
}

Result<void> read_flag(const json& object, const std::string& where, std::string_view key,
                       bool& out) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_boolean()) return std::unexpected(member(where, key) + ": expected true or false");
    out = it->get<bool>();
    return {};
}

Result<void> read_image(const json& object, const std::string& where, ActiveImage& out) {
    std::string text;
    if (auto r = read_text(object, where, "active_image", text); !r) return r;
    if (text.empty() && !object.contains("active_image")) return {};
    static const std::array<std::pair<std::string_view, ActiveImage>, 4> kNames{{
        {"bootloader", ActiveImage::Bootloader},
        {"image1", ActiveImage::Image1},
        {"image2", ActiveImage::Image2},
        {"invalid", ActiveImage::Invalid},
    }};
    for (const auto& [name, image] : kNames) {
        if (text == name) {
            out = image;
            return {};
        }
    }
    return std::unexpected(member(where, "active_image") +
                           ": expected bootloader, image1, image2 or invalid");
}

/// A version object; `packed` limits it to what the USB-C packed form carries.
Result<FirmwareVersion> read_version(const json& value, const std::string& where, bool packed) {
    if (auto r = only(value, where, {"major", "minor", "revision", "build", "git_sha1"}); !r) {
        return std::unexpected(r.error());
    }
    FirmwareVersion v;
    const std::uint8_t nibble = packed ? 15 : 255;
    Result<void> r = read_number(value, where, "major", v.major, nibble);
    if (r) r = read_number(value, where, "minor", v.minor, nibble);
    if (r) r = read_number(value, where, "revision", v.revision);
    if (r) r = read_number(value, where, "build", v.build, packed ? 0xFFFFu : 0xFFFFFFFFu);
    if (r && packed && value.contains("git_sha1")) {
        r = std::unexpected(member(where, "git_sha1") + ": USB-C units do not report it");
    }
    if (r) r = read_number(value, where, "git_sha1", v.git_sha1);
    if (!r) return std::unexpected(r.error());
    return v;
}

template <typename Config>
Result<void> read_versions(const json& object, const std::string& where, Config& config,
                           bool packed) {
    if (auto it = object.find("bootloader_version"); it != object.end()) {
        auto v = read_version(*it, member(where, "bootloader_version"), packed);
        if (!v) return std::unexpected(v.error());
        config.bootloader_version = *v;
    }
    if (auto it = object.find("firmware"); it != object.end()) {
        const auto at = member(where, "firmware");
        if (!it->is_array() || it->size() != 2) {
            return std::unexpected(at + ": expected the versions of images 1 and 2");
        }
        for (std::size_t i = 0; i < 2; ++i) {
            auto v = read_version((*it)[i], fmt::format("{}[{}]", at, i), packed);
            if (!v) return std::unexpected(v.error());
            config.fw_version[i] = *v;
        }
    }
    return {};
}

Result<std::vector<std::uint8_t>> hex_bytes(const std::string& text, const std::string& where) {
    auto bytes = orvik_core::decode_hex(text);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", where, to_string(bytes.error())));
    return std::move(*bytes);
}

Result<void> read_slots(const json& object, const std::string& where,
                        std::array<std::vector<std::uint8_t>, 4>& slots) {
    auto it = object.find("slots");
    if (it == object.end()) return {};
    const auto at = member(where, "slots");
    if (!it->is_array() || it->size() > slots.size()) {
        return std::unexpected(at + ": expected up to four hex payloads");
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
        const auto& slot = (*it)[i];
        const auto slot_at = fmt::format("{}[{}]", at, i);
        if (slot.is_null()) continue;
        if (!slot.is_string()) return std::unexpected(slot_at + ": expected hex text or null");
        auto bytes = hex_bytes(slot.get<std::string>(), slot_at);
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->size() > kMaxSlotPayload) {
            return std::unexpected(fmt::format("{}: {} bytes, a slot holds at most {}", slot_at,
                                               bytes->size(), kMaxSlotPayload));
        }
        slots[i] = std::move(*bytes);
    }
    return {};
}

Result<UsbcUnitConfig> read_usbc(const json& unit, const std::string& where, std::size_t index) {
    if (auto r =
            only(unit, where,
                 {"path", "vendor_id", "product_id", "serial_number", "active_image", "silicon_id",
                  "nyra_id", "bootloader_version", "firmware", "slots", "monitor",
                  "display_enabled", "edid_serial", "reset_ms", "display_ms", "faults"});
        !r) {
        return std::unexpected(r.error());
    }
    UsbcUnitConfig c;
    c.path = fmt::format("/dev/hidraw-sim{}", index);
    c.monitor_name = fmt::format("USB-C-{}", index + 1);
    std::uint64_t reset_ms = 2000;
    std::uint64_t display_ms = 500;
    Result<void> r = read_text(unit, where, "path", c.path);
    if (r) r = read_number(unit, where, "vendor_id", c.vendor_id);
    if (r) r = read_number(unit, where, "product_id", c.product_id);
    if (r) r = read_text(unit, where, "serial_number", c.serial_number);
    if (r) r = read_image(unit, where, c.active_image);
    if (r) r = read_number(unit, where, "silicon_id", c.silicon_id);
    if (r) r = read_number(unit, where, "nyra_id", c.nyra_id);
    if (r) r = read_versions(unit, where, c, true);
    if (r) r = read_slots(unit, where, c.slots);
    if (r) r = read_text(unit, where, "monitor", c.monitor_name);
    if (r) r = read_flag(unit, where, "display_enabled", c.display_enabled);
    if (r) r = read_number(unit, where, "edid_serial", c.default_edid_serial);
    if (r) r = read_number(unit, where, "reset_ms", reset_ms, 3'600'000);
    if (r) r = read_number(unit, where, "display_ms", display_ms, 3'600'000);
    if (r && unit.contains("faults")) {
        const auto& faults = unit["faults"];
        const auto at = member(where, "faults");
        r = only(faults, at,
                 {"fail_exchange", "message", "never_return_after_reset", "refuse_edid_page"});
        std::size_t nth = 0;
        if (r) r = read_number(faults, at, "fail_exchange", nth);
        if (r && faults.contains("fail_exchange")) {
            if (nth == 0) {
                r = std::unexpected(member(at, "fail_exchange") + ": exchanges count from 1");
            } else {
                c.fail_exchange = nth;
            }
        }
        if (r) r = read_text(faults, at, "message", c.fail_message);
        if (r) r = read_flag(faults, at, "never_return_after_reset", c.never_return_after_reset);
        std::size_t page = 0;
        if (r) r = read_number(faults, at, "refuse_edid_page", page, 1);
        if (r && faults.contains("refuse_edid_page")) c.refuse_edid_page = page;
    }
    if (!r) return std::unexpected(r.error());
    c.reset_absence = std::chrono::milliseconds(reset_ms);
    c.display_absence = std::chrono::milliseconds(display_ms);
    return c;
}

Result<DdcUnitConfig> read_ddc(const json& unit, const std::string& where, std::size_t index) {
    if (auto r = only(unit, where,
                      {"kind", "monitor", "name", "serial", "product_id", "active_image",
                       "silicon_id", "nyra_id", "bootloader_version", "firmware", "slots",
                       "reset_ms", "display_ms", "faults"});
        !r) {
        return std::unexpected(r.error());
    }
    DdcUnitConfig c;
    c.name = kDdcMonitorName;
    std::string kind = "hdmi";
    std::uint64_t nyra_id = 0x00C0FFEE87654321;
    std::uint64_t reset_ms = 2000;
    std::uint64_t display_ms = 500;
    Result<void> r = read_text(unit, where, "kind", kind);
    if (r) {
        if (kind == "hdmi") {
            c.unit_type = nyra::device::UnitType::Hdmi;
        } else if (kind == "mdp") {
            c.unit_type = nyra::device::UnitType::MiniDisplayPort;
        } else {
            r = std::unexpected(member(where, "kind") + ": expected hdmi or mdp");
        }
    }
    c.monitor = fmt::format("{}-{}", kind == "mdp" ? "DP" : "HDMI", index + 1);
    if (r) r = read_text(unit, where, "monitor", c.monitor);
    if (r) r = read_text(unit, where, "name", c.name);
    if (r) r = read_number(unit, where, "serial", c.serial);
    if (r) r = read_number(unit, where, "product_id", c.product_id);
    if (r) r = read_image(unit, where, c.active_image);
    if (r) r = read_number(unit, where, "silicon_id", c.silicon_id);
    if (r) r = read_number(unit, where, "nyra_id", nyra_id);
    if (r) r = read_versions(unit, where, c, false);
    if (r) r = read_slots(unit, where, c.slots);
    if (r) r = read_number(unit, where, "reset_ms", reset_ms, 3'600'000);
    if (r) r = read_number(unit, where, "display_ms", display_ms, 3'600'000);
    if (r && unit.contains("faults")) {
        const auto& faults = unit["faults"];
        const auto at = member(where, "faults");
        r = only(faults, at, {"drop_after_packet", "corrupt_checksum", "probe_answer"});
        std::size_t nth = 0;
        if (r) r = read_number(faults, at, "drop_after_packet", nth);
        if (r && faults.contains("drop_after_packet")) {
            if (nth == 0) {
                r = std::unexpected(member(at, "drop_after_packet") + ": packets count from 1");
            } else {
                c.faults.drop_after_packet = nth;
            }
        }
        if (r) r = read_flag(faults, at, "corrupt_checksum", c.faults.corrupt_checksum);
        std::uint16_t probe = 0;
        if (r) r = read_number(faults, at, "probe_answer", probe);
        if (r && faults.contains("probe_answer")) c.faults.probe_answer = probe;
    }
    if (!r) return std::unexpected(r.error());
    c.nyra_id = nyra_id;
    c.reset_absence = std::chrono::milliseconds(reset_ms);
    c.display_absence = std::chrono::milliseconds(display_ms);
    if (auto edid = DdcUnit(c).edid(); !edid) return std::unexpected(edid.error());
    return c;
}

}  // namespace

Bench::Bench()
    : host_(std::make_shared<orvik_monitor::sim::SimHost>()), hid_(std::make_shared<SimHidApi>()) {}

std::expected<Bench, std::string> Bench::preset(std::string_view name, orvik_core::Clock& clock) {
    if (name == "usbc") return from_scenario(R"({"usbc": [{}]})", clock);
    if (name == "hdmi") return from_scenario(R"({"ddc": [{"kind": "hdmi"}]})", clock);
    if (name == "mdp") return from_scenario(R"({"ddc": [{"kind": "mdp"}]})", clock);
    return std::unexpected(
        fmt::format("Unknown bench preset \"{}\" (expected usbc, hdmi or mdp)", name));
}

std::expected<Bench, std::string> Bench::from_scenario(std::string_view json_text,
                                                       orvik_core::Clock& clock) {
    const json doc = json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(std::string("scenario: not valid JSON"));
    if (auto r = only(doc, "scenario", {"host", "usbc", "ddc"}); !r) {
        return std::unexpected(r.error());
    }
    Bench bench;
    if (auto it = doc.find("host"); it != doc.end()) {
        auto host = orvik_monitor::sim::SimHost::from_json(it->dump());
        if (!host) return std::unexpected("scenario.host: " + host.error());
        bench.host_ = std::move(*host);
    }
    std::set<std::string> paths;
    std::set<std::string> monitors;
    for (const auto& m : bench.host_->monitors()) monitors.insert(m.name);
    auto list = [&](std::string_view key) -> Result<json> {
        auto it = doc.find(key);
        if (it == doc.end()) return json::array();
        if (!it->is_array())
            return std::unexpected(fmt::format("scenario.{}: expected a list", key));
        return *it;
    };
    auto usbc = list("usbc");
    if (!usbc) return std::unexpected(usbc.error());
    std::vector<UsbcUnitConfig> usbc_configs;
    for (std::size_t i = 0; i < usbc->size(); ++i) {
        auto config = read_usbc((*usbc)[i], fmt::format("scenario.usbc[{}]", i), i);
        if (!config) return std::unexpected(config.error());
        if (!paths.insert(config->path).second) {
            return std::unexpected(
                fmt::format("scenario.usbc[{}].path: \"{}\" is used twice", i, config->path));
        }
        if (!monitors.insert(config->monitor_name).second) {
            return std::unexpected(fmt::format("scenario.usbc[{}].monitor: \"{}\" is used twice", i,
                                               config->monitor_name));
        }
        usbc_configs.push_back(std::move(*config));
    }
    auto ddc = list("ddc");
    if (!ddc) return std::unexpected(ddc.error());
    std::vector<DdcUnitConfig> ddc_configs;
    for (std::size_t i = 0; i < ddc->size(); ++i) {
        auto entry = read_ddc((*ddc)[i], fmt::format("scenario.ddc[{}]", i), i);
        if (!entry) return std::unexpected(entry.error());
        if (!monitors.insert(entry->monitor).second) {
            return std::unexpected(
                fmt::format("scenario.ddc[{}].monitor: \"{}\" is used twice", i, entry->monitor));
        }
        ddc_configs.push_back(std::move(*entry));
    }
    if (!ddc_configs.empty()) bench.timer_ = std::make_shared<ReturnTimer>(clock);
    for (auto& config : ddc_configs) {
        auto unit = std::make_shared<DdcUnit>(std::move(config), bench.host_, clock, bench.timer_);
        unit->start();
        bench.ddc_units_.push_back(std::move(unit));
    }
    for (auto& config : usbc_configs) {
        auto unit = std::make_shared<UsbcUnit>(std::move(config), bench.host_, clock);
        unit->start();
        bench.hid_->add(std::move(unit));
    }
    ORVIK_INFO(kLogTarget, "Bench with {} USB-C and {} DDC units", bench.usbc_units().size(),
               bench.ddc_units_.size());
    return bench;
}

std::expected<std::optional<Bench>, std::string> Bench::from_environment(const char* value,
                                                                         orvik_core::Clock& clock) {
    if (value == nullptr || *value == '\0') return std::optional<Bench>{};
    const std::string_view text(value);
    if (text == "usbc" || text == "hdmi" || text == "mdp") {
        auto bench = preset(text, clock);
        if (!bench) return std::unexpected(bench.error());
        return std::optional<Bench>(std::move(*bench));
    }
    const auto content = orvik_core::read_whole_file(std::filesystem::path(text));
    if (!content) {
        return std::unexpected(
            fmt::format("{}={}: neither a preset (usbc, hdmi, mdp) nor a readable scenario file",
                        kSimulatorVariable, text));
    }
    auto bench = from_scenario(*content, clock);
    if (!bench) return std::unexpected(fmt::format("{}: {}", text, bench.error()));
    return std::optional<Bench>(std::move(*bench));
}

}  // namespace nyra::sim

namespace nyra::sim {

void Bench::announce_to(orvik_monitor::DisplayEventListener& listener) {
    host_->announce_to(listener);
}

void Bench::settle() {
    if (timer_) timer_->settle();
}

}  // namespace nyra::sim
