/*
 * Turns a scenario into a running bench: a simulated host, a HID interface and the USB-C and DDC
 * units, all on one clock. The entry points reduce a preset name, a file or an environment
 * variable to JSON text, from_text() applies the overrides, and build() does the wiring. build()
 * depends on its order: receipts are read before the configurations are moved into units, saved
 * state is restored before the units start, and start() comes last. With a state file, each change
 * a unit reports makes StateKeeper write the state of all of them.
 */
#include "nyra_sim/bench.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>
#include <orvik_core/file.hpp>
#include <orvik_core/utf8.hpp>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/log_target.hpp"
#include "nyra_sim/preset_scenarios.hpp"
#include "nyra_sim/state.hpp"

namespace nyra::sim {

// Names match exactly. from_environment() relies on the empty result to tell a preset from a file
// path.
std::optional<std::string_view> preset_scenario(std::string_view name) {
    for (const auto& preset : kPresetScenarios) {
        if (preset.name == name) return preset.json;
    }
    return std::nullopt;
}

namespace {
// The unit's receipt of its genuineness check lives in factory slot 3, on both transports.
constexpr std::size_t kReceiptSlot = 3;
}  // namespace

// Writes the units' state after each of their changes. Units call it without their locks.
class Bench::StateKeeper {
  public:
    // Holds the units weakly, as their callbacks hold the keeper, so neither side keeps the other
    // alive once the bench is gone.
    StateKeeper(std::filesystem::path file, std::vector<std::weak_ptr<UsbcUnit>> usbc,
                std::vector<std::weak_ptr<DdcUnit>> ddc)
        : file_(std::move(file)), usbc_(std::move(usbc)), ddc_(std::move(ddc)) {}

    // The units' locks must be free because reading a unit's state takes them again. The keeper's
    // own mutex covers both the reading and the writing, so when two units change at once the
    // second save starts after the first has finished and cannot be overwritten by older state.
    void save() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<UsbcUnit>> usbc;
        std::vector<std::shared_ptr<DdcUnit>> ddc;
        for (const auto& u : usbc_) {
            // The shared pointers keep the units alive until the text is built; one that is
            // already gone is left out.
            if (auto unit = u.lock()) usbc.push_back(std::move(unit));
        }
        for (const auto& u : ddc_) {
            if (auto unit = u.lock()) ddc.push_back(std::move(unit));
        }
        // A failed save is logged and nothing more: the unit's change stands, and the next change
        // tries again.
        if (auto r = write_state_file(file_, state_text(usbc, ddc)); !r) {
            ORVIK_WARN(kLogTarget, "Units' state not saved: {}", r.error());
        }
    }

  private:
    std::filesystem::path file_;
    std::vector<std::weak_ptr<UsbcUnit>> usbc_;
    std::vector<std::weak_ptr<DdcUnit>> ddc_;
    std::mutex mutex_;
};

// The units get the host as a weak pointer, so the bench's shared one is what keeps it alive.
Bench::Bench()
    : host_(std::make_shared<orvik_monitor::sim::SimHost>()), hid_(std::make_shared<SimHidApi>()) {}

std::expected<Bench, ScenarioError> Bench::preset(std::string_view name, orvik_core::Clock& clock) {
    const auto scenario = preset_scenario(name);
    if (!scenario) {
        return std::unexpected(ScenarioError{
            ScenarioErrorKind::UnknownPreset, std::string(name), "expected usbc, hdmi or mdp", {}});
    }
    return from_scenario(*scenario, clock);
}

std::expected<Bench, ScenarioError> Bench::from_scenario(std::string_view json_text,
                                                         orvik_core::Clock& clock) {
    // No overrides: the scenario's own state file and clock mode apply.
    return from_text(json_text, clock, {}, std::nullopt);
}

std::expected<Bench, ScenarioError> Bench::from_text(std::string_view json_text,
                                                     orvik_core::Clock& clock,
                                                     const std::string& state_file,
                                                     std::optional<ClockMode> clock_mode) {
    auto scenario = read_scenario(json_text);
    if (!scenario) return std::unexpected(std::move(scenario.error()));
    // An empty path means "not given", so it cannot switch off a state file the scenario names.
    if (!state_file.empty()) scenario->state_file = state_file;
    if (clock_mode) scenario->clock = *clock_mode;
    return build(std::move(*scenario), clock);
}

std::expected<Bench, ScenarioError> Bench::from_file(const std::filesystem::path& file,
                                                     orvik_core::Clock& clock) {
    const auto content = orvik_core::read_whole_file(file, kMaxScenarioFileBytes);
    if (!content) {
        return std::unexpected(ScenarioError{ScenarioErrorKind::UnreadableFile,
                                             {},
                                             orvik_core::to_string(content.error()),
                                             file.string()});
    }
    auto bench = from_scenario(*content, clock);
    // build() already names the state file in its errors; overwriting that would blame the
    // scenario file for them.
    if (!bench && bench.error().source.empty()) bench.error().source = file.string();
    return bench;
}

// Three outcomes: an empty optional when the variable is unset or empty, a bench, or an error.
std::expected<std::optional<Bench>, ScenarioError> Bench::from_environment(const char* value,
                                                                           orvik_core::Clock& clock,
                                                                           const char* state,
                                                                           const char* clock_mode) {
    if (value == nullptr || *value == '\0') return std::optional<Bench>{};
    const std::string_view text(value);
    const std::string state_file = state != nullptr ? state : "";
    std::optional<ClockMode> mode;
    // An empty clock variable counts as unset, but a misspelt one is an error: "Real" fails
    // because the names are matched in lower case.
    if (clock_mode != nullptr && *clock_mode != '\0') {
        mode = parse_clock_mode(clock_mode);
        if (!mode) {
            return std::unexpected(ScenarioError{
                ScenarioErrorKind::InvalidValue, std::string(kClockVariable),
                "expected virtual or real", fmt::format("{}={}", kClockVariable, clock_mode)});
        }
    }
    // Both routes end in one result, so the source is filled in once below. A preset name wins
    // over a file of the same name; "./usbc" would reach the file.
    auto bench = [&]() -> std::expected<Bench, ScenarioError> {
        if (const auto preset_text = preset_scenario(text)) {
            return from_text(*preset_text, clock, state_file, mode);
        }
        const auto content = orvik_core::read_whole_file(text, kMaxScenarioFileBytes);
        if (!content) {
            return std::unexpected(
                ScenarioError{ScenarioErrorKind::UnreadableFile,
                              {},
                              orvik_core::to_string(content.error()) + "; presets: usbc, hdmi, mdp",
                              {}});
        }
        return from_text(*content, clock, state_file, mode);
    }();
    if (!bench) {
        // A state file's errors name the file; the others the variable.
        if (bench.error().source.empty()) {
            bench.error().source = fmt::format("{}={}", kSimulatorVariable, text);
        }
        return std::unexpected(std::move(bench.error()));
    }
    return std::optional<Bench>(std::move(*bench));
}

// Fails just for a state file that cannot be read or restored; a unit whose start() fails is
// logged and does not stop the bench.
std::expected<Bench, ScenarioError> Bench::build(Scenario scenario, orvik_core::Clock& given) {
    Bench bench;
    bench.clock_ = &given;
    bench.clock_mode_ = scenario.clock;
    // Virtual mode needs a clock whose time can jump. If the caller's is no VirtualClock, the
    // bench makes its own SkippingClock and uses that instead.
    if (scenario.clock == ClockMode::Virtual &&
        dynamic_cast<orvik_core::VirtualClock*>(&given) == nullptr) {
        // On the heap, so the address the units keep stays valid when the bench is moved out to
        // the caller.
        bench.own_clock_ = std::make_shared<SkippingClock>();
        bench.clock_ = bench.own_clock_.get();
    }
    orvik_core::Clock& clock = *bench.clock_;
    // The slot's bytes are taken as text. An empty slot, or one that is not valid UTF-8, registers
    // nothing.
    const auto register_receipt = [&bench](const std::vector<std::uint8_t>& slot) {
        const std::string text(slot.begin(), slot.end());
        if (!text.empty() && orvik_core::is_valid_utf8(text)) {
            bench.registered_receipts_.push_back(text);
        }
    };
    // Must run before the loops below, which move these configurations, slots included, into the
    // units.
    for (const auto& config : scenario.usbc) register_receipt(config.slots[kReceiptSlot]);
    for (const auto& config : scenario.ddc) register_receipt(config.slots[kReceiptSlot]);
    bench.services_ = std::move(scenario.services);
    if (scenario.host.dpi_awareness) bench.host_->set_dpi_awareness(*scenario.host.dpi_awareness);
    for (auto& monitor : scenario.host.monitors) bench.host_->add_monitor(std::move(monitor));
    bench.host_->fail_layout_reads(scenario.host.layout_failure);
    bench.host_->fail_applies(scenario.host.apply_failure);
    // The host has to share the units' clock: a unit that leaves the bus hands the host an instant
    // at which to bring its monitor back.
    bench.host_->set_clock(clock);
    for (auto& config : scenario.ddc) {
        bench.ddc_units_.push_back(
            std::make_shared<DdcUnit>(std::move(config), bench.host_, clock));
    }
    for (auto& config : scenario.usbc) {
        bench.hid_->add(std::make_shared<UsbcUnit>(std::move(config), bench.host_, clock));
    }
    bench.hid_->fail_enumerations(scenario.hid_enumeration_failures);
    // Restoring comes before start(), because a DDC unit builds the EDID it shows the host from
    // its name, serial and screen, and those may come from the file.
    if (!scenario.state_file.empty()) {
        const std::filesystem::path file(scenario.state_file);
        // No file yet: the units start as the scenario says.
        const auto content = orvik_core::read_whole_file(file, kMaxStateFileBytes);
        // Any other read error stops the build; going on would let the first save replace a file
        // that could not be read.
        if (!content && content.error().kind != orvik_core::FileError::Kind::NotFound) {
            return std::unexpected(ScenarioError{ScenarioErrorKind::UnreadableFile,
                                                 {},
                                                 orvik_core::to_string(content.error()),
                                                 file.string()});
        }
        if (content) {
            if (auto restored = restore_state(*content, bench.usbc_units(), bench.ddc_units_);
                !restored) {
                restored.error().source = file.string();
                return std::unexpected(std::move(restored.error()));
            }
            ORVIK_INFO(kLogTarget, "Units' state loaded from {}", file.string());
        }
        std::vector<std::weak_ptr<UsbcUnit>> usbc(bench.usbc_units().begin(),
                                                  bench.usbc_units().end());
        std::vector<std::weak_ptr<DdcUnit>> ddc(bench.ddc_units_.begin(), bench.ddc_units_.end());
        bench.state_ = std::make_shared<StateKeeper>(file, std::move(usbc), std::move(ddc));
        // The callback sits inside the units, so it holds the keeper weakly and does nothing once
        // the bench has been destroyed.
        const std::weak_ptr<StateKeeper> keeper = bench.state_;
        const auto save = [keeper] {
            if (auto k = keeper.lock()) k->save();
        };
        for (const auto& unit : bench.usbc_units()) unit->on_change(save);
        for (const auto& unit : bench.ddc_units_) unit->on_change(save);
    }
    // Last of all, since starting makes the units visible to the host, and by now their state and
    // callbacks are in place.
    for (const auto& unit : bench.ddc_units_) unit->start();
    for (const auto& unit : bench.usbc_units()) unit->start();
    ORVIK_INFO(kLogTarget, "Bench with {} USB-C and {} DDC units, on the {} clock",
               bench.usbc_units().size(), bench.ddc_units_.size(), to_string(bench.clock_mode_));
    return bench;
}

orvik_monitor::sim::SimHost::Subscription Bench::announce_to(
    orvik_monitor::DisplayEventListener& listener) {
    return host_->announce_to(listener);
}

}  // namespace nyra::sim
