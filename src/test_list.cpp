/*
 * Turns catalogue entries, started tests and finished results into progress rows, applies those
 * rows to the list, and renders rows and durations as text. A row starts out pending from the
 * catalogue, and update then overwrites parts of it in place, first with a running row and later
 * with a finished one. The device's outcome variant is mapped to the list's own status variant on
 * the way in, so display code depends on RowStatus alone. Apart from update, which writes to the
 * list and to standard output, the functions only compute a value from their arguments.
 */
#include "test_list.hpp"

#include <cstdio>
#include <type_traits>

#include <fmt/format.h>

namespace nyra_test_gui::test_list {

namespace {

// Negative durations never come out of a measurement; they read as zero.
std::int64_t non_negative_ns(Duration d) {
    return d.count() < 0 ? 0 : d.count();
}

RowStatus status_of(const nyra::device::test::TestOutcome& outcome) {
    namespace out = nyra::device::test::outcome;
    // The last branch takes whatever is not named above it and reads o.error, so a new outcome
    // without that member stops the build instead of showing up as a failure.
    return std::visit(
        [](const auto& o) -> RowStatus {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, out::Pending>) {
                return status::Pending{};
            } else if constexpr (std::is_same_v<T, out::Running>) {
                return status::Running{};
            } else if constexpr (std::is_same_v<T, out::Skipped>) {
                return status::Skipped{};
            } else if constexpr (std::is_same_v<T, out::Success>) {
                return status::Success{};
            } else {
                return status::Failure{nyra::device::test::debug(o.error)};
            }
        },
        outcome);
}

std::string status_debug(const RowStatus& s) {
    // Only a failure carries text; {:?} quotes and escapes it, so quotes inside the error cannot
    // end the field early.
    if (const auto* failure = std::get_if<status::Failure>(&s))
        return fmt::format("Failure({:?})", failure->text);
    return std::string(status_word(s));
}

}  // namespace

std::string_view status_word(const RowStatus& s) {
    static constexpr std::string_view kWords[] = {"Pending", "Running", "Skipped", "Success",
                                                  "Failure"};
    // The words are looked up by variant index, so their order must follow the alternatives of
    // RowStatus. The assertion compares the counts, not the order.
    static_assert(std::size(kWords) == std::variant_size_v<RowStatus>);
    return kWords[s.index()];
}

bool is_failure(const RowStatus& s) {
    return std::holds_alternative<status::Failure>(s);
}

std::string debug(const TestInfo& row) {
    const std::string duration =
        row.duration ? fmt::format("Some({})", nyra::device::test::debug_duration(*row.duration))
                     : std::string("None");
    return fmt::format(
        "TestInfo {{ number: {}, name: {:?}, details: {:?}, duration: {}, status: {} }}",
        row.number, row.name, row.details, duration, status_debug(row.status));
}

TestInfo row_from_catalogue(const nyra::device::test::TestInfo& entry) {
    TestInfo row;
    row.name =
        entry.details.empty() ? entry.name : fmt::format("{} ({})", entry.name, entry.details);
    row.number = entry.number;
    return row;
}

std::string progress_details(int percent) {
    return fmt::format("Progress: {}%", percent);
}

std::string wait_details(const nyra::device::Wait& wait) {
    return nyra::device::to_string(wait);
}

TestInfo row_started(const nyra::device::test::TestInfo& numbered) {
    TestInfo row;
    row.name = numbered.name;
    row.status = status::Running{};
    row.number = numbered.number;
    return row;
}

TestInfo row_from_result(const nyra::device::test::TestInfo& numbered,
                         const nyra::device::test::TestResult& result) {
    TestInfo row;
    row.name = result.info.name;
    // The result's own description may still carry the placeholder number 1.
    row.number = numbered.number;
    row.status = status_of(result.result);
    row.details = result.result_details;
    row.duration = result.duration;
    return row;
}

void update(std::vector<TestInfo>& rows, std::uint8_t index, const TestInfo& row) {
    std::printf("Updating %u\n", static_cast<unsigned>(index));
    std::fflush(stdout);
    // The index is a position in the list, not the row's number. The line above is printed before
    // this check, so an index past the end still appears in the output.
    if (index >= rows.size()) return;
    TestInfo& stored = rows[index];
    // A started test keeps the duration of an earlier run of the same list.
    if (!std::holds_alternative<status::Running>(row.status)) stored.duration = row.duration;
    stored.status = row.status;
    stored.details = row.details;
}

std::string duration_text(const std::optional<Duration>& d) {
    if (!d) return "-";
    // Division truncates: 999,999 ns gives 0 and reads "< 1 ms", 59,999 ms stays in milliseconds,
    // and 61,999 ms reads "61 s".
    const std::int64_t ms = non_negative_ns(*d) / 1'000'000;
    if (ms == 0) return "< 1 ms";
    if (ms < 60'000) return fmt::format("{} ms", ms);
    return fmt::format("{} s", ms / 1000);
}

std::string phase_duration_text(Duration d) {
    const std::int64_t ns = non_negative_ns(d);
    const std::int64_t secs = ns / 1'000'000'000;
    // The rest below one second, in steps of 10 ms, gives 0 to 99. For 83.456 s, secs is 83 and
    // hundredths is 45, which reads "Duration: 01:23:45".
    const std::int64_t hundredths = (ns % 1'000'000'000) / 10'000'000;
    return fmt::format("Duration: {:02}:{:02}:{:02}", secs / 60, secs % 60, hundredths);
}

}  // namespace nyra_test_gui::test_list
