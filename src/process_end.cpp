#include "process_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

namespace nyra_test_gui {

void end_process_now(int exit_code) {
    // The process logger sits in spdlog's registry; flushing every registered logger writes
    // its buffered lines before the process goes.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace nyra_test_gui
