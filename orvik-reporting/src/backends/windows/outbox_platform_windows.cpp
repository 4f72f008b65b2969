// The outbox's files on Windows: entries created under a name of their own with a security
// descriptor that lets only the user in, flushed, and moved over their final name; the
// sender's lock is a byte-range lock on the lock file.

#include <windows.h>
// windows.h first: sddl.h uses its types.
#include <sddl.h>

#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "backends/windows/user_only.hpp"
#include "orvik_core/file.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox::platform {
namespace {

std::error_code windows_error(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

std::error_code last_error() {
    return windows_error(::GetLastError());
}

std::string error_text(std::error_code error) {
    return orvik_core::os_error_text(error);
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The security attributes of a file for the process's user alone (user_only_descriptor).
class UserOnlyAttributes {
  public:
    UserOnlyAttributes() = default;
    ~UserOnlyAttributes() {
        if (descriptor_ != nullptr) ::LocalFree(descriptor_);
    }
    UserOnlyAttributes(const UserOnlyAttributes&) = delete;
    UserOnlyAttributes& operator=(const UserOnlyAttributes&) = delete;

    std::expected<void, std::error_code> make() {
        HANDLE raw_token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token))
            return std::unexpected(last_error());
        const UniqueHandle token(raw_token);
        DWORD size = 0;
        ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (size == 0) return std::unexpected(last_error());
        // TOKEN_USER needs pointer alignment; a vector's storage has it.
        std::vector<BYTE> user(size);
        if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
            return std::unexpected(last_error());
        wchar_t* sid = nullptr;
        if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
            return std::unexpected(last_error());
        const std::wstring text = user_only_descriptor(sid);
        ::LocalFree(sid);
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                    &descriptor_, nullptr))
            return std::unexpected(last_error());
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return {};
    }
    SECURITY_ATTRIBUTES* get() { return &attributes_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    const std::string& text) {
    // A name no other writer uses, in this process or another.
    static std::atomic<unsigned> counter{0};
    auto temp = file;
    temp += fmt::format(".{}-{}.tmp", ::GetCurrentProcessId(), ++counter);
    UserOnlyAttributes user_only;
    if (auto made = user_only.make(); !made)
        return std::unexpected(fmt::format("cannot make a descriptor for the user only: {}",
                                           error_text(made.error())));
    // Shared with nobody while it is written; CREATE_NEW fails on a name already taken.
    HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, user_only.get(), CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::unexpected(
            fmt::format("cannot create {}: {}", temp.string(), error_text(last_error())));
    UniqueHandle opened(handle);
    const auto fail = [&](std::string_view step) {
        const auto error = last_error();
        opened.reset();
        ::DeleteFileW(temp.c_str());
        return std::unexpected(
            fmt::format("cannot {} {}: {}", step, temp.string(), error_text(error)));
    };
    for (std::size_t written = 0; written < text.size();) {
        // WriteFile takes at most 4 GiB less one byte at a time.
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 0x7FFFFFFFu));
        DWORD n = 0;
        if (!::WriteFile(handle, text.data() + written, chunk, &n, nullptr)) return fail("write");
        written += n;
    }
    // On the disk before it takes the final name: a power cut leaves the old file or the new
    // one, never an empty one.
    if (!::FlushFileBuffers(handle)) return fail("flush");
    if (!::CloseHandle(opened.release())) {
        const auto error = last_error();
        ::DeleteFileW(temp.c_str());
        return std::unexpected(
            fmt::format("cannot write {}: {}", temp.string(), error_text(error)));
    }
    // WRITE_THROUGH: the move itself is on the disk when the call returns.
    if (!::MoveFileExW(temp.c_str(), file.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto error = last_error();
        ::DeleteFileW(temp.c_str());
        return std::unexpected(fmt::format("cannot rename {} to {}: {}", temp.string(),
                                           file.filename().string(), error_text(error)));
    }
    return {};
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
