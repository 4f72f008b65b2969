/*
 * Maps a command to its log name by variant index, so kNames must follow WorkerCommand's
 * alternative order.
 */
#include "nyra_manager/messages.hpp"

namespace nyra_test_gui::nyra_manager {

std::string_view command_name(const WorkerCommand& c) {
    static constexpr std::string_view kNames[] = {"PanicTest", "StartTests", "Start", "SetUser"};
    static_assert(std::size(kNames) == std::variant_size_v<WorkerCommand>);
    return kNames[c.index()];
}

}  // namespace nyra_test_gui::nyra_manager
