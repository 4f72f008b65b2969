#pragma once
// What the log's file sink needs of the platform (src/backends/<platform>/).

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace orvik_logger::platform {

/// The local calendar time of `secs`.
std::tm local_time(std::time_t secs);

/// std::fopen for a path of the platform's own form (UTF-16 on Windows); `mode` is ASCII.
std::FILE* open_file(const std::filesystem::path& file, const char* mode);

}  // namespace orvik_logger::platform
