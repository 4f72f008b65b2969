#include <windows.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crash_tail.hpp"
#include "exception_event.hpp"
#include "orvik_core/owner_only.hpp"
#include "signal_handler.hpp"

// Windows has no fatal signals to catch but SIGABRT (abort(), std::terminate()): a crash is an
// exception that no frame handles, which reaches the process's unhandled-exception filter. The
// filter writes the event file like the Linux signal handler, with everything prepared
// beforehand: the paths as UTF-16, the event text, the owner-only permissions of the file. It then
// passes the exception on to the filter that was there before (the C runtime's), and the
// process ends with the exception's code as it would have without us.
//
// A stack overflow leaves the crashing thread a few kilobytes at most (the stack guarantee asked
// for at install applies to the installing thread only, and not every system honours it), too
// little for the way to the filter. So a vectored handler, which runs first, hands a stack
// overflow to a thread of ours that waits for nothing else. That thread writes the event file
// and ends the process with the exception's code, as Windows would: the overflowed thread could
// not even get through the system's own handling of the exception (under Wine it hangs there).
// (The vectored handler sees the overflow before any frame could handle it; nothing in the
// station handles one.)

namespace orvik_crash::detail {
namespace {

struct Snapshot {
    std::wstring path;
    std::wstring temp_path;
    std::string prefix;
};

using SignalHandler = void (*)(int);

// What the handlers read. A snapshot is never changed or freed once published: a handler on
// another thread may be reading the one that was just replaced.
std::atomic<const Snapshot*> g_snapshot{nullptr};
std::atomic<bool> g_handling{false};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previous_filter{nullptr};
// Made once, kept for the life of the process.
std::atomic<const orvik_core::OwnerOnlyFiles*> g_files{nullptr};
HANDLE g_overflow_seen = nullptr;     // set by the vectored handler
HANDLE g_overflow_written = nullptr;  // set by the writer thread
void* g_vectored_handler = nullptr;   // while installed

std::mutex g_mutex;  // everything below
std::vector<std::unique_ptr<Snapshot>> g_snapshots;
SignalHandler g_previous_abort = SIG_DFL;
bool g_installed = false;
std::wstring g_path;
std::wstring g_temp_path;

void publish(std::string prefix) {
    auto snapshot = std::make_unique<Snapshot>(Snapshot{g_path, g_temp_path, std::move(prefix)});
    g_snapshot.store(snapshot.get(), std::memory_order_release);
    g_snapshots.push_back(std::move(snapshot));
}

// ---- called in the crashing process: no allocation

CrashTime crash_time() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return crash_time_from_filetime((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                    now.dwLowDateTime);
}

bool write_all(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void write_event(const FixedText& tail) {
    const Snapshot* s = g_snapshot.load(std::memory_order_acquire);
    const orvik_core::OwnerOnlyFiles* files = g_files.load(std::memory_order_acquire);
    if (s == nullptr || files == nullptr) return;
    // One left by an earlier crash would keep its own permissions: it goes first.
    ::DeleteFileW(s->temp_path.c_str());
    const auto created = files->create_new(s->temp_path.c_str());
    if (created == orvik_core::OwnerOnlyFiles::kNoFile) return;
    HANDLE file = reinterpret_cast<HANDLE>(created);
    const bool written = write_all(file, s->prefix.data(), s->prefix.size()) &&
                         write_all(file, tail.data(), tail.size());
    const bool closed = ::CloseHandle(file) != 0;
    // Only a complete file gets the name the next start looks for.
    if (written && closed)
        ::MoveFileExW(s->temp_path.c_str(), s->path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    else
        ::DeleteFileW(s->temp_path.c_str());
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr
                           ? info->ExceptionRecord->ExceptionCode
                           : 0;
    // A second crash (another thread, or inside this filter) is only passed on.
    if (!is_language_exception(code) && !g_handling.exchange(true)) {
        FixedText tail;
        put_exception_tail(tail, crash_time(), code, exception_name(code));
        write_event(tail);
    }
    const auto previous = g_previous_filter.load();
    return previous != nullptr ? previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

// Runs on its own stack for the life of the process, waiting for a stack overflow.
DWORD WINAPI write_overflow_event(void*) {
    for (;;) {
        if (::WaitForSingleObject(g_overflow_seen, INFINITE) != WAIT_OBJECT_0) return 0;
        FixedText tail;
        put_exception_tail(tail, crash_time(), EXCEPTION_STACK_OVERFLOW,
                           exception_name(EXCEPTION_STACK_OVERFLOW));
        write_event(tail);
        ::TerminateProcess(::GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
        // Not reached; should the process linger, the overflowed thread goes on by itself.
        ::SetEvent(g_overflow_written);
    }
}

// As little stack as can be: two calls, no locals worth the name.
LONG WINAPI on_stack_overflow(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW &&
        !g_handling.exchange(true)) {
        ::SetEvent(g_overflow_seen);
        // The writer ends the process. Bounded: a writer that cannot run must not keep the
        // process from ending.
        ::WaitForSingleObject(g_overflow_written, 10'000);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() raises SIGABRT; the C runtime has put the default action back before calling us, and
// when we return abort() ends the process with exit code 3, as without us.
extern "C" void on_abort(int number) {
    if (!g_handling.exchange(true)) {
        FixedText tail;
        put_signal_tail(tail, crash_time(), number, "SIGABRT");
        write_event(tail);
    }
}

}  // namespace

void install_fatal_signal_handlers(const std::filesystem::path& event_file, std::string prefix) {
    std::lock_guard lock(g_mutex);
    g_path = event_file.wstring();
    g_temp_path = g_path + L".tmp";
    publish(std::move(prefix));
    g_handling.store(false);
    if (g_installed) return;

    static std::once_flag once;
    std::call_once(once, [] {
        static const orvik_core::OwnerOnlyFiles files;
        if (files.ready()) g_files.store(&files, std::memory_order_release);
        // A stack overflow leaves the filter only what the system keeps in reserve: more of it
        // for the thread that installs the filter first.
        ULONG reserve = 64 * 1024;
        ::SetThreadStackGuarantee(&reserve);
        g_overflow_seen = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_overflow_written = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (g_overflow_seen != nullptr && g_overflow_written != nullptr) {
            HANDLE writer = ::CreateThread(nullptr, 64 * 1024, &write_overflow_event, nullptr,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (writer != nullptr)
                ::CloseHandle(writer);
            else
                g_overflow_seen = nullptr;
        }
    });
    if (g_overflow_seen != nullptr)
        g_vectored_handler = ::AddVectoredExceptionHandler(1, &on_stack_overflow);
    g_previous_filter.store(::SetUnhandledExceptionFilter(&on_unhandled_exception));
    g_previous_abort = std::signal(SIGABRT, &on_abort);
    g_installed = true;
}

void update_signal_event_prefix(std::string prefix) {
    std::lock_guard lock(g_mutex);
    if (!g_installed) return;
    publish(std::move(prefix));
}

void uninstall_fatal_signal_handlers() {
    std::lock_guard lock(g_mutex);
    if (!g_installed) return;
    ::SetUnhandledExceptionFilter(g_previous_filter.exchange(nullptr));
    if (g_vectored_handler != nullptr) ::RemoveVectoredExceptionHandler(g_vectored_handler);
    g_vectored_handler = nullptr;
    std::signal(SIGABRT, g_previous_abort == SIG_ERR ? SIG_DFL : g_previous_abort);
    g_snapshot.store(nullptr, std::memory_order_release);
    g_installed = false;
}

std::uintptr_t current_crash_handler() {
    // Windows only tells the filter in place when a new one is set: the same one is put back.
    std::lock_guard lock(g_mutex);
    const auto current = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(current);
    return reinterpret_cast<std::uintptr_t>(current);
}

}  // namespace orvik_crash::detail
