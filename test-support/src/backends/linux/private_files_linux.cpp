/*
 * Judges and sets who may read a file through its mode bits alone.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "nyra_test_support/private_files.hpp"

namespace nyra_test_support {

std::expected<bool, std::string> others_may_read(const std::filesystem::path& file) {
    struct stat st {};
    // stat follows links, so a link is judged by its target.
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(std::strerror(errno));
    // Mode 0640 has the group's read bit and gives true; 0600 has neither bit and gives false.
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool write_owner_only_file(const std::filesystem::path& file, const std::string& content) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!(out << content)) return false;
    }
    return ::chmod(file.c_str(), 0600) == 0;
}

bool let_others_read(const std::filesystem::path& file) {
    return ::chmod(file.c_str(), 0644) == 0;
}

}  // namespace nyra_test_support
