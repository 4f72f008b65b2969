#include <windows.h>

#include "dacl_access.hpp"
#include "file_source.hpp"

namespace orvik_core::detail {
namespace {

using K = FileError::Kind;

std::unexpected<FileError> os_failure(DWORD code) {
    return std::unexpected(
        FileError::read_failed(std::error_code(static_cast<int>(code), std::system_category())));
}

class WindowsFile final : public OpenedFile {
  public:
    WindowsFile(HANDLE handle, FileFacts facts) : handle_(handle), facts_(facts) {}
    ~WindowsFile() override { ::CloseHandle(handle_); }
    WindowsFile(const WindowsFile&) = delete;
    WindowsFile& operator=(const WindowsFile&) = delete;

    FileFacts facts() const override { return facts_; }

    std::expected<std::size_t, FileError> read(char* buffer, std::size_t size) override {
        // ReadFile takes at most 4 GiB less one byte at a time.
        const DWORD chunk = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!::ReadFile(handle_, buffer, chunk, &got, nullptr)) return os_failure(::GetLastError());
        return static_cast<std::size_t>(got);
    }

    // GENERIC_READ includes READ_CONTROL: the DACL comes from the very file that is read.
    std::expected<OtherAccess, FileError> others_with_access() const override {
        return others_with_access_of(handle_);
    }

  private:
    HANDLE handle_;
    FileFacts facts_;
};

}  // namespace

std::expected<std::unique_ptr<OpenedFile>, FileError> open_regular_file(
    const std::filesystem::path& file) {
    // A device or a pipe already in place is not even opened: its attributes come from the file
    // system's entry. (Named pipes and devices live under \\.\ and \\?\, not as entries.)
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::unexpected(FileError::of(K::IsDirectory));
    // Others may go on reading, writing, renaming and removing the file while it is read, as
    // on Linux. BACKUP_SEMANTICS lets a folder put in place meanwhile be opened and refused.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
            code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH)
            return std::unexpected(FileError::of(K::NotFound));
        return os_failure(code);
    }
    // Decided on the opened file itself: only a file on a disk is read.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return std::unexpected(FileError::of(K::NotRegularFile));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        return os_failure(code);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return std::unexpected(FileError::of(K::IsDirectory));
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Windows keeps who may read a file in its security descriptor, not in permission bits:
    // the facts say unknown, and a reader that must know asks the descriptor.
    const auto permissions = std::filesystem::perms::unknown;
    return std::make_unique<WindowsFile>(handle, FileFacts{size, permissions});
}

}  // namespace orvik_core::detail
