// The end of a crash event as the crash handlers write it into their fixed buffer: it must close
// the prepared start into one JSON event, whatever the numbers, and never run past the buffer.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "crash_tail.hpp"
#include "event.hpp"

namespace orvik_crash::detail {
namespace {

nlohmann::json whole_event(const FixedText& tail) {
    Scope scope;
    scope.release = "0.21.8";
    scope.tags["locale"] = "English";
    const std::string text = signal_event_prefix(scope, "0a0a0a0a0a0a4a0a8a0a0a0a0a0a0a0a") +
                             std::string(tail.data(), tail.size());
    return nlohmann::json::parse(text, nullptr, false);
}

TEST(CrashTail, ClosesTheEventOfASignal) {
    FixedText tail;
    put_signal_tail(tail, {1714566645, 7}, 11, "SIGSEGV");
    auto event = whole_event(tail);
    ASSERT_TRUE(event.is_object()) << std::string(tail.data(), tail.size());
    EXPECT_EQ(event["release"], "0.21.8");
    EXPECT_DOUBLE_EQ(event["timestamp"].get<double>(), 1714566645.007);
    auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["value"], "Fatal signal SIGSEGV (11)");
    EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"],
              nlohmann::json({{"number", 11}, {"name", "SIGSEGV"}}));
}

TEST(CrashTail, ClosesTheEventOfAnException) {
    struct Case {
        std::uint32_t code;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION",
         "Fatal exception EXCEPTION_ACCESS_VIOLATION (0xC0000005)"},
        {0x0000000A, "EXCEPTION", "Fatal exception EXCEPTION (0x0000000A)"},
        {0xFFFFFFFF, "EXCEPTION", "Fatal exception EXCEPTION (0xFFFFFFFF)"},
    };
    for (const auto& c : cases) {
        FixedText tail;
        put_exception_tail(tail, {1714566645, 999}, c.code, c.name);
        auto event = whole_event(tail);
        ASSERT_TRUE(event.is_object()) << std::string(tail.data(), tail.size());
        EXPECT_DOUBLE_EQ(event["timestamp"].get<double>(), 1714566645.999);
        auto& exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], c.name);
        EXPECT_EQ(exception["value"], c.value);
        EXPECT_EQ(exception["mechanism"]["type"], "exceptionfilter");
        EXPECT_EQ(exception["mechanism"]["data"]["code"], c.code);
    }
}

TEST(CrashTail, NumbersAreWrittenWhole) {
    FixedText text;
    text.put_number(0);
    text.put(" ");
    text.put_number(18446744073709551615u);
    text.put(" ");
    text.put_number(7, 3);
    text.put(" ");
    text.put_hex32(0xC00000FD);
    EXPECT_EQ(std::string(text.data(), text.size()), "0 18446744073709551615 007 0xC00000FD");
}

TEST(CrashTail, WhatDoesNotFitTheBufferIsDropped) {
    FixedText text;
    const std::string line(100, 'a');
    for (int i = 0; i < 10; ++i) text.put(line.c_str());
    text.put_number(123456);
    EXPECT_EQ(text.size(), 512u);
    EXPECT_EQ(std::string(text.data(), text.size()), std::string(512, 'a'));
}

}  // namespace
}  // namespace orvik_crash::detail
