// Program start with CreateProcessW: the program found in the system's folders or PATH, its
// arguments quoted for the C runtime's parser, standard streams on the null device or a file,
// and only those handles inherited. A program that is waited for runs in a job object, so that
// a time-out stops it with whatever it started.

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <orvik_core/file.hpp>

#include "command_line.hpp"
#include "run_program.hpp"

namespace salvex_reporter::detail {

namespace {

namespace fs = std::filesystem;

std::string error_text(DWORD code) {
    return orvik_core::os_error_text(
        std::error_code(static_cast<int>(code), std::system_category()));
}

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (h_ != nullptr) ::CloseHandle(h_);
    }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HANDLE h_ = nullptr;
};

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> first_file(const fs::path& folder, const fs::path& name) {
    if (is_file(folder / name)) return folder / name;
    if (!name.has_extension()) {
        fs::path with_extension = folder / name;
        with_extension += L".exe";
        if (is_file(with_extension)) return with_extension;
    }
    return std::nullopt;
}

std::wstring windows_folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH];
    const UINT length = get(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// The program's file. A name without a folder is looked for in the system folder, the Windows
// folder and the folders of PATH, in this order, with ".exe" added when it has no extension;
// unlike CreateProcessW's own search, never in the current folder, where anybody who can write
// there could put a program of that name.
std::optional<fs::path> find_program(const std::string& program) {
    const fs::path name(wide(program));
    if (program.find_first_of("\\/") != std::string::npos) return first_file(fs::path(), name);
    std::vector<std::wstring> folders{windows_folder(&::GetSystemDirectoryW),
                                      windows_folder(&::GetWindowsDirectoryW)};
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        std::erase(folder, L'"');
        folders.push_back(std::move(folder));
        start = end + 1;
    }
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        if (auto found = first_file(folder, name)) return found;
    }
    return std::nullopt;
}

Handle open_for_child(const wchar_t* path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct Started {
    Handle process;
    Handle thread;
};

// Starts the program with the given standard streams; only they are inherited.
std::expected<Started, std::string> create_process(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<fs::path>& output,
                                                   DWORD flags) {
    const auto file = find_program(program);
    if (!file) return std::unexpected(error_text(ERROR_FILE_NOT_FOUND));

    Handle null_device = open_for_child(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (!null_device) return std::unexpected(error_text(::GetLastError()));
    Handle output_file;
    if (output) {
        output_file = open_for_child(output->c_str(), GENERIC_WRITE, CREATE_ALWAYS);
        if (!output_file) return std::unexpected(error_text(::GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = output ? output_file.get() : null_device.get();
    startup.StartupInfo.hStdError = null_device.get();
    std::vector<HANDLE> inherited{null_device.get()};
    if (output) inherited.push_back(output_file.get());

    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    auto list_memory = std::make_unique<std::byte[]>(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size))
        return std::unexpected(error_text(::GetLastError()));
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&::DeleteProcThreadAttributeList)>
        list_owner(list, &::DeleteProcThreadAttributeList);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return std::unexpected(error_text(::GetLastError()));
    startup.lpAttributeList = list;

    std::vector<std::wstring> arguments;
    for (const auto& a : args) arguments.push_back(wide(a));
    std::wstring line = command_line(file->native(), arguments);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(file->c_str(), line.data(), nullptr, nullptr, TRUE,
                          flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &info))
        return std::unexpected(error_text(::GetLastError()));
    return Started{Handle(info.hProcess), Handle(info.hThread)};
}

// A job that ends its processes when it is closed or told to.
Handle make_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        return Handle();
    return job;
}

std::string exit_code_text(DWORD code) {
    // Codes of a crash are status values, written as such.
    if (code >= 0xC0000000u) return fmt::format("exit code: 0x{:08x}", code);
    return fmt::format("exit code: {}", code);
}

}  // namespace

std::expected<ProgramExit, std::string> run_program(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const std::optional<fs::path>& output,
                                                    std::chrono::milliseconds timeout) {
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    auto started = create_process(program, args, output, CREATE_SUSPENDED | CREATE_NO_WINDOW);
    if (!started) return std::unexpected(started.error());
    const Handle job = make_job();
    // Without a job (a system that refuses nesting) the program alone is stopped on time-out.
    const bool in_job = job && ::AssignProcessToJobObject(job.get(), started->process.get());
    ::ResumeThread(started->thread.get());

    const auto wait_ms = static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    const DWORD waited = ::WaitForSingleObject(started->process.get(), wait_ms);
    if (waited == WAIT_FAILED) return std::unexpected(error_text(::GetLastError()));
    if (waited == WAIT_TIMEOUT) {
        if (in_job)
            ::TerminateJobObject(job.get(), 1);
        else
            ::TerminateProcess(started->process.get(), 1);
        ::WaitForSingleObject(started->process.get(), INFINITE);
        return ProgramExit{false, timed_out_status(timeout)};
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(started->process.get(), &code))
        return std::unexpected(error_text(::GetLastError()));
    return ProgramExit{code == 0, exit_code_text(code)};
}

std::expected<void, std::string> start_program(const std::string& program,
                                               const std::vector<std::string>& args) {
    auto started = create_process(program, args, std::nullopt, 0);
    if (!started) return std::unexpected(started.error());
    return {};
}

std::expected<void, std::error_code> create_or_truncate(const fs::path& file) {
    const Handle created(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created)
        return std::unexpected(
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    return {};
}

long long archive_time(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (::localtime_s(&local, &seconds) == 0 && local.tm_year >= 80 && local.tm_year <= 207) {
        return static_cast<long long>(seconds);
    }
    std::tm start{};
    start.tm_year = 80;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&start));
}

}  // namespace salvex_reporter::detail
