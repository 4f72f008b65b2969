#include "state.hpp"

#include <array>
#include <random>
#include <utility>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_core/digest.hpp"
#include "orvik_core/hex.hpp"

namespace nyra_test_gui {

AppState::AppState() : uuid(new_uuid_v4()) {}

AppState::~AppState() {
    // Dropping the receiver first makes a worker that is in the middle of a run give up at its
    // next message; dropping the handle then closes the command channel and waits for it.
    events.reset();
    manager.reset();
}

AppState::AppState(AppState&&) noexcept = default;
AppState& AppState::operator=(AppState&&) noexcept = default;

void AppState::set_operator(OperatorRecord record) {
    name = std::move(record.name);
    email = std::move(record.email);
    uuid = std::move(record.uuid);
    nyra_type = std::move(record.nyra_type);
}

DetailsFaults details_faults(const std::string& name, const std::string& email) {
    return {name.size() < 3, email.size() < 5};
}

bool details_complete(const std::string& name, const std::string& email) {
    return !details_faults(name, email).any();
}

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    if (!orvik_core::random_bytes(b)) {
        // The crypto library's generator failed; the one behind random_device is the next best
        // source.
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<std::uint8_t>(rd() & 0xFFu);
    }
    return orvik_core::uuid_v4_text(b);
}

std::string phase_text(const RunPhase& phase, orvik_core::Instant now) {
    if (const auto* running = std::get_if<phase::Running>(&phase))
        return test_list::phase_duration_text(now - running->start);
    if (const auto* finished = std::get_if<phase::Finished>(&phase))
        return test_list::phase_duration_text(finished->elapsed);
    return "Idle";
}

}  // namespace nyra_test_gui
