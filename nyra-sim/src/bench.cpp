#include "nyra_sim/bench.hpp"

#include <array>

#include <fmt/format.h>
#include <orvik_core/file.hpp>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/log_target.hpp"
#include "nyra_sim/preset_scenarios.hpp"

namespace nyra::sim {

std::optional<std::string_view> preset_scenario(std::string_view name) {
    for (const auto& preset : kPresetScenarios) {
        if (preset.name == name) return preset.json;
    }
    return std::nullopt;
}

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
    auto scenario = read_scenario(json_text);
    if (!scenario) return std::unexpected(std::move(scenario.error()));
    return build(std::move(*scenario), clock);
}

std::expected<Bench, ScenarioError> Bench::from_file(const std::filesystem::path& file,
                                                     orvik_core::Clock& clock) {
    const auto content = orvik_core::read_whole_file(file);
    if (!content) {
        return std::unexpected(
            ScenarioError{ScenarioErrorKind::UnreadableFile, {}, {}, file.string()});
    }
    auto bench = from_scenario(*content, clock);
    if (!bench) bench.error().source = file.string();
    return bench;
}

std::expected<std::optional<Bench>, ScenarioError> Bench::from_environment(
    const char* value, orvik_core::Clock& clock) {
    if (value == nullptr || *value == '\0') return std::optional<Bench>{};
    const std::string_view text(value);
    auto bench = preset_scenario(text) ? preset(text, clock) : from_file(text, clock);
    if (!bench) {
        bench.error().source = fmt::format("{}={}", kSimulatorVariable, text);
        if (bench.error().kind == ScenarioErrorKind::UnreadableFile) {
            bench.error().detail = "presets: usbc, hdmi, mdp";
        }
        return std::unexpected(std::move(bench.error()));
    }
    return std::optional<Bench>(std::move(*bench));
}

Bench Bench::build(Scenario scenario, orvik_core::Clock& clock) {
    Bench bench;
    if (scenario.host.dpi_awareness) bench.host_->set_dpi_awareness(*scenario.host.dpi_awareness);
    for (auto& monitor : scenario.host.monitors) bench.host_->add_monitor(std::move(monitor));
    bench.host_->set_clock(clock);
    for (auto& config : scenario.ddc) {
        auto unit = std::make_shared<DdcUnit>(std::move(config), bench.host_, clock);
        unit->start();
        bench.ddc_units_.push_back(std::move(unit));
    }
    for (auto& config : scenario.usbc) {
        auto unit = std::make_shared<UsbcUnit>(std::move(config), bench.host_, clock);
        unit->start();
        bench.hid_->add(std::move(unit));
    }
    bench.hid_->fail_enumerations(scenario.hid_enumeration_failures);
    ORVIK_INFO(kLogTarget, "Bench with {} USB-C and {} DDC units", bench.usbc_units().size(),
               bench.ddc_units_.size());
    return bench;
}

void Bench::announce_to(orvik_monitor::DisplayEventListener& listener) {
    host_->announce_to(listener);
}

}  // namespace nyra::sim
