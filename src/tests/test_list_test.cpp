// Progress rows: creation from the catalogue and from results, updates on the UI side, and the
// duration texts of the progress screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "test_list.hpp"

namespace nyra_test_gui::test_list {
namespace {

using namespace std::chrono_literals;
namespace dt = nyra::device::test;

// One input and its expected text. The label also becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct DurationCase {
    const char* label;
    std::optional<Duration> duration;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.label;
}

class DurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationText, Column) {
    EXPECT_EQ(duration_text(GetParam().duration), GetParam().text);
}

// The cases walk over each change of unit. Anything under 1 ms, negative values included, reads "<
// 1 ms"; below 60 s the text is in whole milliseconds, from there in whole seconds. Fractions are
// cut, not rounded: 59,999,999,999 ns gives "59999 ms" and 61,999 ms gives "61 s". No value at all
// gives "-".
INSTANTIATE_TEST_SUITE_P(Cases, DurationText,
                         ::testing::Values(DurationCase{"none", std::nullopt, "-"},
                                           DurationCase{"zero", 0ns, "< 1 ms"},
                                           DurationCase{"sub_ms", 400us, "< 1 ms"},
                                           DurationCase{"just_below_1ms", 999'999ns, "< 1 ms"},
                                           DurationCase{"one_ms", 1ms, "1 ms"},
                                           DurationCase{"ms", 1534ms, "1534 ms"},
                                           DurationCase{"last_ms", 59'999'999'999ns, "59999 ms"},
                                           DurationCase{"sixty_s", 60s, "60 s"},
                                           DurationCase{"seconds_truncated", 61'999ms, "61 s"},
                                           DurationCase{"long", 125'700ms, "125 s"},
                                           DurationCase{"huge", Duration::max(), "9223372036 s"},
                                           DurationCase{"negative", -5ms, "< 1 ms"}),
                         [](const auto& p) { return std::string(p.param.label); });

struct PhaseCase {
    const char* label;
    // Not optional, unlike in DurationCase: this text has no form for a missing duration.
    Duration duration;
    const char* text;
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.label;
}

class PhaseDurationText : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseDurationText, Footer) {
    EXPECT_EQ(phase_duration_text(GetParam().duration), GetParam().text);
}

// The fields are minutes, seconds and hundredths. 65,429,999,999 ns is 1 min 5.4299... s, and
// cutting it gives 01:05:42. Two digits are a minimum for the minutes, which grow to 100 and
// beyond, while a negative duration shows as zero. The largest value, about 9,223,372,036.85 s, is
// 153722867 min 16.85 s, so the arithmetic must not overflow on it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseDurationText,
    ::testing::Values(PhaseCase{"zero", 0ns, "Duration: 00:00:00"},
                      PhaseCase{"three_min", 3min + 7250ms, "Duration: 03:07:25"},
                      PhaseCase{"hundredths_truncated", 65'429'999'999ns, "Duration: 01:05:42"},
                      PhaseCase{"sixty_one_min", 61min, "Duration: 61:00:00"},
                      PhaseCase{"over_hundred_min", 100min + 5990ms, "Duration: 100:05:99"},
                      PhaseCase{"huge", Duration::max(), "Duration: 153722867:16:85"},
                      PhaseCase{"negative", -1s, "Duration: 00:00:00"}),
    [](const auto& p) { return std::string(p.param.label); });

// The parentheses are left out when the initial details are empty. The details go into the name
// only: the row's own details field starts empty, to be filled by a result.
TEST(RowFromCatalogue, NameCarriesInitialDetailsInParentheses) {
    const struct {
        dt::TestInfo entry;
        const char* name;
    } cases[] = {
        {{"Identity", "Any", 0}, "Identity (Any)"},
        {{"Firmware Update", "Best", 2}, "Firmware Update (Best)"},
        {{"Set LED Mode", "Mode: Flash", 5}, "Set LED Mode (Mode: Flash)"},
        {{"Write EDID", "Screen A", 6}, "Write EDID (Screen A)"},
        {{"Birth Certificate", "", 1}, "Birth Certificate"},
    };
    for (const auto& c : cases) {
        const TestInfo row = row_from_catalogue(c.entry);
        EXPECT_EQ(row, (TestInfo{c.name, "", std::nullopt, status::Pending{}, c.entry.number}))
            << c.name;
    }
}

// The initial details "Any" appear nowhere in this row. The list keeps its longer name, because
// update() does not copy the name.
TEST(RowStarted, RunningWithPlainNameAndNumber) {
    EXPECT_EQ(row_started({"Identity", "Any", 3}),
              (TestInfo{"Identity", "", std::nullopt, status::Running{}, 3}));
}

// The percentage of a running outcome is dropped, and the result's duration and details are taken
// over whatever the outcome is, even for a pending one.
TEST(RowFromResult, MapsEveryOutcome) {
    const dt::TestError error{{dt::TestErrorKind::Kind::InvalidTestResult, {}},
                              "Found monitor, resolution mismatch",
                              1234ms};
    const struct {
        const char* label;
        dt::TestOutcome outcome;
        RowStatus status;
    } cases[] = {
        {"pending", dt::outcome::Pending{}, status::Pending{}},
        {"running", dt::outcome::Running{50}, status::Running{}},
        {"skipped", dt::outcome::Skipped{}, status::Skipped{}},
        {"success", dt::outcome::Success{}, status::Success{}},
        {"failure", dt::outcome::Failure{error}, status::Failure{dt::debug(error)}},
    };
    for (const auto& c : cases) {
        // A result from the procedure still carries the placeholder number 1.
        const dt::TestResult result{{"Verify Screen", "", 1}, c.outcome, 1234ms, "the details"};
        // The number 9 must come from the first argument; taking it from the result would give
        // every row the number 1.
        const TestInfo row = row_from_result({"Verify Screen", "", 9}, result);
        EXPECT_EQ(row, (TestInfo{"Verify Screen", "the details", 1234ms, c.status, 9})) << c.label;
    }
    // The failure text is the error's debug form, not its display text.
    EXPECT_THAT(std::get<status::Failure>(cases[4].status).text,
                ::testing::StartsWith("TestError { kind: InvalidTestResult, details: "));
}

// The initial details are not appended here, unlike in a row made from the catalogue.
TEST(RowFromResult, NameComesFromTheResultNotTheCatalogueRow) {
    const dt::TestResult result{{"Identity", "Any", 1}, dt::outcome::Success{}, 5ms, "1.4.2"};
    EXPECT_EQ(row_from_result({"Identity", "Any", 0}, result).name, "Identity");
}

// One row that has not run yet and one that has finished with a duration, so that both a first run
// and a rerun can be applied. Each test gets a new copy of the fixture.
class Update : public ::testing::Test {
  protected:
    std::vector<TestInfo> rows{
        {"Identity (Any)", "", std::nullopt, status::Pending{}, 0},
        {"Write EDID (Screen A)", "Page written", 2500ms, status::Success{}, 1},
    };
};

// Status and details are always replaced, name and number never. The duration depends on the new
// status: a running row keeps the old one, so 2500 ms stays even when 9 s is sent, while an ended
// row takes the new one, even when it is empty.
TEST_F(Update, AppliesStatusDetailsAndDuration) {
    const struct {
        const char* label;
        // The position alone picks the row to change; the last case sends number 7 to index 1, and
        // the row there stays number 1.
        std::uint8_t index;
        TestInfo row;
        TestInfo expected;
    } cases[] = {
        {"started_first_time",
         0,
         {"Identity", "", std::nullopt, status::Running{}, 0},
         {"Identity (Any)", "", std::nullopt, status::Running{}, 0}},
        {"finished",
         0,
         {"Identity", "1.4.2", 12ms, status::Success{}, 0},
         {"Identity (Any)", "1.4.2", 12ms, status::Success{}, 0}},
        {"rerun_keeps_duration",
         1,
         {"Write EDID", "", std::nullopt, status::Running{}, 1},
         {"Write EDID (Screen A)", "", 2500ms, status::Running{}, 1}},
        {"running_ignores_new_duration",
         1,
         {"Write EDID", "", 9s, status::Running{}, 1},
         {"Write EDID (Screen A)", "", 2500ms, status::Running{}, 1}},
        {"failure_text",
         1,
         {"Write EDID", "Page 3 refused", 40ms, status::Failure{"TestError { ... }"}, 1},
         {"Write EDID (Screen A)", "Page 3 refused", 40ms, status::Failure{"TestError { ... }"},
          1}},
        {"finished_without_duration_clears_it",
         1,
         {"Write EDID", "", std::nullopt, status::Skipped{}, 1},
         {"Write EDID (Screen A)", "", std::nullopt, status::Skipped{}, 1}},
        {"number_of_row_kept",
         1,
         {"Other", "x", 1ms, status::Success{}, 7},
         {"Write EDID (Screen A)", "x", 1ms, status::Success{}, 1}},
    };
    for (const auto& c : cases) {
        // Each case starts from the fixture's list, not from what the case before it left.
        auto copy = rows;
        update(copy, c.index, c.row);
        EXPECT_EQ(copy[c.index], c.expected) << c.label;
        // With exactly two rows, 1 - index is the other one, which must stay as it was. A third
        // row in the fixture would need another check.
        EXPECT_EQ(copy[1 - c.index], rows[1 - c.index]) << c.label;
    }
}

// Index 2 is one past the end of the two rows. The line is printed for it all the same, but no row
// is added and the neighbour at index 1 does not change.
TEST_F(Update, WritesIndexToStdoutAndIgnoresRowOutOfRange) {
    const auto before = rows;
    ::testing::internal::CaptureStdout();
    update(rows, 2, {"Ghost", "", 1ms, status::Success{}, 2});
    update(rows, 0, {"Identity", "", std::nullopt, status::Running{}, 0});
    // This call also ends the capture, so it has to follow both updates.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Updating 2\nUpdating 0\n");
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], before[1]);
}

TEST(RowDebug, RecordNameAndFieldsInOrder) {
    // The number comes first in the text although it is last in the initializer. The raw strings
    // need the delimiter x because the name "Identity (Any)" contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(
        debug({"Identity (Any)", "", std::nullopt, status::Pending{}, 0}),
        R"x(TestInfo { number: 0, name: "Identity (Any)", details: "", duration: None, status: Pending })x");
    EXPECT_EQ(
        debug({"Write EDID", "Page \"3\"", 1234ms, status::Failure{"TestError { details: \"x\" }"},
               6}),
        R"x(TestInfo { number: 6, name: "Write EDID", details: "Page \"3\"", duration: Some(1.234s), status: Failure("TestError { details: \"x\" }") })x");
}

// The word leaves out the text that a failure carries: "boom" does not show up in "Failure".
TEST(StatusWord, WordsAndFailureFlag) {
    const struct {
        RowStatus status;
        const char* word;
        bool failure;
    } cases[] = {
        {status::Pending{}, "Pending", false},      {status::Running{}, "Running", false},
        {status::Skipped{}, "Skipped", false},      {status::Success{}, "Success", false},
        {status::Failure{"boom"}, "Failure", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_word(c.status), c.word);
        EXPECT_EQ(is_failure(c.status), c.failure) << c.word;
    }
}

}  // namespace
}  // namespace nyra_test_gui::test_list
