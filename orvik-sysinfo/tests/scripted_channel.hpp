#pragma once
// A monitor's DDC/CI channel for the tests of the monitors part of the profile.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <vector>

#include <orvik_monitor/ddc.hpp>

#include "orvik_sysinfo/records.hpp"

namespace orvik_sysinfo::fakes {

// Answers as told and records what it was asked, and whether it was quiet when asked for its
// capabilities.
class ScriptedChannel final : public orvik_monitor::DdcChannel {
  public:
    std::expected<std::string, orvik_monitor::DdcError> capabilities =
        std::string("(prot(monitor)type(lcd)cmds(01 02 03 F3)vcp(02 10 52 C8 C9 DF)mccs_ver(2.2))");
    std::vector<std::uint8_t> refused;  // codes whose reads fail
    std::vector<std::uint8_t> reads;
    std::vector<bool> quiet_when_asked;

  protected:
    std::expected<orvik_monitor::VcpValue, orvik_monitor::DdcError> get_vcp(
        std::uint8_t code) override {
        reads.push_back(code);
        if (std::ranges::find(refused, code) != refused.end())
            return std::unexpected(orvik_monitor::DdcError{
                orvik_monitor::DdcError::Kind::UnsupportedFeature, 0, code, {}});
        return orvik_monitor::VcpValue{0, 100, 50};
    }
    std::expected<void, orvik_monitor::DdcError> set_vcp(std::uint8_t, std::uint16_t) override {
        return {};
    }
    std::expected<std::string, orvik_monitor::DdcError> capabilities_string() override {
        quiet_when_asked.push_back(quiet());
        return capabilities;
    }
};

inline orvik_monitor::DdcError io_error() {
    return {orvik_monitor::DdcError::Kind::Io, 6, 0, "/dev/i2c-4 write"};
}

// A probe result: whether the capabilities came, and the codes whose reads succeeded.
inline VcpInfo vcp(bool capabilities, std::initializer_list<std::uint8_t> read_ok) {
    VcpInfo v;
    v.capabilities_success = capabilities;
    for (const auto code : read_ok) *v.opcode_successes.find(code) = true;
    return v;
}

}  // namespace orvik_sysinfo::fakes
