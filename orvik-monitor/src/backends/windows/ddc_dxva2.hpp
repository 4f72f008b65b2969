#pragma once
// DDC/CI through the monitor configuration API (dxva2): the physical monitors of a monitor
// handle, Get and Set VCP Feature, and the capabilities string. The calls go through
// MonitorConfigurationApi, so recorded answers can stand in for a monitor; the decoding of what
// they return is kept in the functions below. Log targets "orvik_monitor::windows" (opening) and
// "orvik_monitor::monitor" (the channel).

#include <windows.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvik_monitor/ddc.hpp"
#include "orvik_monitor/monitor.hpp"

namespace orvik_monitor::windows {

/// One physical monitor of a monitor handle.
struct PhysicalMonitor {
    HANDLE handle = nullptr;
    std::string description;
};

/// A Get VCP Feature answer as the API returns it.
struct VcpReply {
    std::uint32_t code_type = 0;  // 0 momentary, 1 set parameter
    std::uint32_t current = 0;
    std::uint32_t maximum = 0;
};

/// The monitor configuration calls. A failure carries the system's last error.
class MonitorConfigurationApi {
  public:
    virtual ~MonitorConfigurationApi() = default;
    /// GetNumberOfPhysicalMonitorsFromHMONITOR, then GetPhysicalMonitorsFromHMONITOR.
    virtual std::expected<std::vector<PhysicalMonitor>, std::uint32_t> physical_monitors(
        std::uint64_t monitor) = 0;
    /// DestroyPhysicalMonitor.
    virtual void destroy(HANDLE physical) = 0;
    /// GetVCPFeatureAndVCPFeatureReply.
    virtual std::expected<VcpReply, std::uint32_t> get_vcp(HANDLE physical, std::uint8_t code) = 0;
    /// SetVCPFeature.
    virtual std::expected<void, std::uint32_t> set_vcp(HANDLE physical, std::uint8_t code,
                                                       std::uint32_t value) = 0;
    /// GetCapabilitiesStringLength: the buffer size the string needs, its NUL included.
    virtual std::expected<std::uint32_t, std::uint32_t> capabilities_length(HANDLE physical) = 0;
    /// CapabilitiesRequestAndCapabilitiesReply into a buffer of `length` bytes.
    virtual std::expected<std::vector<char>, std::uint32_t> capabilities(HANDLE physical,
                                                                         std::uint32_t length) = 0;
};

/// The calls of this host's dxva2. The calls of the low-level interface are looked up in the
/// library when first used; where one is missing it fails with ERROR_PROC_NOT_FOUND.
std::shared_ptr<MonitorConfigurationApi> live_monitor_configuration();

/// A Get VCP Feature answer as the DDC/CI reply carries it: the type byte (0 set parameter,
/// 1 momentary, as on the wire), and the maximum and current values cut to their low 16 bits.
VcpValue vcp_value_from(const VcpReply& reply);

/// The capabilities string in a reply buffer: its bytes up to the first NUL.
std::string capabilities_from(std::span<const char> buffer);

/// Which physical monitor of a monitor handle carries the output's DDC/CI: the first, when there
/// is one and the output has a legacy monitor entry (warning when there are several); none
/// otherwise, with the warning that says why.
std::optional<std::size_t> choose_physical_monitor(std::size_t count, bool has_legacy_monitor);

/// A monitor's DDC/CI channel over one physical-monitor handle, which it releases when dropped.
class Dxva2DdcChannel final : public DdcChannel {
  public:
    Dxva2DdcChannel(std::shared_ptr<MonitorConfigurationApi> api, HANDLE physical);
    ~Dxva2DdcChannel() override;

  protected:
    std::expected<VcpValue, DdcError> get_vcp(std::uint8_t code) override;
    std::expected<void, DdcError> set_vcp(std::uint8_t code, std::uint16_t value) override;
    std::expected<std::string, DdcError> capabilities_string() override;

  private:
    std::shared_ptr<MonitorConfigurationApi> api_;
    HANDLE physical_;
};

/// The channel of an output: its monitor handle's chosen physical monitor (the others are
/// released at once); null when there is none.
std::shared_ptr<DdcChannel> open_ddc_channel(const std::shared_ptr<MonitorConfigurationApi>& api,
                                             const OutputInfo& output);

}  // namespace orvik_monitor::windows
