#pragma once
// How a firmware update's progress and a test's long waits are shown. On a terminal one bar is
// redrawn in place ("\r[#####...]  12.5%") and ended with a newline at 100 %; otherwise (a pipe,
// a file, a log) a plain line is written at every tenth of the way ("firmware update: 40%"), so a
// log of a long DDC update stays short. A wait that lasts a second or more is one line redrawn in
// place every second on a terminal ("\rWaiting for the unit to restart: 12 s"); otherwise a line
// at its first second and at every 10 s of it. The text is computed here and written by the
// caller.

#include <cstddef>
#include <optional>
#include <string>

#include "nyra/device/progress.hpp"

namespace nyra_tool {

class ProgressDisplay {
  public:
    static constexpr std::size_t kBarWidth = 40;

    explicit ProgressDisplay(bool terminal) : terminal_(terminal) {}

    /// What to write for `percent` (clamped to 0..100, NaN counted as 0); empty when what is
    /// shown does not change. Progress never goes back on screen.
    std::string update(float percent);
    /// What to write for a report of a wait under way; empty when nothing changes on screen.
    /// A wait that follows an open bar starts on a line of its own.
    std::string wait(const nyra::device::Wait& wait);
    /// What to write when the update or the wait ends before its line is ended: on a terminal the
    /// newline that ends the bar's or the wait's line, so the next message starts on a line of
    /// its own; otherwise nothing.
    std::string interrupt();

  private:
    /// The terminal line left open: none, the bar's or a wait's.
    enum class Line { None, Bar, Wait };

    bool terminal_;
    Line line_ = Line::None;
    // Tenths of a percent shown on the terminal; tens of percent written as plain lines.
    std::optional<int> shown_;
    // The wait shown last.
    std::optional<nyra::device::Wait> wait_shown_;
};

}  // namespace nyra_tool
