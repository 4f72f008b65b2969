#pragma once
// The emulated bench: a virtual host, the HID library of the emulated USB-C units and the
// emulated DDC units behind their monitors, built from a scenario (scenario.hpp), a scenario
// file or a preset.
//
// Presets are shipped scenario files built into the library: "usbc" is
// scenarios/usbc-image1.json (one USB-C unit running image 1, display output disabled), "hdmi"
// and "mdp" are scenarios/hdmi.json and scenarios/mdp.json (one monitor, manufacturer "ZKR",
// named "Nyra Zero", with an emulated DDC unit of that kind on its channel).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <orvik_core/clock.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "nyra_sim/ddc_unit.hpp"
#include "nyra_sim/hid_stand_in.hpp"
#include "nyra_sim/scenario.hpp"
#include "nyra_sim/usbc_unit.hpp"

namespace nyra::sim {

/// Name of the environment variable that selects the bench.
inline constexpr std::string_view kSimulatorVariable = "NYRA_SIMULATOR";

/// The scenario text of a preset ("usbc", "hdmi", "mdp"); none for another name.
std::optional<std::string_view> preset_scenario(std::string_view name);

class Bench {
  public:
    /// "usbc", "hdmi" or "mdp"; any other name is UnknownPreset. `clock` must outlive the bench.
    static std::expected<Bench, ScenarioError> preset(
        std::string_view name, orvik_core::Clock& clock = orvik_core::steady_clock());
    /// A bench from a scenario's JSON text.
    static std::expected<Bench, ScenarioError> from_scenario(
        std::string_view json_text, orvik_core::Clock& clock = orvik_core::steady_clock());
    /// A bench from a scenario file; errors carry the file as their source.
    static std::expected<Bench, ScenarioError> from_file(
        const std::filesystem::path& file, orvik_core::Clock& clock = orvik_core::steady_clock());
    /// The bench the value of NYRA_SIMULATOR selects: a preset name or the path of a scenario
    /// file. None when the value is null or empty (use the real host). Errors carry
    /// "NYRA_SIMULATOR=value" as their source. `state`, the value of NYRA_SIM_STATE when not
    /// null or empty, names the units' state file (state.hpp) in place of the scenario's.
    /// `clock_mode`, the value of NYRA_SIM_CLOCK when not null or empty, is "virtual" or "real"
    /// and wins over the scenario's "clock"; another value is InvalidValue with
    /// "NYRA_SIM_CLOCK=value" as the source.
    static std::expected<std::optional<Bench>, ScenarioError> from_environment(
        const char* value, orvik_core::Clock& clock = orvik_core::steady_clock(),
        const char* state = nullptr, const char* clock_mode = nullptr);
    /// A bench from a scenario already read; loads the scenario's state file when it exists
    /// (its errors carry the file as their source) and keeps it up to date from then on. With
    /// the scenario's clock Virtual, the bench runs on a SkippingClock of its own, unless
    /// `clock` is an orvik_core::VirtualClock already (tests keep theirs).
    static std::expected<Bench, ScenarioError> build(Scenario scenario, orvik_core::Clock& clock);

    /// The clock the bench's units and host wait on: the caller's, or the bench's own
    /// SkippingClock. Whoever talks to the units (the device host) must wait on it too.
    orvik_core::Clock& clock() const { return *clock_; }
    /// The clock the scenario (or NYRA_SIM_CLOCK) asked for.
    ClockMode clock_mode() const { return clock_mode_; }

    const std::shared_ptr<orvik_monitor::sim::SimHost>& host() const { return host_; }
    const std::shared_ptr<SimHidApi>& hid() const { return hid_; }
    const std::vector<std::shared_ptr<UsbcUnit>>& usbc_units() const { return hid_->units(); }
    const std::vector<std::shared_ptr<DdcUnit>>& ddc_units() const { return ddc_units_; }

    /// The receipts the scenario's units were made with (their receipt slot as text, when it is
    /// UTF-8 and not empty), in unit order: the maker's register of genuine units, which the
    /// bench's validation service accepts.
    const std::vector<std::string>& registered_receipts() const { return registered_receipts_; }
    /// What the scenario tells the bench's own services.
    const ServicesScenario& services() const { return services_; }

    /// Raises the host's changes (monitors plugged in and out, EDIDs replaced, layouts applied)
    /// on `listener` until the subscription is dropped (drop it before the listener). Each change
    /// is dispatched before the call that made it returns. A unit that comes back after an
    /// absence is announced by the first read of the host that finds it back.
    orvik_monitor::sim::SimHost::Subscription announce_to(
        orvik_monitor::DisplayEventListener& listener);

  private:
    class StateKeeper;
    Bench();
    static std::expected<Bench, ScenarioError> from_text(std::string_view json_text,
                                                         orvik_core::Clock& clock,
                                                         const std::string& state_file,
                                                         std::optional<ClockMode> clock_mode);
    std::shared_ptr<orvik_core::Clock> own_clock_;
    orvik_core::Clock* clock_ = nullptr;
    ClockMode clock_mode_ = ClockMode::Real;
    std::shared_ptr<orvik_monitor::sim::SimHost> host_;
    std::shared_ptr<SimHidApi> hid_;
    std::vector<std::shared_ptr<DdcUnit>> ddc_units_;
    std::shared_ptr<StateKeeper> state_;
    std::vector<std::string> registered_receipts_;
    ServicesScenario services_;
};

}  // namespace nyra::sim
