#include "orvik_monitor/events.hpp"

#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <orvik_core/panic.hpp>
#include <orvik_logger/logger.hpp>

namespace orvik_monitor {

namespace {
inline constexpr std::string_view kLogTarget = "orvik_monitor::display_enumerator";
inline constexpr std::string_view kThreadLogTarget = "orvik_monitor::windows::enumerator_thread";
}  // namespace

std::string_view debug(DisplayEvent event) {
    switch (event) {
        case DisplayEvent::Resume:
            return "Resume";
        case DisplayEvent::Sleep:
            return "Sleep";
        case DisplayEvent::MonitorConfigurationChanged:
            return "MonitorConfigurationChanged";
        case DisplayEvent::DeviceConfigurationChanged:
            return "DeviceConfigurationChanged";
        case DisplayEvent::DisplayConfigurationLookup:
            return "DisplayConfigurationLookup";
    }
    return "Unknown";
}

struct DisplayEventListener::Entry {
    CallbackId id;
    DisplayCallback callback;
    // Set by remove_callback before the remove command is sent: the thread may still hold the
    // entry until it drains that command, and must not start the callback again.
    std::atomic<bool> removed{false};
};

struct DisplayEventListener::Command {
    struct Add {
        std::shared_ptr<Entry> entry;
    };
    struct Remove {
        CallbackId id;
    };
    std::variant<Add, Remove> what;

    std::string debug() const {
        if (const auto* add = std::get_if<Add>(&what))
            return fmt::format("Add({})", add->entry->id);
        return fmt::format("Remove({})", std::get<Remove>(what).id);
    }
};

DisplayEventListener::DisplayEventListener(orvik_core::Clock& clock) : clock_(clock) {
    auto [sender, receiver] = orvik_core::channel<Command>();
    commands_.emplace(std::move(sender));
    thread_ = std::thread([this, rx = std::move(receiver)]() mutable {
        receiver_ = &rx;
        run();
        receiver_ = nullptr;
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return started_; });
}

DisplayEventListener::~DisplayEventListener() {
    sources_.clear();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

CallbackId DisplayEventListener::add_callback(DisplayCallback callback) {
    CallbackId id = 0;
    {
        std::lock_guard lock(registry_mutex_);
        id = static_cast<CallbackId>(slots_.size());
        ORVIK_TRACE(kLogTarget, "Adding display enum callback");
        auto entry = std::make_shared<Entry>();
        entry->id = id;
        entry->callback = std::move(callback);
        if (!commands_->send(Command{Command::Add{entry}}))
            orvik_core::panic("Event loop thread was closed!");
        slots_.push_back(std::move(entry));
    }
    {
        std::lock_guard lock(mutex_);
        commands_pending_ = true;
    }
    cv_.notify_all();
    return id;
}

void DisplayEventListener::remove_callback(CallbackId id) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(registry_mutex_);
        if (id >= slots_.size())
            orvik_core::panic(fmt::format("Unknown display enumerator callback {}", id));
        ORVIK_INFO(kLogTarget, "Removing display enumerator callback {}", id);
        entry = std::move(slots_[id]);
        if (entry) entry->removed = true;
        if (!commands_->send(Command{Command::Remove{id}}))
            orvik_core::panic("Event loop thread was closed!");
    }
    std::unique_lock lock(mutex_);
    commands_pending_ = true;
    cv_.notify_all();
    // A callback removing itself (or another) from the listener thread cannot wait for itself.
    if (entry && std::this_thread::get_id() != thread_id_)
        cv_.wait(lock, [&] { return in_call_ != entry.get(); });
}

void DisplayEventListener::raise(DisplayEvent event) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(event);
        if (event == DisplayEvent::MonitorConfigurationChanged ||
            event == DisplayEvent::DeviceConfigurationChanged)
            lookup_at_ = clock_.now() + kLookupDelay;
    }
    cv_.notify_all();
}

void DisplayEventListener::sync() {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == thread_id_) return;
    const std::uint64_t ticket = ++sync_requested_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return sync_done_ >= ticket || stop_; });
}

void DisplayEventListener::attach_source(std::unique_ptr<EventSource> source) {
    sources_.push_back(std::move(source));
}

void DisplayEventListener::drain_commands() {
    for (;;) {
        auto next = receiver_->try_recv();
        if (std::holds_alternative<orvik_core::TryRecv>(next)) return;
        Command& command = std::get<Command>(next);
        ORVIK_TRACE(kThreadLogTarget, "Display enum thread processing message {}", command.debug());
        if (auto* add = std::get_if<Command::Add>(&command.what)) {
            ORVIK_TRACE(kThreadLogTarget, "Hooking event callback with ID {}", add->entry->id);
            attached_.push_back(std::move(add->entry));
        } else {
            const CallbackId id = std::get<Command::Remove>(command.what).id;
            std::erase_if(attached_, [&](const auto& e) { return e->id == id; });
        }
    }
}

void DisplayEventListener::dispatch(DisplayEvent event) {
    switch (event) {
        case DisplayEvent::MonitorConfigurationChanged:
            ORVIK_TRACE(kThreadLogTarget, "Display change display enumeration");
            break;
        case DisplayEvent::DeviceConfigurationChanged:
            ORVIK_TRACE(kThreadLogTarget, "Device change display enumeration");
            break;
        case DisplayEvent::DisplayConfigurationLookup:
            ORVIK_TRACE(kThreadLogTarget, "TIMER display enumeration");
            break;
        default:
            break;
    }
    for (std::size_t i = 0; i < attached_.size(); ++i) {
        // The copy keeps the entry alive while its callback runs, even if a callback removes it;
        // a callback removed meanwhile is skipped through its mark.
        std::shared_ptr<Entry> entry = attached_[i];
        {
            std::lock_guard lock(mutex_);
            if (entry->removed) continue;
            in_call_ = entry.get();
        }
        entry->callback(event);
        {
            std::lock_guard lock(mutex_);
            in_call_ = nullptr;
        }
        cv_.notify_all();
    }
}

void DisplayEventListener::run() {
    std::unique_lock lock(mutex_);
    thread_id_ = std::this_thread::get_id();
    started_ = true;
    cv_.notify_all();
    for (;;) {
        const auto has_work = [&] {
            return stop_ || commands_pending_ || !queue_.empty() || sync_requested_ != sync_done_;
        };
        if (lookup_at_) {
            clock_.wait_until(lock, cv_, *lookup_at_, has_work);
        } else {
            cv_.wait(lock, has_work);
        }
        if (stop_) break;

        std::optional<DisplayEvent> event;
        if (!queue_.empty()) {
            event = queue_.front();
            queue_.erase(queue_.begin());
        } else if (lookup_at_ && clock_.now() >= *lookup_at_) {
            event = DisplayEvent::DisplayConfigurationLookup;
            lookup_at_.reset();
        }
        commands_pending_ = false;
        lock.unlock();
        drain_commands();
        if (event) dispatch(*event);
        lock.lock();

        const bool lookup_due = lookup_at_ && clock_.now() >= *lookup_at_;
        if (queue_.empty() && !lookup_due && !commands_pending_ && sync_done_ != sync_requested_) {
            sync_done_ = sync_requested_;
            cv_.notify_all();
        }
    }
    // Let any waiter in sync() go.
    sync_done_ = sync_requested_;
    cv_.notify_all();
    lock.unlock();
    drain_commands();
    attached_.clear();
}

}  // namespace orvik_monitor
