#pragma once
// The virtual host of the emulated bench: monitors with EDIDs, modes, DPI and desktop
// rectangles, a display configuration that can be read and applied (extend and clone layouts),
// and announcements of its changes. Emulated units plug their monitors in and out through it;
// tests build it from a JSON scenario.
//
// Scenario form (every member optional except a monitor's "name"):
// {
//   "dpi_awareness": "per_monitor",
//   "monitors": [{
//     "name": "SIM-1", "adapter": "Virtual display adapter",
//     "edid": {"vendor": "ZKR", "product_id": 500, "serial": 10000, "week": 0, "year": 2020,
//              "name": "Screen A", "width": 1024, "height": 768, "width_mm": 400,
//              "height_mm": 300, "refresh": 60},        (or "edid_hex": "00ffffff...")
//     "modes": [[1024, 768, 60], [800, 600, 60]],
//     "position": [0, 0], "size": [1024, 768], "refresh": 60, "rotation": 1,
//     "active": true, "connected": true, "size_mm": [400, 300],
//     "dpi": {"effective": [96, 96], "angular": [96, 96], "raw": [65, 65], "default": [96, 96]}
//   }]
// }
// "size" defaults to the largest mode; "modes" defaults to the EDID's timing (or the size);
// "size_mm" to the EDID's image size; "dpi" to 96 effective and the raw DPI of the size.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/backend.hpp"

namespace orvik_monitor {
class DisplayEventListener;
}

namespace orvik_monitor::sim {

struct SimMonitor {
    std::string name;
    std::string adapter = "Virtual display adapter";
    std::vector<std::uint8_t> edid;
    std::vector<OutputMode> modes;
    bool connected = true;
    bool active = true;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;  // 0: the largest mode
    std::uint32_t height = 0;
    std::uint32_t refresh_hz = 60;
    std::uint32_t rotation = kRotationIdentity;
    std::uint32_t width_mm = 0;
    std::uint32_t height_mm = 0;
    std::optional<Dpi> dpi;  // none: effective 96, raw and angular from size and size_mm
    std::shared_ptr<DdcChannel> control;
};

/// What changed, as a host would announce it: the display configuration (a mode, position or
/// topology change) or the set of devices (a monitor plugged in or out).
enum class SimChange { DisplayConfiguration, Devices };

/// A virtual host. Thread-safe; listeners run on the thread that made the change, with no lock
/// held.
///
/// A monitor can leave for a while (`leave_until`, as a unit that resets does): it is gone from
/// every read of the host until the host's clock reaches the instant it is due back, and from
/// then on every read shows it again. Nothing runs in the background to bring it back: the first
/// read at or after that instant finds it back, and announces its return (Devices, then
/// DisplayConfiguration) on the thread that made the read. So what a read shows depends only on
/// the clock's time, never on how threads happen to be scheduled.
class SimHost final : public DisplayBackend, public std::enable_shared_from_this<SimHost> {
  public:
    using ChangeListener = std::function<void(SimChange)>;
    using ListenerId = std::uint64_t;

    /// A listener's registration; destroying it (or `reset`) removes the listener. Safe to
    /// outlive the host. Move-only.
    class [[nodiscard]] Subscription {
      public:
        Subscription() = default;
        Subscription(std::weak_ptr<SimHost> host, ListenerId id)
            : host_(std::move(host)), id_(id) {}
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        /// Removes the listener now (see remove_change_listener).
        void reset();

      private:
        std::weak_ptr<SimHost> host_;
        ListenerId id_ = 0;
    };

    SimHost() = default;
    /// A host from a scenario (form above); the error text names the member at fault.
    static std::expected<std::shared_ptr<SimHost>, std::string> from_json(std::string_view text);
    static std::expected<std::shared_ptr<SimHost>, std::string> from_file(
        const std::filesystem::path& file);

    /// Plugs a monitor in (announces Devices, then DisplayConfiguration). A monitor of the same
    /// name is replaced.
    void add_monitor(SimMonitor monitor);
    /// Unplugs a monitor; false when there is none of that name.
    bool remove_monitor(std::string_view name);
    /// Takes a monitor off the host until `back` on the host's clock (announces Devices, then
    /// DisplayConfiguration, as an unplug does); it returns with a new handle. False when there
    /// is no monitor of that name. Without a clock (set_clock) it stays gone.
    bool leave_until(std::string_view name, orvik_core::Instant back);
    /// The clock that brings monitors back after `leave_until`; must outlive the host.
    void set_clock(const orvik_core::Clock& clock);
    /// Replaces a monitor's EDID (as a unit does after an EDID write); announces Devices.
    bool set_edid(std::string_view name, std::vector<std::uint8_t> edid);
    void set_dpi_awareness(std::string awareness);
    std::optional<SimMonitor> monitor(std::string_view name) const;
    std::vector<SimMonitor> monitors() const;

    /// Every following enumeration fails with EnumerationFailure(text); an empty text clears it.
    void fail_enumeration(std::string text);
    /// The next apply fails with ConfigError::from_code(code) and changes nothing.
    void fail_next_apply(std::int32_t code);
    /// Every following apply fails with ConfigError::from_code(code) and changes nothing; none
    /// clears it.
    void fail_applies(std::optional<std::int32_t> code);
    /// Every following read of the display configuration (read_layout) fails with `text`; the
    /// monitors can still be enumerated. An empty text clears it.
    void fail_layout_reads(std::string text);
    /// With false, applies change the layout without announcing it.
    void set_announce_changes(bool announce);
    /// Registers `listener` for every change until it is removed.
    ListenerId add_change_listener(ChangeListener listener);
    /// Removes a listener: once this returns it is not running and never called again (called
    /// from inside the listener itself, it returns at once). An unknown id does nothing.
    void remove_change_listener(ListenerId id);
    /// Raises every change on `listener`: Devices as DeviceConfigurationChanged,
    /// DisplayConfiguration as MonitorConfigurationChanged. Each change is dispatched by the
    /// listener before the call that made it returns, so a wait for the change on virtual time
    /// (the display configuration's) sees it at once, the same way every run. The host must be
    /// held by a std::shared_ptr; drop the subscription before the listener.
    Subscription announce_to(DisplayEventListener& listener);
    /// One apply of a display configuration as the host received it: the option bits it was
    /// given (kApply*, as a host's configuration interface receives them) and the instant on the
    /// host's clock (the clock's epoch without one).
    struct Apply {
        std::uint32_t options = 0;
        orvik_core::Instant time{};
        friend bool operator==(const Apply&, const Apply&) = default;
    };
    /// Every apply_layout call so far, in order, those that failed included.
    std::vector<Apply> applies() const;
    /// Options of the last apply_layout call (0 before the first), and how many there were.
    std::uint32_t last_apply_options() const;
    std::size_t apply_count() const;

    std::expected<HostOutputs, MonitorError> read_outputs() override;
    bool is_connected(std::uint64_t handle) override;
    std::shared_ptr<DdcChannel> open_control(const OutputInfo& output) override;
    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override;
    /// Unknown output names and zero sizes are InvalidParameter; switching on a disconnected
    /// output is BadConfiguration. A size the monitor has no mode for gets one.
    std::expected<void, ConfigError> apply_layout(std::span<const Placement> placements,
                                                  std::uint32_t options) override;

  private:
    struct Entry {
        std::uint64_t handle = 0;
        SimMonitor monitor;
        std::optional<orvik_core::Instant> back_at;  // away until then
    };
    void announce(std::initializer_list<SimChange> changes, std::size_t times = 1) const;
    /// Brings back the monitors that are due (called with the lock held); how many came back.
    std::size_t bring_back_due() const;
    /// Announces `returned` monitors' returns (called without the lock).
    void announce_returns(std::size_t returned) const;
    /// Monitors on the host now (not away); null when there is none of that name.
    Entry* find(std::string_view name);
    const Entry* find(std::string_view name) const;
    Entry* find_any(std::string_view name);
    // The reads and the apply, with the lock held.
    std::expected<HostOutputs, MonitorError> read_outputs_locked() const;
    std::vector<LayoutOutput> read_layout_locked() const;
    /// Whether the change is to be announced.
    std::expected<bool, ConfigError> apply_layout_locked(std::span<const Placement> placements,
                                                         std::uint32_t options);

    mutable std::mutex mutex_;
    const orvik_core::Clock* clock_ = nullptr;
    // Mutable: any read of the host brings back the monitors that are due.
    mutable std::vector<Entry> entries_;
    mutable std::uint64_t next_handle_ = 1;
    std::string awareness_{kAwarenessPerMonitor};
    std::string enumeration_failure_;
    std::optional<std::int32_t> next_apply_failure_;
    std::optional<std::int32_t> apply_failure_;
    std::string layout_failure_;
    bool announce_changes_ = true;
    struct Listener {
        ListenerId id = 0;
        ChangeListener call;
    };
    std::vector<std::shared_ptr<const Listener>> listeners_;
    ListenerId next_listener_ = 1;
    // Listeners being called, and by which thread; removal waits for them.
    mutable std::multimap<ListenerId, std::thread::id> running_;
    mutable std::condition_variable listener_done_;
    std::vector<Apply> applies_;
};

}  // namespace orvik_monitor::sim
