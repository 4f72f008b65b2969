/*
 * Answers the portable questions with direct POSIX calls.
 */
#include <unistd.h>

#include "nyra_test_support/portable.hpp"

namespace nyra_test_support {

long process_id() {
    return static_cast<long>(::getpid());
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    // The 1 lets setenv replace an existing value. An empty string leaves the variable set but
    // empty; nullopt alone removes it.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

bool running_under_wine() {
    return false;
}

void reread_time_zone() {
    ::tzset();
}

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::tm utc_tm(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return tm;
}

}  // namespace nyra_test_support
