// A program that starts crash reporting and then crashes the way its first argument names: the
// process the unhandled-exception tests let crash, run beside the test program.
//
//   orvik_crash_child <crash> [<database folder> <port of the crash-report service>]
//
// Without the folder and the port it crashes without crash reporting: how the process ends then
// is how it must end with it. Exits with 2 when crash reporting does not start and with 3 when
// the crash did not happen.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "orvik_crash/crash.hpp"

namespace crash = orvik_crash;

namespace {

// A write to a page that exists but may not be touched: a real access fault.
void invalid_write() {
    void* page = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    if (page == nullptr) std::_Exit(4);
    *static_cast<volatile int*>(page) = 1;
}
void illegal_instruction() {
    __builtin_trap();
}
volatile int g_zero = 0;
volatile int g_quotient = 0;
void divide_by_zero() {
    g_quotient = 7 / g_zero;
}
// Recursion the compiler cannot turn into a loop or see the end of.
volatile int g_deepest = -1;
int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == g_deepest) return 0;
    return recurse(depth + 1) + frame[0];
}
volatile int g_sink = 0;
void overflow_the_stack() {
    g_sink = recurse(0);
}
void failed_assertion() {
    std::abort();
}
void uncaught_exception() {
    throw std::runtime_error("nobody catches this");
}
void invalid_write_on_another_thread() {
    std::thread(invalid_write).join();
}

struct Crash {
    std::wstring_view name;
    void (*trigger)();
};
constexpr Crash kCrashes[] = {
    {L"invalid-write", &invalid_write},
    {L"illegal-instruction", &illegal_instruction},
    {L"divide-by-zero", &divide_by_zero},
    {L"stack-overflow", &overflow_the_stack},
    {L"abort", &failed_assertion},
    {L"uncaught-exception", &uncaught_exception},
    {L"invalid-write-on-another-thread", &invalid_write_on_another_thread},
};

}  // namespace

int main() {
    // No crash dialog and no debugger: the process just ends, as a station's would after the
    // report is written.
    ::SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || (argc != 2 && argc != 4)) return 1;
    const std::wstring_view which = argv[1];

    std::optional<crash::ShutdownGuard> guard;
    if (argc == 4) {
        const std::filesystem::path database = argv[2];
        const std::string port = std::filesystem::path(argv[3]).string();
        auto started =
            crash::init({"http://fedcba9876543210fedcba9876543210@127.0.0.1:" + port + "/42",
                         "0.21.8",
                         {},
                         database},
                        nullptr);
        if (!started) return 2;
        guard.emplace(std::move(*started));
        crash::set_tag("app_name", "Nyra Integrity");
        crash::set_user({"5b0c4a4e-3c52-4f43-9d38-0d7ac2a4f00e", "Ada Operator", "ada@example.com",
                         "{{auto}}"});
        crash::set_tag("locale", "English");
    }
    for (const auto& c : kCrashes)
        if (c.name == which) c.trigger();
    return 3;
}
