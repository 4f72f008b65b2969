// What starting a program means on every platform: the time-out's text and the file manager.

#include "run_program.hpp"

#include <fmt/format.h>

#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter {

namespace detail {

std::string timed_out_status(std::chrono::milliseconds timeout) {
    if (timeout.count() >= 1000 && timeout.count() % 1000 == 0)
        return fmt::format("did not end within {} s, stopped", timeout.count() / 1000);
    return fmt::format("did not end within {} ms, stopped", timeout.count());
}

}  // namespace detail

std::expected<void, std::string> open_folder(const std::filesystem::path& folder,
                                             const std::string& opener) {
    return detail::start_program(opener, {detail::utf8_path(folder)});
}

}  // namespace salvex_reporter
