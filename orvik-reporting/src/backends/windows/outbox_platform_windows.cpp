// The outbox's files on Windows: entries are orvik-core's owner-only files (created under a name
// of their own with a protected DACL for the user alone, flushed, and moved over their final
// name); the sender's lock is a byte-range lock on the lock file.

#include <windows.h>

#include "orvik_core/file.hpp"
#include "orvik_core/owner_only.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox::platform {
namespace {

std::error_code windows_error(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

std::error_code last_error() {
    return windows_error(::GetLastError());
}

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    const std::string& text) {
    return orvik_core::write_owner_only_file(file, text);
}

std::expected<std::intptr_t, std::error_code> try_lock_file(
    const std::filesystem::path& lock_file) {
    // Others may open, read and remove the lock file; the lock, not the opening, keeps them out.
    HANDLE handle = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    // The first byte stands for the whole file; a lock is held by this handle, so a second
    // handle, in this process or another, is refused as another holder would be.
    OVERLAPPED at{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        return std::unexpected(code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING
                                   ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                   : windows_error(code));
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

void unlock_file(std::intptr_t value) {
    auto* handle = reinterpret_cast<HANDLE>(value);
    OVERLAPPED at{};
    ::UnlockFileEx(handle, 0, 1, 0, &at);
    ::CloseHandle(handle);
}

}  // namespace orvik_reporting::outbox::platform
