#pragma once
// Unbounded multi-producer single-consumer channel with disconnect detection.
// Sending never blocks and fails only when the receiver has been dropped; receiving never
// blocks and tells a message, empty, or disconnected (every sender dropped) apart.

#include <array>
#include <atomic>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "orvik_core/kind_table.hpp"

namespace orvik_core {

/// Why a send failed: the receiver is gone.
enum class SendError { Disconnected };

namespace detail {
inline constexpr std::array<KindText<SendError>, 1> kSendErrorTexts{{
    {SendError::Disconnected, "Disconnected", "sending on a closed channel"},
}};
static_assert(covers(kSendErrorTexts, SendError::Disconnected));
}  // namespace detail

/// "sending on a closed channel".
inline std::string_view to_string(SendError e) {
    return row(detail::kSendErrorTexts, e).text;
}
/// "Disconnected".
inline std::string_view debug(SendError e) {
    return row(detail::kSendErrorTexts, e).name;
}

enum class TryRecv { Empty, Disconnected };

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel();

/// Sending end. Copies share the channel; the channel disconnects when the last copy goes.
template <typename T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            add_ref();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    /// Queues `value`. Fails with Disconnected (and drops the value) when the receiver is gone.
    std::expected<void, SendError> send(T value) const {
        if (!state_) return std::unexpected(SendError::Disconnected);
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return std::unexpected(SendError::Disconnected);
        state_->queue.push_back(std::move(value));
        return {};
    }

  private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    void add_ref() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        auto state = std::move(state_);  // freed after the lock below is released
        std::lock_guard lock(state->mutex);
        --state->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

/// Receiving end; move-only.
template <typename T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    /// A message, or Empty (nothing queued, a sender alive), or Disconnected (nothing queued
    /// and every sender dropped). Queued messages are delivered before Disconnected.
    std::variant<T, TryRecv> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }
        return state_->senders == 0 ? TryRecv::Disconnected : TryRecv::Empty;
    }

  private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvik_core
