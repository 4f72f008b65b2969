/*
 * Reads whole files up to a byte limit and words the errors of doing so. The readers get an
 * OpenedFile from detail::open_regular_file, and read_opened then pulls its content in chunks;
 * read_all enters at that second step with a file already open. Failures travel back as FileError
 * values, which to_string and debug turn into text.
 */
#include "orvik_core/file.hpp"

#include <algorithm>
#include <array>

#include "file_source.hpp"
#include "orvik_core/kind_table.hpp"

namespace orvik_core {
namespace {

using K = FileError::Kind;

constexpr std::array<KindText<K>, 5> kTexts{{
    {K::NotFound, "NotFound", "File not found"},
    {K::IsDirectory, "IsDirectory", "Is a folder, not a file"},
    {K::ReadFailed, "ReadFailed", "File could not be read"},
    {K::NotRegularFile, "NotRegularFile", "Not a regular file"},
    {K::TooLarge, "TooLarge", "File is larger than"},  // followed by the limit
}};
static_assert(covers(kTexts, K::TooLarge));

constexpr std::size_t kChunk = 64 * 1024;

// Appends the content of `file` to a string or a vector of bytes, at most `max_bytes` of it.
template <typename Container>
std::expected<Container, FileError> read_opened(detail::OpenedFile& file, std::uint64_t max_bytes) {
    const FileFacts facts = file.facts();
    // Refuses by the reported size before reading a byte, which also bounds the reserve below by
    // max_bytes.
    if (facts.size > max_bytes) return std::unexpected(FileError::too_large(max_bytes, facts.size));
    Container out;
    // The size the file system gives is only a hint: pseudo-files give 0 and a file may grow.
    out.reserve(static_cast<std::size_t>(facts.size));
    std::array<char, kChunk> chunk{};
    // One byte more than the limit tells a file of exactly the limit from a larger one.
    const std::uint64_t most = std::max(max_bytes, max_bytes + 1);
    // With a limit of 10, most is 11: a 10-byte file ends on a read of 0 and is returned, while an
    // 11th byte ends the loop and gives TooLarge. At the largest 64-bit limit the added one wraps
    // to 0, and max keeps the limit itself.
    while (out.size() < most) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), most - out.size()));
        const auto n = file.read(chunk.data(), want);
        if (!n) return std::unexpected(n.error());
        // Fewer bytes than asked for do not mean the end; only 0 does.
        if (*n == 0) return out;
        out.insert(out.end(), chunk.data(), chunk.data() + *n);
    }
    // The limit was passed while reading, so the full size is unknown and left out.
    return std::unexpected(FileError::too_large(max_bytes, std::nullopt));
}

template <typename Container>
std::expected<Container, FileError> read_file(const std::filesystem::path& path,
                                              std::uint64_t max_bytes) {
    // The unique_ptr keeps the file open until the read is done and releases it on success and
    // failure alike.
    auto file = detail::open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    return read_opened<Container>(**file, max_bytes);
}

}  // namespace

FileError FileError::read_failed(std::error_code os) {
    // The standard library reports errno values in the generic category; the rest of the system
    // compares them with system_category() codes.
    if (os.category() == std::generic_category()) os = {os.value(), std::system_category()};
    return FileError{K::ReadFailed, os, 0, std::nullopt};
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

std::string to_string(const FileError& e) {
    std::string text(row(kTexts, e.kind).text);
    // An error code of 0 carries no cause, so the plain sentence stands alone.
    if (e.kind == K::ReadFailed && e.os) text += ": " + os_error_text(e.os);
    if (e.kind == K::TooLarge) {
        text += " " + std::to_string(e.limit) + " bytes";
        // With a known size: File is larger than 10 bytes: it has 25.
        if (e.size) text += ": it has " + std::to_string(*e.size);
    }
    return text;
}

std::string debug(const FileError& e) {
    std::string text(row(kTexts, e.kind).name);
    if (e.kind == K::ReadFailed && e.os) text += "(\"" + os_error_text(e.os) + "\")";
    // Gives TooLarge(10, 25) with a known size and TooLarge(10) without.
    if (e.kind == K::TooLarge)
        text +=
            "(" + std::to_string(e.limit) + (e.size ? ", " + std::to_string(*e.size) : "") + ")";
    return text;
}

std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& file,
                                                      std::uint64_t max_bytes) {
    return read_file<std::string>(file, max_bytes);
}

std::expected<std::vector<std::uint8_t>, FileError> read_whole_file_bytes(
    const std::filesystem::path& file, std::uint64_t max_bytes) {
    return read_file<std::vector<std::uint8_t>>(file, max_bytes);
}

std::expected<FileText, FileError> read_whole_file_with_facts(const std::filesystem::path& file,
                                                              std::uint64_t max_bytes) {
    auto opened = detail::open_regular_file(file);
    if (!opened) return std::unexpected(opened.error());
    // The path is opened once, and content and facts come from that one OpenedFile. The size in
    // the facts may differ from the text's length if the file changes while it is read.
    auto content = read_opened<std::string>(**opened, max_bytes);
    if (!content) return std::unexpected(content.error());
    return FileText{std::move(*content), (*opened)->facts()};
}

// Opens the file to learn its facts, so one that cannot be opened for reading gives an error
// instead.
std::expected<FileFacts, FileError> file_facts(const std::filesystem::path& file) {
    auto opened = detail::open_regular_file(file);
    if (!opened) return std::unexpected(opened.error());
    return (*opened)->facts();
}

namespace detail {
std::expected<std::string, FileError> read_all(OpenedFile& file, std::uint64_t max_bytes) {
    return read_opened<std::string>(file, max_bytes);
}
}  // namespace detail

}  // namespace orvik_core
