// The unhandled-exception filter in place: ours while crash reporting runs, the one found before
// afterwards; every exception passed on to that one; and only crashes recorded, not the C++
// runtime's own exceptions. Plus the decoding of what Windows hands the filter, with recorded
// values.

#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backends/windows/exception_event.hpp"
#include "collector.hpp"
#include "orvik_core/file.hpp"
#include "orvik_crash/crash.hpp"

namespace {

namespace crash = orvik_crash;
namespace fs = std::filesystem;

// Setting a filter returns the previous one, so it is swapped out and put straight back. For that
// moment no filter is in place.
LPTOP_LEVEL_EXCEPTION_FILTER filter_in_place() {
    const auto current = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(current);
    return current;
}

using AbortHandler = void (*)(int);
// Reads by swapping as well, since signal() too reports a handler only when it replaces it.
AbortHandler abort_handler_in_place() {
    const auto current = std::signal(SIGABRT, SIG_DFL);
    std::signal(SIGABRT, current);
    return current;
}

int g_sentinel_calls = 0;
// Stands for a filter the program had before init(). The count shows whether ours passed an
// exception on.
LONG WINAPI sentinel_filter(EXCEPTION_POINTERS*) {
    ++g_sentinel_calls;
    return EXCEPTION_CONTINUE_SEARCH;
}
extern "C" void sentinel_abort(int) {}

class ExceptionFilter : public testing::Test {
  protected:
    // The sentinels must be in place before start(), because init() remembers what it finds at
    // that moment.
    void SetUp() override {
        g_sentinel_calls = 0;
        saved_filter_ = ::SetUnhandledExceptionFilter(&sentinel_filter);
        saved_abort_ = std::signal(SIGABRT, &sentinel_abort);
    }
    // Runs after the test body, so a guard there has already put the sentinels back. In the other
    // order, shutting down would leave a sentinel installed for later tests.
    void TearDown() override {
        ::SetUnhandledExceptionFilter(saved_filter_);
        std::signal(SIGABRT, saved_abort_);
    }
    std::expected<crash::ShutdownGuard, crash::InitError> start() {
        return crash::init(
            {fmt::format("http://0123456789abcdef@127.0.0.1:{}/42", collector_.port()),
             "0.21.8",
             {},
             database_},
            std::make_shared<crash::SystemHttpPost>());
    }

    crash::testing::Collector collector_;
    // Must stay above database_, whose initialiser uses it: members are initialised in the order
    // of their declaration.
    crash::testing::TempFolder root_;
    fs::path database_ = root_.path() / "crash-db";
    LPTOP_LEVEL_EXCEPTION_FILTER saved_filter_ = nullptr;
    AbortHandler saved_abort_ = SIG_DFL;
};

TEST_F(ExceptionFilter, IsOursWhileReportingRunsAndTheOneFoundAfterwards) {
    {
        auto guard = start();
        ASSERT_TRUE(guard.has_value()) << debug(guard.error());
        EXPECT_NE(filter_in_place(), &sentinel_filter);
        // A null filter would also differ from the sentinel, so it is ruled out separately.
        EXPECT_NE(filter_in_place(), nullptr);
        EXPECT_NE(abort_handler_in_place(), &sentinel_abort);
    }
    EXPECT_EQ(filter_in_place(), &sentinel_filter);
    EXPECT_EQ(abort_handler_in_place(), &sentinel_abort);
}

TEST_F(ExceptionFilter, PassesEveryExceptionOnAndRecordsOnlyCrashes) {
    auto guard = start();
    ASSERT_TRUE(guard.has_value()) << debug(guard.error());
    // The filter is called as a plain function, with no exception raised, so the test process
    // survives and can look at the result after each call.
    const auto ours = filter_in_place();
    EXCEPTION_RECORD record{};
    // There is no context record: the filter has to manage with the exception record alone.
    EXCEPTION_POINTERS pointers{&record, nullptr};

    record.ExceptionCode = 0x20474343;  // a C++ throw no one catches: std::terminate() follows
    EXPECT_EQ(ours(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(g_sentinel_calls, 1);
    // This exception must not use up the single recording either, as the access violation that
    // follows still gets its file.
    EXPECT_TRUE(crash::testing::files_ending_with(database_, ".event").empty());

    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXPECT_EQ(ours(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(g_sentinel_calls, 2);
    const auto files = crash::testing::files_ending_with(database_, ".event");
    ASSERT_EQ(files.size(), 1u);
    auto event = nlohmann::json::parse(
        orvik_core::read_whole_file(files[0], orvik_core::kMiB).value_or(""), nullptr, false);
    EXPECT_EQ(event["exception"]["values"][0]["type"], "EXCEPTION_ACCESS_VIOLATION");

    // A second crash (another thread, or one inside the filter) is only passed on.
    record.ExceptionCode = EXCEPTION_ILLEGAL_INSTRUCTION;
    EXPECT_EQ(ours(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(g_sentinel_calls, 3);
    // Both the count and the content are checked: a second crash that overwrote the file would
    // still leave one file, but with the type of the illegal instruction.
    EXPECT_EQ(crash::testing::files_ending_with(database_, ".event").size(), 1u);
    event = nlohmann::json::parse(
        orvik_core::read_whole_file(files[0], orvik_core::kMiB).value_or(""), nullptr, false);
    EXPECT_EQ(event["exception"]["values"][0]["type"], "EXCEPTION_ACCESS_VIOLATION");
}

TEST(ExceptionEvent, NamesRecordedExceptionCodes) {
    struct Case {
        std::uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
        {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {0x80000003, "EXCEPTION_BREAKPOINT"},
        {0xC0000374, "STATUS_HEAP_CORRUPTION"},
        {0xE06D7363, "EXCEPTION"},  // another compiler's C++ exception: no name of its own
        {0, "EXCEPTION"},
    };
    // Compares the characters, since equal names need not share an address.
    for (const auto& c : cases)
        EXPECT_STREQ(orvik_crash::detail::exception_name(c.code), c.name) << std::hex << c.code;
}

TEST(ExceptionEvent, TellsTheCppRuntimesOwnExceptionsFromCrashes) {
    // The three codes differ only in the top byte (0x20 to 0x22); the lower three bytes are
    // 0x474343 in each.
    for (const std::uint32_t code : {0x20474343u, 0x21474343u, 0x22474343u})
        EXPECT_TRUE(orvik_crash::detail::is_language_exception(code)) << std::hex << code;
    // 0x20474344 has a matching top byte and is off by one in the rest, so a test of the top byte
    // alone would fail here. Another compiler's C++ exception, 0xE06D7363, counts as a crash.
    for (const std::uint32_t code : {0xC0000005u, 0xE06D7363u, 0x20474344u, 0u})
        EXPECT_FALSE(orvik_crash::detail::is_language_exception(code)) << std::hex << code;
}

TEST(ExceptionEvent, TakesTheCrashTimeFromTheSystemClocksFiletime) {
    struct Case {
        std::uint64_t ticks;
        std::uint64_t seconds;
        unsigned millis;
    };
    // Ticks are 100 ns long and start in 1601; 116444736000000000 of them lie before 1970. The
    // first row leaves 17145666451234560, which is 1714566645 s and 1234560 ticks, or 123 ms. The
    // third shows that milliseconds are cut, not rounded: 9999999 ticks give 999. In the last, an
    // unsigned subtraction would wrap around, so earlier times must be held at 0.
    const Case cases[] = {
        {133590402451234560u, 1714566645, 123},  // 2024-05-01T12:30:45.123456Z
        {116444736000000000u, 0, 0},             // 1970-01-01
        {116444736009999999u, 0, 999},
        {100, 0, 0},  // before 1970: the epoch
    };
    for (const auto& c : cases) {
        const auto t = orvik_crash::detail::crash_time_from_filetime(c.ticks);
        EXPECT_EQ(t.seconds, c.seconds) << c.ticks;
        EXPECT_EQ(t.millis, c.millis) << c.ticks;
    }
}

}  // namespace
