#include "state.hpp"

#include <array>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "nyra_manager/nyra_manager.hpp"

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

bool details_complete(const std::string& name, const std::string& email) {
    return name.size() >= 3 && email.size() >= 5;
}

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // OpenSSL could not seed itself; the kernel's generator behind random_device is the
        // next best source.
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<unsigned char>(rd() & 0xFFu);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0Fu) | 0x40u);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3Fu) | 0x80u);  // RFC 4122 variant
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
        b[14], b[15]);
}

std::string phase_text(const RunPhase& phase, orvik_core::Instant now) {
    if (const auto* running = std::get_if<phase::Running>(&phase))
        return test_list::phase_duration_text(now - running->start);
    if (const auto* finished = std::get_if<phase::Finished>(&phase))
        return test_list::phase_duration_text(finished->elapsed);
    return "Idle";
}

}  // namespace nyra_test_gui
