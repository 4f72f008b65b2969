#pragma once
// How a firmware update's progress is shown. On a terminal one bar is redrawn in place
// ("\r[#####...]  12.5%") and ended with a newline at 100 %; otherwise (a pipe, a file, a log) a
// plain line is written at every tenth of the way ("firmware update: 40%"), so a log of a long
// DDC update stays short. The text is computed here and written by the caller.

#include <cstddef>
#include <optional>
#include <string>

namespace nyra_tool {

class ProgressDisplay {
  public:
    static constexpr std::size_t kBarWidth = 40;

    explicit ProgressDisplay(bool terminal) : terminal_(terminal) {}

    /// What to write for `percent` (clamped to 0..100, NaN counted as 0); empty when what is
    /// shown does not change. Progress never goes back on screen.
    std::string update(float percent);
    /// What to write when the update ends before 100 %: on a terminal the newline that ends the
    /// bar's line, so the next message starts on a line of its own; otherwise nothing.
    std::string interrupt();

  private:
    bool terminal_;
    bool line_open_ = false;
    // Tenths of a percent shown on the terminal; tens of percent written as plain lines.
    std::optional<int> shown_;
};

}  // namespace nyra_tool
