#include <windows.h>

#include <process.h>

#include "nyra_test_support/portable.hpp"

namespace nyra_test_support {

long process_id() {
    return static_cast<long>(::_getpid());
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    // An empty value removes the variable on Windows; the C runtime's copy is what getenv reads,
    // and _putenv_s passes it on to the process's own block, which child processes inherit.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void reread_time_zone() {
    ::_tzset();
}

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    ::localtime_s(&tm, &t);
    return tm;
}

std::tm utc_tm(std::time_t t) {
    std::tm tm{};
    ::gmtime_s(&tm, &t);
    return tm;
}

}  // namespace nyra_test_support
