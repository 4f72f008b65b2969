// The dispositions of the fatal signals while crash reporting runs and after: ours for every
// one of them, then exactly those found at init, also a handler of the program's own.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#include <fmt/format.h>

#include "collector.hpp"
#include "orvik_crash/crash.hpp"

namespace {

namespace crash = orvik_crash;

// A null new action makes sigaction() only read. The two handler fields may share storage, so
// SA_SIGINFO decides which one is valid.
std::uintptr_t handler_of(int number) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) != 0
               ? reinterpret_cast<std::uintptr_t>(current.sa_sigaction)
               : reinterpret_cast<std::uintptr_t>(current.sa_handler);
}

extern "C" void sentinel_handler(int) {}

TEST(SignalDispositions, AreOursWhileReportingRunsAndThoseFoundAfterwards) {
    struct sigaction sentinel {};
    sentinel.sa_handler = &sentinel_handler;
    sigemptyset(&sentinel.sa_mask);
    struct sigaction saved {};
    // Installed before the handlers are noted below, so before[3], the entry for SIGBUS, is the
    // sentinel and init() finds a handler that is not the default.
    ASSERT_EQ(::sigaction(SIGBUS, &sentinel, &saved), 0);
    const auto sentinel_address = reinterpret_cast<std::uintptr_t>(&sentinel_handler);
    const int fatal[] = {SIGSEGV, SIGILL, SIGABRT, SIGBUS, SIGFPE};
    std::uintptr_t before[std::size(fatal)];
    for (std::size_t i = 0; i < std::size(fatal); ++i) before[i] = handler_of(fatal[i]);

    crash::testing::Collector collector;
    crash::testing::TempFolder root;
    {
        auto guard =
            crash::init({fmt::format("http://0123456789abcdef@127.0.0.1:{}/42", collector.port()),
                         "0.21.8",
                         {},
                         root.path() / "crash-db"},
                        std::make_shared<crash::SystemHttpPost>());
        ASSERT_TRUE(guard.has_value()) << debug(guard.error());
        // One function serves all five signals, so the address found for SIGSEGV is compared with
        // the rest.
        const auto ours = handler_of(SIGSEGV);
        EXPECT_NE(ours, before[0]);
        for (const int number : fatal) EXPECT_EQ(handler_of(number), ours) << number;
    }
    // The guard went out of scope above and has shut reporting down. The comparison is made signal
    // by signal, since the handlers found need not be the same.
    for (std::size_t i = 0; i < std::size(fatal); ++i)
        EXPECT_EQ(handler_of(fatal[i]), before[i]) << fatal[i];
    EXPECT_EQ(handler_of(SIGBUS), sentinel_address);
    ::sigaction(SIGBUS, &saved, nullptr);
}

}  // namespace
