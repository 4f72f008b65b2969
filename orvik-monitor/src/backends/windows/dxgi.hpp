#pragma once
// The graphics-adapter view of the host: DXGI adapters and their outputs with desktop
// rectangles, rotation, monitor handles and mode lists. Log target "orvik_monitor::windows::dxgi".

#include <dxgi1_2.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvik_monitor/error.hpp"
#include "orvik_monitor/monitor.hpp"

namespace orvik_monitor::windows {

/// One output of one adapter, as DXGI reports it.
struct DxgiOutput {
    /// The adapter's description; empty when it is not valid UTF-16.
    std::string adapter;
    /// The output's source device name ("\\.\DISPLAY1"); empty when it is not valid UTF-16.
    std::string device_name;
    Rect desktop_rect;
    bool attached_to_desktop = false;
    /// DXGI's rotation code: 1 identity, 2, 3, 4 for 90, 180, 270 degrees (0 unspecified).
    std::uint32_t rotation = kRotationIdentity;
    /// The HMONITOR of the output's monitor area.
    std::uint64_t monitor = 0;
    std::vector<OutputMode> modes;
    /// Position among all outputs kept, and on its adapter.
    std::uint32_t index = 0;
    std::uint32_t output_index = 0;

    friend bool operator==(const DxgiOutput&, const DxgiOutput&) = default;
};

/// The outputs of every adapter, in adapter then output order. Fails only when the DXGI factory
/// cannot be created ("Error creating DXGI factory to enumerate adapters: 0x887a0004"); an adapter
/// or output that cannot be read is logged and left out.
std::expected<std::vector<DxgiOutput>, MonitorError> enum_dxgi_outputs();

/// An output's description decoded; `adapter`, `index` and `output_index` are left to the caller.
DxgiOutput output_from_desc(const DXGI_OUTPUT_DESC& desc);

/// Modes in the order DXGI lists them.
std::vector<OutputMode> modes_from(std::span<const DXGI_MODE_DESC1> modes);

}  // namespace orvik_monitor::windows
