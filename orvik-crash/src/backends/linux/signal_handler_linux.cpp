#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "crash_tail.hpp"
#include "signal_handler.hpp"

namespace orvik_crash::detail {
namespace {

struct Snapshot {
    std::string path;
    std::string temp_path;
    std::string prefix;
};

struct FatalSignal {
    int number;
    const char* name;
};

constexpr std::array kFatalSignals{FatalSignal{SIGSEGV, "SIGSEGV"}, FatalSignal{SIGILL, "SIGILL"},
                                   FatalSignal{SIGABRT, "SIGABRT"}, FatalSignal{SIGBUS, "SIGBUS"},
                                   FatalSignal{SIGFPE, "SIGFPE"}};

// What the handler reads. A snapshot is never changed or freed once published: a handler on
// another thread may be reading the one that was just replaced.
std::atomic<const Snapshot*> g_snapshot{nullptr};
std::atomic<bool> g_handling{false};

std::mutex g_mutex;  // everything below
std::vector<std::unique_ptr<Snapshot>> g_snapshots;
std::array<struct sigaction, kFatalSignals.size()> g_previous{};
bool g_installed = false;
std::string g_path;
std::string g_temp_path;

void publish(std::string prefix) {
    auto snapshot = std::make_unique<Snapshot>(Snapshot{g_path, g_temp_path, std::move(prefix)});
    g_snapshot.store(snapshot.get(), std::memory_order_release);
    g_snapshots.push_back(std::move(snapshot));
}

// ---- async-signal-safe helpers

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

const char* signal_name(int number) {
    for (const auto& s : kFatalSignals)
        if (s.number == number) return s.name;
    return "SIGNAL";
}

void write_event(int number) {
    const Snapshot* s = g_snapshot.load(std::memory_order_acquire);
    if (s == nullptr) return;
    const char* name = signal_name(number);

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FixedText tail;
    put_signal_tail(
        tail,
        {static_cast<std::uint64_t>(now.tv_sec), static_cast<unsigned>(now.tv_nsec / 1000000)},
        number, name);

    const int fd = ::open(s->temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = write_all(fd, s->prefix.data(), s->prefix.size()) &&
                         write_all(fd, tail.data(), tail.size());
    const bool closed = ::close(fd) == 0;
    // Only a complete file gets the name the next start looks for.
    if (written && closed)
        ::rename(s->temp_path.c_str(), s->path.c_str());
    else
        ::unlink(s->temp_path.c_str());
}

extern "C" void on_fatal_signal(int number, siginfo_t*, void*) {
    const int saved_errno = errno;
    // A second crash (another thread, or inside this handler) just dies.
    if (!g_handling.exchange(true)) write_event(number);

    // Die of the signal as without this handler: the signal stays blocked until we return,
    // then the default action runs (a faulting instruction also faults again).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(number, &default_action, nullptr);
    ::raise(number);
    errno = saved_errno;
}

// A stack overflow leaves no stack to run the handler on. One alternate stack, for the thread
// that installs the handlers first; it stays for the life of the process.
void install_alternate_stack() {
    static std::once_flag once;
    std::call_once(once, [] {
        static std::array<std::byte, 64 * 1024> stack_memory;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
        stack_t stack{};
        stack.ss_sp = stack_memory.data();
        stack.ss_size = stack_memory.size();
        stack.ss_flags = 0;
        ::sigaltstack(&stack, nullptr);
    });
}

}  // namespace

void install_fatal_signal_handlers(const std::filesystem::path& event_file, std::string prefix) {
    std::lock_guard lock(g_mutex);
    g_path = event_file.string();
    g_temp_path = g_path + ".tmp";
    publish(std::move(prefix));
    g_handling.store(false);
    if (g_installed) return;

    install_alternate_stack();
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i].number, &action, &g_previous[i]);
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
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i].number, &g_previous[i], nullptr);
    g_snapshot.store(nullptr, std::memory_order_release);
    g_installed = false;
}

std::uintptr_t current_crash_handler() {
    struct sigaction current {};
    ::sigaction(SIGSEGV, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) != 0
               ? reinterpret_cast<std::uintptr_t>(current.sa_sigaction)
               : reinterpret_cast<std::uintptr_t>(current.sa_handler);
}

}  // namespace orvik_crash::detail
