#pragma once
// The virtual host's part of a scenario (form in nyra_sim/scenario.hpp).

#include <string>

#include "nyra_sim/scenario.hpp"
#include "scenario_json.hpp"

namespace nyra::sim {

HostScenario read_host(scenario_json::Errors& errors, const scenario_json::json& value,
                       const std::string& path);

}  // namespace nyra::sim
