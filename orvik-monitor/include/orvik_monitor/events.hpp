#pragma once
// Display change listener: turns display, device and power notifications into DisplayEvents and
// runs every registered callback with each of them, on the listener's own thread.
//
// One DisplayEventListener is built at start-up and passed to whoever needs it (the device
// managers, the configuration code). Notification sources feed `raise`: the platform's sources
// are started with `start_platform_event_sources` (platform.hpp), the emulated host calls `raise`
// itself.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <orvik_core/channel.hpp>
#include <orvik_core/clock.hpp>

namespace orvik_monitor {

/// What a callback receives. The values are fixed.
enum class DisplayEvent : std::uint8_t {
    Resume = 0,                       // the system resumed from suspend
    Sleep = 1,                        // the system is about to suspend
    MonitorConfigurationChanged = 2,  // the display configuration changed
    DeviceConfigurationChanged = 3,   // a device was added or removed
    DisplayConfigurationLookup = 4,   // one second after the last of the two changes above
};

/// Variant name ("MonitorConfigurationChanged").
std::string_view debug(DisplayEvent event);

/// Delay between the last configuration change and DisplayConfigurationLookup.
inline constexpr std::chrono::milliseconds kLookupDelay{1000};

/// Called on the listener thread with every event. Must not throw; must not call `sync`.
using DisplayCallback = std::function<void(DisplayEvent)>;

/// Index of a callback's slot in the registry. IDs are never reused.
using CallbackId = std::uint32_t;

/// A running notification source. Destroying it stops it (and joins its thread, if any).
class EventSource {
  public:
    virtual ~EventSource() = default;
};

/// The listener: callback registry, debounce timer and the thread that runs the callbacks.
///
/// Threads: add_callback, remove_callback, raise and sync may be called from any thread,
/// add_callback and remove_callback also from inside a callback. No lock is held while a callback
/// runs. The debounce runs on the injected clock, which must outlive the listener.
/// Logs with targets "orvik_monitor::display_enumerator" (registry) and
/// "orvik_monitor::windows::enumerator_thread" (listener thread).
class DisplayEventListener {
  public:
    explicit DisplayEventListener(orvik_core::Clock& clock);
    /// Stops the attached sources first, then the listener thread. Pending events are dropped.
    ~DisplayEventListener();
    DisplayEventListener(const DisplayEventListener&) = delete;
    DisplayEventListener& operator=(const DisplayEventListener&) = delete;

    /// Registers `callback`; it receives every event the listener thread dispatches after this
    /// call returns, including a DisplayConfigurationLookup already pending. The ID is the number
    /// of slots registered before.
    CallbackId add_callback(DisplayCallback callback);

    /// Unregisters the callback with `id`; its slot stays empty. When called from another thread
    /// than the listener's, returns only once the callback is not running, and it is never
    /// started again. An ID never handed out is a programming error (panic).
    void remove_callback(CallbackId id);

    /// Queues `event` for dispatch. A MonitorConfigurationChanged or DeviceConfigurationChanged
    /// (re)starts the one-second timer of DisplayConfigurationLookup, measured from this call.
    /// Never blocks on a callback.
    void raise(DisplayEvent event);

    /// Blocks until the listener thread has applied every registration and dispatched every
    /// event raised, and a lookup that is due, as of this call. Returns at once when called on
    /// the listener thread.
    void sync();

    /// Keeps `source` running until the listener is destroyed; sources stop before the thread.
    void attach_source(std::unique_ptr<EventSource> source);

  private:
    struct Entry;
    struct Command;

    void run();
    void drain_commands();
    void dispatch(DisplayEvent event);

    orvik_core::Clock& clock_;

    // Registry: slots by ID (null = removed) and the sending end of the command channel.
    std::mutex registry_mutex_;
    std::vector<std::shared_ptr<Entry>> slots_;
    std::optional<orvik_core::Sender<Command>> commands_;

    // Listener state, shared with the thread.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<DisplayEvent> queue_;
    std::optional<orvik_core::Instant> lookup_at_;
    bool commands_pending_ = false;
    bool stop_ = false;
    std::uint64_t sync_requested_ = 0;
    std::uint64_t sync_done_ = 0;
    const Entry* in_call_ = nullptr;

    bool started_ = false;

    // Owned by the listener thread.
    orvik_core::Receiver<Command>* receiver_ = nullptr;
    std::vector<std::shared_ptr<Entry>> attached_;  // in the order they were added

    std::vector<std::unique_ptr<EventSource>> sources_;
    std::thread::id thread_id_;
    std::thread thread_;
};

}  // namespace orvik_monitor
