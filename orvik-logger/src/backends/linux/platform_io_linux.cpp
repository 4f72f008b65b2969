/*
 * Supplies the Linux side of local time, through the reentrant localtime_r, and of opening files
 * by native path.
 */
#include <ctime>

#include "platform_io.hpp"

namespace orvik_logger::platform {

std::tm local_time(std::time_t secs) {
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    return tm;
}

std::FILE* open_file(const std::filesystem::path& file, const char* mode) {
    return std::fopen(file.c_str(), mode);
}

}  // namespace orvik_logger::platform
