/*
 * Serves OpenedFile reads from a standard file stream. open_with_streams asks for the path's
 * status, opens the stream, then asks for the size, and hands stream and facts to a StreamFile.
 * That object repeats the facts unchanged and owns the stream, which closes with it.
 */
#include <cerrno>
#include <fstream>

#include "file_source.hpp"

namespace orvik_core::detail {
namespace {

using K = FileError::Kind;

class StreamFile final : public OpenedFile {
  public:
    StreamFile(std::ifstream in, FileFacts facts) : in_(std::move(in)), facts_(facts) {}

    FileFacts facts() const override { return facts_; }

    std::expected<std::size_t, FileError> read(char* buffer, std::size_t size) override {
        try {
            // The file buffer throws std::ios_base::failure, carrying errno, when a read fails.
            const auto n = in_.rdbuf()->sgetn(buffer, static_cast<std::streamsize>(size));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        } catch (const std::ios_base::failure& e) {
            return std::unexpected(FileError::read_failed(e.code()));
        }
    }

  private:
    std::ifstream in_;
    FileFacts facts_;
};

}  // namespace

std::expected<std::unique_ptr<OpenedFile>, FileError> open_with_streams(
    const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::status(file, ec);
    switch (status.type()) {
        case fs::file_type::not_found:
            return std::unexpected(FileError::of(K::NotFound));
        case fs::file_type::directory:
            return std::unexpected(FileError::of(K::IsDirectory));
        case fs::file_type::regular:
            break;
        // The status query itself failed, and ec holds the reason.
        case fs::file_type::none:
            return std::unexpected(FileError::read_failed(ec));
        default:
            return std::unexpected(FileError::of(K::NotRegularFile));
    }
    // A failed open shows only in the stream's state, so the cause is taken from errno; without
    // the reset, a value left by an earlier call could pass for it.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        const int code = errno;
        // The file can vanish between the status check and the open.
        if (code == ENOENT) return std::unexpected(FileError::of(K::NotFound));
        return std::unexpected(FileError::read_failed(
            code != 0 ? std::error_code(code, std::system_category()) : std::error_code{}));
    }
    const auto size = fs::file_size(file, ec);
    // A failed file_size returns the largest value, which the readers would refuse as too large;
    // with 0 they read on and count the bytes themselves.
    const FileFacts facts{ec ? 0 : static_cast<std::uint64_t>(size), status.permissions()};
    return std::make_unique<StreamFile>(std::move(in), facts);
}

}  // namespace orvik_core::detail
