// What a firmware update's progress and a test's long waits look like on a terminal and in a
// pipe.

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "progress_display.hpp"

namespace nyra_tool {
namespace {

// The exact text of one redraw: a carriage return, the cells, then the percentage, which the
// caller pads to five characters. `filled` must not exceed kBarWidth, or the unsigned subtraction
// wraps around.
std::string bar(std::size_t filled, std::string_view percent) {
    return "\r[" + std::string(filled, '#') +
           std::string(ProgressDisplay::kBarWidth - filled, '.') + "] " + std::string(percent) +
           "%";
}

// One call of update() and the exact text it must return; an empty string means that nothing is to
// be written.
struct Step {
    float percent;
    std::string written;
};

// The steps share one display, which remembers what it last showed, so each expected text depends
// on the steps before it and their order matters.
void play(ProgressDisplay& display, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
        SCOPED_TRACE(s.percent);
        EXPECT_EQ(display.update(s.percent), s.written);
    }
}

TEST(ProgressDisplay, PlainLinesAtEveryTenthOfTheWayAndNeverTwice) {
    ProgressDisplay plain(false);
    // Values are cut down to a whole tenth of the way, not rounded: 9.99 is still 0% and 99.9 is
    // 90%.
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
    // Every plain line brings its own newline, so there is no open line to end.
    EXPECT_EQ(plain.interrupt(), "");
}

TEST(ProgressDisplay, TerminalBarRedrawsInPlaceAndEndsItsLine) {
    ProgressDisplay terminal(true);
    // Both the number and the cells are cut, not rounded: 99.99 shows as 99.9, and 39.996 of 40
    // cells as 39.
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
    // 12.5 % of 40 cells is 5.
    EXPECT_EQ(terminal.update(12.5f), bar(5, " 12.5"));
    // interrupt() gives a newline only while a drawn line is open, and counts that line as ended,
    // so the second call has nothing to add.
    EXPECT_EQ(terminal.interrupt(), "\n");
    EXPECT_EQ(terminal.interrupt(), "");
}

TEST(ProgressDisplay, OutOfRangeValuesAreClamped) {
    ProgressDisplay terminal(true);
    // NaN compares false with every number, so an ordinary range check can let it through; here it
    // must count as 0.
    EXPECT_EQ(terminal.update(std::nanf("")), bar(0, "  0.0"));
    // Clamped to 0, which the bar already shows, so nothing is redrawn.
    EXPECT_EQ(terminal.update(-5.0f), "");
    EXPECT_EQ(terminal.update(250.0f), bar(40, "100.0") + "\n");

    // A fresh display is needed, since the first has reached 100 % and never goes back.
    ProgressDisplay plain(false);
    EXPECT_EQ(plain.update(-1.0f), "firmware update: 0%\n");
    EXPECT_EQ(plain.update(1e9f), "firmware update: 100%\n");
}

using nyra::device::Wait;
using nyra::device::WaitFor;
using std::chrono::seconds;

// A wait with no known length: the text gives only the elapsed seconds, "1 s".
Wait restart(int s) {
    return {WaitFor::Restart, seconds(s), std::nullopt, 0};
}
// A wait with an expected length of three seconds, which adds "of 3 s" to the text.
Wait settle(int s) {
    return {WaitFor::DisplaySettle, seconds(s), seconds(3), 0};
}

struct WaitStep {
    Wait wait;
    std::string written;
};

// The overload for waits; the element type of the braced list selects it, as a Wait does not fit
// Step's float.
void play(ProgressDisplay& display, const std::vector<WaitStep>& steps) {
    for (const auto& s : steps) {
        SCOPED_TRACE(nyra::device::to_string(s.wait));
        EXPECT_EQ(display.wait(s.wait), s.written);
    }
}

TEST(ProgressDisplay, PlainWaitLinesAtTheFirstSecondAndEveryTenth) {
    ProgressDisplay plain(false);
    // The jump from 10 to 30 writes one line, without making up for 20. A different wait starts
    // its own count: settle(1) is written although 30 s was already shown. Reaching the full 3 s
    // earns no line of its own.
    play(plain, {
                    {restart(0), ""},  // a wait over within its first second shows nothing
                    {restart(1), "Waiting for the unit to restart: 1 s\n"},
                    {restart(2), ""},
                    {restart(9), ""},
                    {restart(10), "Waiting for the unit to restart: 10 s\n"},
                    {restart(30), "Waiting for the unit to restart: 30 s\n"},
                    {settle(0), ""},
                    {settle(1), "Waiting for the display to settle: 1 s of 3 s\n"},
                    {settle(3), ""},
                });
    EXPECT_EQ(plain.interrupt(), "");
}

TEST(ProgressDisplay, TerminalWaitRedrawsEverySecondInPlaceEachWaitOnItsLine) {
    ProgressDisplay terminal(true);
    // A second that is already shown is not drawn again. The redraw erases nothing; it covers the
    // old text because the count only grows and the line never gets shorter.
    play(terminal, {
                       {restart(0), ""},
                       {restart(1), "\rWaiting for the unit to restart: 1 s"},
                       {restart(1), ""},
                       {restart(2), "\rWaiting for the unit to restart: 2 s"},
                       // The next wait leaves the last one's line as it was.
                       {settle(1), "\n\rWaiting for the display to settle: 1 s of 3 s"},
                       {settle(2), "\rWaiting for the display to settle: 2 s of 3 s"},
                   });
    EXPECT_EQ(terminal.interrupt(), "\n");
    EXPECT_EQ(terminal.interrupt(), "");
}

TEST(ProgressDisplay, BarAndWaitKeepTheirOwnLines) {
    // An update that stopped short of 100 %, then its reset: the bar's line is ended first.
    ProgressDisplay terminal(true);
    EXPECT_EQ(terminal.update(12.5f), bar(5, " 12.5"));
    EXPECT_EQ(terminal.wait(restart(1)), "\n\rWaiting for the unit to restart: 1 s");
    // A finished bar has ended its line already.
    ProgressDisplay finished(true);
    EXPECT_EQ(finished.update(100.0f), bar(40, "100.0") + "\n");
    EXPECT_EQ(finished.wait(restart(1)), "\rWaiting for the unit to restart: 1 s");
    // The finished bar alone would leave nothing to end, but the wait drawn after it has opened a
    // new line.
    EXPECT_EQ(finished.interrupt(), "\n");
    // A bar after a wait starts on a line of its own.
    ProgressDisplay waited(true);
    EXPECT_EQ(waited.wait(restart(1)), "\rWaiting for the unit to restart: 1 s");
    // The newline comes before the bar's carriage return; without it the bar would be drawn over
    // the wait's text.
    EXPECT_EQ(waited.update(0.0f), "\n" + bar(0, "  0.0"));
}

}  // namespace
}  // namespace nyra_tool
