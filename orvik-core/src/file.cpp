#include "orvik_core/file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <string_view>

namespace orvik_core {
namespace {

using K = FileError::Kind;

struct Texts {
    K kind;
    std::string_view name;
    std::string_view text;
};
constexpr std::array kTexts{
    Texts{K::NotFound, "NotFound", "File not found"},
    Texts{K::IsDirectory, "IsDirectory", "Is a folder, not a file"},
    Texts{K::ReadFailed, "ReadFailed", "File could not be read"},
};
static_assert(kTexts.size() == static_cast<std::size_t>(K::ReadFailed) + 1);

const Texts& texts(K kind) {
    return *std::ranges::find(kTexts, kind, &Texts::kind);
}

FileError read_failed(std::error_code os) {
    // The standard library reports errno values in the generic category; the rest of the system
    // compares them with system_category() codes.
    if (os.category() == std::generic_category()) os = {os.value(), std::system_category()};
    return FileError{K::ReadFailed, os};
}

// Appends the whole file to `out`, a string or a vector of bytes.
template <typename Container>
std::expected<Container, FileError> read_into(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::unexpected(FileError{K::NotFound, {}});
    if (status.type() == std::filesystem::file_type::directory)
        return std::unexpected(FileError{K::IsDirectory, {}});

    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        const int code = errno;
        if (code == ENOENT) return std::unexpected(FileError{K::NotFound, {}});
        return std::unexpected(read_failed(code != 0 ? std::error_code(code, std::system_category())
                                                     : std::error_code{}));
    }
    Container out;
    std::array<char, 64 * 1024> chunk{};
    try {
        // The file buffer throws std::ios_base::failure, carrying errno, when a read fails.
        for (;;) {
            const auto n =
                in.rdbuf()->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (n <= 0) break;
            out.insert(out.end(), chunk.data(), chunk.data() + n);
        }
    } catch (const std::ios_base::failure& e) {
        return std::unexpected(read_failed(e.code()));
    }
    return out;
}

}  // namespace

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

std::string to_string(const FileError& e) {
    std::string text(texts(e.kind).text);
    if (e.kind == K::ReadFailed && e.os) text += ": " + os_error_text(e.os);
    return text;
}

std::string debug(const FileError& e) {
    std::string text(texts(e.kind).name);
    if (e.kind == K::ReadFailed && e.os) text += "(\"" + os_error_text(e.os) + "\")";
    return text;
}

std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& file) {
    return read_into<std::string>(file);
}

std::expected<std::vector<std::uint8_t>, FileError> read_whole_file_bytes(
    const std::filesystem::path& file) {
    return read_into<std::vector<std::uint8_t>>(file);
}

}  // namespace orvik_core
