/*
 * Tracks whether a simulated device is on its bus: leave() sets when it comes back, and present()
 * compares that time with the clock.
 */
#include "nyra_sim/presence.hpp"

namespace nyra::sim {

bool BusPresence::present() const {
    if (gone_forever_) return false;
    if (!back_at_) return true;
    return clock_ != nullptr && clock_->now() >= *back_at_;
}

orvik_core::Instant BusPresence::leave(orvik_core::Duration absence, bool forever) {
    const auto now = clock_ != nullptr ? clock_->now() : orvik_core::Instant{};
    back_at_ = now + absence;
    // Sticky: a later ordinary absence cannot bring the device back.
    gone_forever_ = gone_forever_ || forever;
    ++generation_;
    return *back_at_;
}

}  // namespace nyra::sim
