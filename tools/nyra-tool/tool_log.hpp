#pragma once
// The tool's log, for engineers who ask for it: with NYRA_LOG set, the tool writes
// "nyra-tool_rCURRENT.log" in the station's log folder and copies every line, coloured, to
// standard error, at the levels NYRA_LOG gives (warnings for the modules it does not name).
// Without NYRA_LOG the tool writes no log. A malformed value is reported once on standard error
// and ignored; a log that cannot be started is reported and the command runs anyway.

#include <filesystem>
#include <optional>

#include <orvik_logger/logger.hpp>

namespace nyra_tool {

/// `value` is NYRA_LOG's value (null when unset); `local_app_data` the per-user data folder.
std::optional<orvik_logger::StartedLogger> start_tool_log(
    const char* value, const std::filesystem::path& local_app_data);

}  // namespace nyra_tool
