// What a firmware update's progress looks like on a terminal and in a pipe.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "progress_display.hpp"

namespace nyra_tool {
namespace {

std::string bar(std::size_t filled, std::string_view percent) {
    return "\r[" + std::string(filled, '#') +
           std::string(ProgressDisplay::kBarWidth - filled, '.') + "] " + std::string(percent) +
           "%";
}

struct Step {
    float percent;
    std::string written;
};

void play(ProgressDisplay& display, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
        SCOPED_TRACE(s.percent);
        EXPECT_EQ(display.update(s.percent), s.written);
    }
}

TEST(ProgressDisplay, PlainLinesAtEveryTenthOfTheWayAndNeverTwice) {
    ProgressDisplay plain(false);
    play(plain, {
                    {0.0f, "firmware update: 0%\n"},
                    {0.2f, ""},
                    {9.99f, ""},
                    {10.0f, "firmware update: 10%\n"},
                    {37.5f, "firmware update: 30%\n"},  // a jump writes only where it lands
                    {35.0f, ""},                        // never back
                    {99.9f, "firmware update: 90%\n"},
                    {100.0f, "firmware update: 100%\n"},
                    {100.0f, ""},
                });
    EXPECT_EQ(plain.interrupt(), "");
}

TEST(ProgressDisplay, TerminalBarRedrawsInPlaceAndEndsItsLine) {
    ProgressDisplay terminal(true);
    play(terminal, {
                       {0.0f, bar(0, "  0.0")},
                       {0.04f, ""},  // the same tenth of a percent
                       {50.0f, bar(20, " 50.0")},
                       {49.0f, ""},
                       {99.99f, bar(39, " 99.9")},  // 100 % shows only once reached
                       {100.0f, bar(40, "100.0") + "\n"},
                   });
    EXPECT_EQ(terminal.interrupt(), "") << "the finished bar already ended its line";
}

TEST(ProgressDisplay, AnInterruptedBarEndsItsLineOnce) {
    ProgressDisplay terminal(true);
    EXPECT_EQ(terminal.interrupt(), "") << "no bar drawn yet";
    EXPECT_EQ(terminal.update(12.5f), bar(5, " 12.5"));
    EXPECT_EQ(terminal.interrupt(), "\n");
    EXPECT_EQ(terminal.interrupt(), "");
}

TEST(ProgressDisplay, OutOfRangeValuesAreClamped) {
    ProgressDisplay terminal(true);
    EXPECT_EQ(terminal.update(std::nanf("")), bar(0, "  0.0"));
    EXPECT_EQ(terminal.update(-5.0f), "");
    EXPECT_EQ(terminal.update(250.0f), bar(40, "100.0") + "\n");

    ProgressDisplay plain(false);
    EXPECT_EQ(plain.update(-1.0f), "firmware update: 0%\n");
    EXPECT_EQ(plain.update(1e9f), "firmware update: 100%\n");
}

}  // namespace
}  // namespace nyra_tool
