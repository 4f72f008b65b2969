#pragma once
// Whether an emulated unit is on the bus. A unit leaves the bus at a reset or a display-mode
// change and is back once its absence has passed on the bench's clock; a unit told never to
// come back stays gone. Each departure starts a new generation, so a handle opened before it
// can tell that it is stale.

#include <cstdint>
#include <optional>

#include <orvik_core/clock.hpp>

namespace nyra::sim {

/// Not thread-safe: the unit that owns it guards it with its own lock.
class BusPresence {
  public:
    /// `clock` must outlive the presence; without a clock a unit that left never returns.
    explicit BusPresence(const orvik_core::Clock* clock) : clock_(clock) {}

    /// On the bus now.
    bool present() const;
    /// Takes the unit off the bus for `absence` (for good when `forever`); the instant it is due
    /// back.
    orvik_core::Instant leave(orvik_core::Duration absence, bool forever = false);
    /// Bumped by every departure; starts at 1.
    std::uint64_t generation() const { return generation_; }

  private:
    const orvik_core::Clock* clock_;
    std::optional<orvik_core::Instant> back_at_;
    bool gone_forever_ = false;
    std::uint64_t generation_ = 1;
};

}  // namespace nyra::sim
