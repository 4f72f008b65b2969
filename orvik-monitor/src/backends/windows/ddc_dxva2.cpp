/*
 * Opens a DDC/CI channel for an output and carries its VCP and capabilities requests to the
 * system's monitor configuration calls. open_ddc_channel asks the API object for the physical
 * monitors of the output's handle, keeps at most one and hands that handle to a Dxva2DdcChannel,
 * whose destructor gives it back. The channel's requests go through the same API object, and the
 * free functions turn the raw answers into the library's values. The live API object shares one
 * table of looked-up functions, filled once before its first low-level call. Failures travel as
 * the system's error number until the channel wraps them in a DdcError.
 */
#include "ddc_dxva2.hpp"

#include <physicalmonitorenumerationapi.h>

#include <mutex>

#include <orvik_logger/logger.hpp>

#include "windows_text.hpp"

namespace orvik_monitor::windows {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows";

// The monitor configuration API's code types.
constexpr std::uint32_t kMomentary = 0;
constexpr std::uint32_t kSetParameter = 1;
// The DDC/CI reply's type byte.
constexpr std::uint8_t kWireSetParameter = 0x00;
constexpr std::uint8_t kWireMomentary = 0x01;

// The low-level monitor configuration calls. The toolchain's headers do not declare them (its
// import library exports them), so they are looked up in dxva2.dll; the pointer types follow the
// calls' documented signatures. The code-type argument is a 32-bit enumeration.
using GetVcpCall = BOOL(WINAPI*)(HANDLE, BYTE, DWORD*, DWORD*, DWORD*);
using SetVcpCall = BOOL(WINAPI*)(HANDLE, BYTE, DWORD);
using CapabilitiesLengthCall = BOOL(WINAPI*)(HANDLE, DWORD*);
using CapabilitiesCall = BOOL(WINAPI*)(HANDLE, LPSTR, DWORD);

// Gives null both for a library that did not load and for a name it does not export, so callers
// have a single case to test. The cast keeps a null result null.
template <typename Call>
Call look_up(HMODULE library, const char* name) {
    if (library == nullptr) return nullptr;
    const FARPROC found = GetProcAddress(library, name);
    // Through the generic function pointer type, which converts to any other without a warning.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(found));
}

// Each low-level method below follows one pattern: fetch its pointer through calls(), answer
// ERROR_PROC_NOT_FOUND if it is null, then make the call and read GetLastError at once, before
// another system call can overwrite it.
class LiveMonitorConfiguration final : public MonitorConfigurationApi {
  public:
    std::expected<std::vector<PhysicalMonitor>, std::uint32_t> physical_monitors(
        std::uint64_t monitor) override {
        const auto hmonitor = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(monitor));
        DWORD count = 0;
        if (!GetNumberOfPhysicalMonitorsFromHMONITOR(hmonitor, &count))
            return std::unexpected(GetLastError());
        std::vector<PHYSICAL_MONITOR> found(count);
        // The vector is sized by the count call first, because this call fills exactly the number
        // of entries it is told. With a count of 0 it is skipped and the result is an empty list,
        // not an error.
        if (count > 0 && !GetPhysicalMonitorsFromHMONITOR(hmonitor, count, found.data()))
            return std::unexpected(GetLastError());
        std::vector<PhysicalMonitor> monitors;
        for (const PHYSICAL_MONITOR& m : found) {
            // A description that cannot be decoded becomes empty text instead of dropping the
            // entry: the handle is open by now and must still reach the caller to be destroyed.
            monitors.push_back(PhysicalMonitor{
                m.hPhysicalMonitor, utf8_from_utf16(m.szPhysicalMonitorDescription).value_or("")});
        }
        return monitors;
    }

    void destroy(HANDLE physical) override { DestroyPhysicalMonitor(physical); }

    std::expected<VcpReply, std::uint32_t> get_vcp(HANDLE physical, std::uint8_t code) override {
        const auto call = calls().get_vcp;
        if (call == nullptr) return std::unexpected(ERROR_PROC_NOT_FOUND);
        DWORD type = 0, current = 0, maximum = 0;
        if (!call(physical, code, &type, &current, &maximum))
            return std::unexpected(GetLastError());
        return VcpReply{type, current, maximum};
    }

    std::expected<void, std::uint32_t> set_vcp(HANDLE physical, std::uint8_t code,
                                               std::uint32_t value) override {
        const auto call = calls().set_vcp;
        if (call == nullptr) return std::unexpected(ERROR_PROC_NOT_FOUND);
        if (!call(physical, code, value)) return std::unexpected(GetLastError());
        return {};
    }

    std::expected<std::uint32_t, std::uint32_t> capabilities_length(HANDLE physical) override {
        const auto call = calls().capabilities_length;
        if (call == nullptr) return std::unexpected(ERROR_PROC_NOT_FOUND);
        DWORD length = 0;
        if (!call(physical, &length)) return std::unexpected(GetLastError());
        return length;
    }

    std::expected<std::vector<char>, std::uint32_t> capabilities(HANDLE physical,
                                                                 std::uint32_t length) override {
        const auto call = calls().capabilities;
        if (call == nullptr) return std::unexpected(ERROR_PROC_NOT_FOUND);
        // The length should be the one capabilities_length returned. The whole buffer is handed
        // back, terminating NUL included; capabilities_from cuts it.
        std::vector<char> buffer(length);
        if (!call(physical, buffer.data(), length)) return std::unexpected(GetLastError());
        return buffer;
    }

  private:
    struct Calls {
        GetVcpCall get_vcp = nullptr;
        SetVcpCall set_vcp = nullptr;
        CapabilitiesLengthCall capabilities_length = nullptr;
        CapabilitiesCall capabilities = nullptr;
    };
    // Fills the table on the first call and returns the same one afterwards; call_once makes
    // threads that arrive together wait until it is complete. A function that was not found stays
    // null for the life of this object, since the lookup is not repeated.
    const Calls& calls() {
        std::call_once(looked_up_, [this] {
            // The physical-monitor calls above already bind the process to dxva2.dll.
            HMODULE library = GetModuleHandleW(L"dxva2.dll");
            // GetModuleHandleW finds only a library that is already loaded, so this loads it
            // otherwise. If this fails too, look_up receives null and all four pointers are null.
            if (library == nullptr) library = LoadLibraryW(L"dxva2.dll");
            calls_.get_vcp = look_up<GetVcpCall>(library, "GetVCPFeatureAndVCPFeatureReply");
            calls_.set_vcp = look_up<SetVcpCall>(library, "SetVCPFeature");
            calls_.capabilities_length =
                look_up<CapabilitiesLengthCall>(library, "GetCapabilitiesStringLength");
            calls_.capabilities =
                look_up<CapabilitiesCall>(library, "CapabilitiesRequestAndCapabilitiesReply");
        });
        return calls_;
    }

    std::once_flag looked_up_;
    Calls calls_;
};

// Keeps the system's error number and the name of the call that failed. The capabilities requests
// concern no single VCP code and pass 0 for it.
DdcError call_failed(std::uint32_t last_error, std::uint8_t code, std::string call) {
    return DdcError{DdcError::Kind::Io, static_cast<int>(last_error), code, std::move(call)};
}

}  // namespace

std::shared_ptr<MonitorConfigurationApi> live_monitor_configuration() {
    return std::make_shared<LiveMonitorConfiguration>();
}

VcpValue vcp_value_from(const VcpReply& reply) {
    std::uint8_t type = static_cast<std::uint8_t>(reply.code_type);
    // The API and the wire number the two types the opposite way round: API 0 (momentary) becomes
    // wire 1, and API 1 (set parameter) becomes wire 0. Both tests read reply.code_type, not type,
    // so the first swap cannot be undone by the second. Another value keeps its low byte.
    if (reply.code_type == kMomentary) type = kWireMomentary;
    if (reply.code_type == kSetParameter) type = kWireSetParameter;
    // VcpValue takes the maximum before the current value, while VcpReply holds them in the
    // reverse order. The mask keeps the low 16 bits: a maximum of 0x00010064 becomes 0x0064, which
    // is 100.
    return VcpValue{type, static_cast<std::uint16_t>(reply.maximum & 0xFFFF),
                    static_cast<std::uint16_t>(reply.current & 0xFFFF)};
}

std::string capabilities_from(std::span<const char> buffer) {
    const std::string_view all(buffer.data(), buffer.size());
    // Without a NUL, find returns npos and substr keeps the whole buffer; an empty buffer gives an
    // empty string.
    return std::string(all.substr(0, all.find('\0')));
}

std::optional<std::size_t> choose_physical_monitor(std::size_t count, bool has_legacy_monitor) {
    if (count == 0) {
        ORVIK_WARN(kLogTarget, "enum_control() got no monitors, bailing early");
        return std::nullopt;
    }
    // This only warns and falls through, so several monitors without a legacy entry log both this
    // warning and the next one, and still give none.
    if (count > 1)
        ORVIK_WARN(kLogTarget,
                   "Found more than 1 monitor on this handle, only using the first one");
    if (!has_legacy_monitor) {
        ORVIK_WARN(kLogTarget, "GDI info empty, bailing on enum_control()");
        return std::nullopt;
    }
    return 0;
}

// The channel takes over the handle, so the caller must not destroy it as well. Holding the API
// object by shared pointer keeps it alive until the destructor has made its last call.
Dxva2DdcChannel::Dxva2DdcChannel(std::shared_ptr<MonitorConfigurationApi> api, HANDLE physical)
    : api_(std::move(api)), physical_(physical) {}

Dxva2DdcChannel::~Dxva2DdcChannel() {
    api_->destroy(physical_);
}

std::expected<VcpValue, DdcError> Dxva2DdcChannel::get_vcp(std::uint8_t code) {
    const auto reply = api_->get_vcp(physical_, code);
    if (!reply)
        return std::unexpected(call_failed(reply.error(), code, "GetVCPFeatureAndVCPFeatureReply"));
    return vcp_value_from(*reply);
}

std::expected<void, DdcError> Dxva2DdcChannel::set_vcp(std::uint8_t code, std::uint16_t value) {
    const auto set = api_->set_vcp(physical_, code, value);
    if (!set) return std::unexpected(call_failed(set.error(), code, "SetVCPFeature"));
    return {};
}

std::expected<std::string, DdcError> Dxva2DdcChannel::capabilities_string() {
    // Two steps, in this order: the monitor's string length sizes the buffer for the second
    // request. A failure of either one ends the request under that call's own name.
    const auto length = api_->capabilities_length(physical_);
    if (!length)
        return std::unexpected(call_failed(length.error(), 0, "GetCapabilitiesStringLength"));
    const auto buffer = api_->capabilities(physical_, *length);
    if (!buffer) {
        return std::unexpected(
            call_failed(buffer.error(), 0, "CapabilitiesRequestAndCapabilitiesReply"));
    }
    return capabilities_from(*buffer);
}

std::shared_ptr<DdcChannel> open_ddc_channel(const std::shared_ptr<MonitorConfigurationApi>& api,
                                             const OutputInfo& output) {
    auto monitors = api->physical_monitors(output.handle);
    if (!monitors) {
        ORVIK_DEBUG(kLogTarget, "No physical monitors for {}: error {}", output.device_name,
                    monitors.error());
        // Turns the failure into an empty list, so it takes the same path as a handle without
        // monitors: choose_physical_monitor warns, the loop does nothing and the result is null.
        monitors.emplace();
    }
    const auto chosen = choose_physical_monitor(monitors->size(), !output.ddc_bus.empty());
    // Each handle must be released exactly once. Those not chosen go here, and all of them when
    // nothing was chosen; the kept one is left to the channel's destructor. With three monitors
    // and index 0 chosen, 1 and 2 are destroyed.
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        if (chosen && *chosen == i) continue;
        api->destroy((*monitors)[i].handle);
    }
    if (!chosen) return nullptr;
    const PhysicalMonitor& kept = (*monitors)[*chosen];
    ORVIK_DEBUG(kLogTarget, "DDC/CI of {} through the physical monitor \"{}\"", output.device_name,
                kept.description);
    return std::make_shared<Dxva2DdcChannel>(api, kept.handle);
}

}  // namespace orvik_monitor::windows
