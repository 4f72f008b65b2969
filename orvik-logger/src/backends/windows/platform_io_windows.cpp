/*
 * Supplies local time and file opening on Windows, with the wide-character open for UTF-16 paths.
 */
#include <ctime>
#include <string>

#include "platform_io.hpp"

namespace orvik_logger::platform {

std::tm local_time(std::time_t secs) {
    std::tm tm{};
    ::localtime_s(&tm, &secs);
    return tm;
}

std::FILE* open_file(const std::filesystem::path& file, const char* mode) {
    const std::string narrow(mode);
    // Copying char by char is enough for an ASCII mode.
    const std::wstring wide(narrow.begin(), narrow.end());
    return ::_wfopen(file.c_str(), wide.c_str());
}

}  // namespace orvik_logger::platform
