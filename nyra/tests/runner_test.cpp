// The generic runner with a tiny fake unit (no bench): notification order, numbering, the fatal
// rule, Skipped outcomes, the release of the unit and the log levels; the mapping of a
// procedure's outcome to a result; the records' display and debug forms the runner logs; and the
// date, serial and version texts of the procedures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nyra/device/runner.hpp>
#include <orvik_logger/logger.hpp>

namespace {

using namespace std::chrono_literals;
using namespace nyra::device::test;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;
using EK = TestErrorKind::Kind;

// Handed to the runner as its log target and used again to pick its lines out of the capture.
constexpr std::string_view kTarget = "nyra::device::usbc::test";

/// A unit as the runner sees it: something that can only be moved. `generation` tells a unit
/// handed back after a re-open from the one that went in; `alive` expires once every copy of
/// the unit is gone.
struct FakeUnit {
    // The unique_ptr makes the unit move-only, so the runner fails to compile if it tries to copy
    // one. A moved-from unit holds null here.
    std::unique_ptr<int> generation;
    std::shared_ptr<int> alive;
};

/// What the fake run_test does with one test.
struct Answer {
    // Fatal is returned in place of a unit and ends the run. Fail and Skip also start from an
    // error, but it is turned into a result and the unit goes back with it, so the run continues.
    // Reopen succeeds with a new generation, and StayPending returns a result that has no final
    // outcome.
    enum class Do { Succeed, Fail, Skip, Fatal, Reopen, StayPending } what = Do::Succeed;
    std::string details;
    Duration duration{0};
};

TestError error_of(const Answer& a, EK kind) {
    return TestError{{kind, {}}, a.details, a.duration};
}

/// Records the callbacks in order, as text plus the payloads.
struct Recorder final : TestEventCallback {
    // An empty result is ambiguous by itself: start events have none, and neither does a finish
    // without an outcome. The flag tells the two apart.
    struct Event {
        bool started = false;
        TestInfo info;
        std::optional<TestResult> result;
    };
    std::vector<Event> events;
    void started(const TestInfo& numbered) override { events.push_back({true, numbered, {}}); }
    void finished(const TestInfo& numbered, const std::optional<TestResult>& result) override {
        events.push_back({false, numbered, result});
    }
};

/// Runs `list` with the answers in order; records which unit generation each call received.
struct ScriptedRun {
    // One answer is used per call of run_test, in order. The other members are filled during the
    // run and read by the test afterwards.
    std::vector<Answer> answers;
    std::vector<int> generations_seen;
    Recorder recorder;
    std::weak_ptr<int> unit_alive;

    void operator()(const std::vector<TestKind>& list) {
        auto alive = std::make_shared<int>(0);
        // The weak_ptr watches the unit without keeping it alive. The shared_ptr is then moved
        // into the unit, so no extra owner is left behind in this function.
        unit_alive = alive;
        FakeUnit unit{std::make_unique<int>(0), std::move(alive)};
        std::size_t call = 0;
        const std::function<RunTestOutcome<FakeUnit>(FakeUnit, const TestKind&)> run_test =
            [&](FakeUnit u, const TestKind& kind) -> RunTestOutcome<FakeUnit> {
            generations_seen.push_back(*u.generation);
            // at() throws when the script runs out. A case with fewer answers than tests therefore
            // also proves that run_test isn't called again after a fatal error.
            const Answer a = answers.at(call++);
            switch (a.what) {
                case Answer::Do::Fatal:
                    // The unit arrived by value and isn't returned, so it is destroyed when this
                    // call ends. The runner then has nothing left to run the remaining tests on.
                    return std::unexpected(error_of(a, EK::InvalidFirmware));
                case Answer::Do::Reopen:
                    // The new number is computed from the old one before the assignment frees it.
                    // The alive pointer stays the same, so release is still tracked across
                    // re-opens.
                    u.generation = std::make_unique<int>(*u.generation + 1);
                    return std::pair{std::move(u), to_result(kind, a.details, a.duration)};
                case Answer::Do::Succeed:
                    return std::pair{std::move(u), to_result(kind, a.details, a.duration)};
                case Answer::Do::Fail:
                    // The empty duration argument doesn't matter on the error path, because
                    // to_result takes the duration from the error. The same holds for Skip below.
                    return std::pair{
                        std::move(u),
                        to_result(kind, std::unexpected(error_of(a, EK::InvalidTestResult)), {})};
                case Answer::Do::Skip:
                    return std::pair{
                        std::move(u),
                        to_result(kind, std::unexpected(error_of(a, EK::Skipped)), {})};
                case Answer::Do::StayPending:
                    // Built by hand to hand the runner a result that is still pending.
                    return std::pair{std::move(u),
                                     TestResult{test_info(kind), outcome::Pending{}, {}, {}}};
            }
            // Every enumerator returns above, so this just gives the lambda a value on its closing
            // path.
            return std::unexpected(TestError{});
        };
        run_tests<FakeUnit>(std::move(unit), list, run_test, recorder, kTarget);
    }
};

const std::vector<TestKind> kThree{kind::Identity{}, kind::BirthCertificate{},
                                   kind::DataTest{nyra::device::FactorySlot::Unused2}};

/// The expected finish of one test: outcome name, details, duration, and the number its result
/// carries.
struct Finish {
    std::string outcome;
    std::string details;
    Duration duration;
    // Differs from the number the callbacks get. A result returned by run_test keeps 1 from
    // test_info, while one made by the runner itself, after a fatal error or for a skipped test,
    // carries the list position.
    std::uint8_t result_number;
};

struct RunCase {
    std::string name;
    // May be shorter than kThree when a Fatal answer ends the run early.
    std::vector<Answer> answers;
    std::vector<Finish> finishes;       // one per test of kThree
    std::vector<int> generations_seen;  // unit generations run_test received, in order
};

// Cuts the debug text at the first parenthesis, so "Failure(TestError { ... })" becomes "Failure".
// With no parenthesis find returns npos and substr keeps the whole text, as for "Success".
std::string outcome_name(const TestOutcome& o) {
    const std::string text = debug(o);
    return text.substr(0, text.find('('));
}

// GoogleTest finds this overload through the namespace of RunCase and prints the case name in
// place of a raw byte dump, so both must stay in the same namespace.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunnerTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunnerTable, AnnouncesAndFinishesEveryTestInOrder) {
    const RunCase& c = GetParam();
    ScriptedRun run{c.answers, {}, {}, {}};
    run(kThree);

    // Asserted, not just expected, because the loop indexes the events in pairs: 2n is the start
    // of test n and 2n + 1 its finish.
    ASSERT_EQ(run.recorder.events.size(), 2 * kThree.size());
    for (std::size_t n = 0; n < kThree.size(); ++n) {
        const auto& started = run.recorder.events[2 * n];
        const auto& finished = run.recorder.events[2 * n + 1];
        SCOPED_TRACE(testing::Message() << "test " << n);
        EXPECT_TRUE(started.started);
        EXPECT_FALSE(finished.started);
        // The callback always gets the numbered info, the same on both calls.
        TestInfo numbered = test_info(kThree[n]);
        numbered.number = static_cast<std::uint8_t>(n);
        EXPECT_EQ(started.info, numbered);
        EXPECT_EQ(finished.info, numbered);

        const Finish& want = c.finishes[n];
        // "none" stands for a finish call without a result, so there is nothing further to compare
        // for that test.
        if (want.outcome == "none") {
            EXPECT_FALSE(finished.result.has_value());
            continue;
        }
        ASSERT_TRUE(finished.result.has_value());
        EXPECT_EQ(outcome_name(finished.result->result), want.outcome);
        EXPECT_EQ(finished.result->result_details, want.details);
        EXPECT_EQ(finished.result->duration, want.duration);
        EXPECT_EQ(finished.result->info.name, numbered.name);
        // Checked apart from the name, because this number may differ from the one in the
        // callback's info.
        EXPECT_EQ(finished.result->info.number, want.result_number);
    }
    // Shows both how often run_test was called and which unit it got: {0} means that a fatal first
    // test stopped the calls, and {0, 1, 2} that each re-opened unit reached the next test.
    EXPECT_EQ(run.generations_seen, c.generations_seen);
    EXPECT_TRUE(run.unit_alive.expired()) << "the unit outlived the run";
}

using D = Answer::Do;
const std::string kSkippedText = "Skipped due to previous failure";

// The lambda at the end makes each case's name part of its test name, so names must be unique and
// made of characters GoogleTest accepts, with no spaces.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunnerTable,
    ::testing::Values(
        RunCase{"AllPass",
                {{D::Succeed, "Firmware 1.4.0", 5ms},
                 {D::Succeed, "Date: x", 50ms},
                 {D::Succeed, "Data matches", 1s}},
                // Results handed back by run_test keep number 1.
                {{"Success", "Firmware 1.4.0", 5ms, 1},
                 {"Success", "Date: x", 50ms, 1},
                 {"Success", "Data matches", 1s, 1}},
                {0, 0, 0}},
        RunCase{"FatalFirstSkipsTheRestWithTheirPositions",
                {{D::Fatal, "Update failed", 1234ms}},
                {{"Failure", "Update failed", 1234ms, 0},
                 {"Skipped", kSkippedText, 0ns, 1},
                 {"Skipped", kSkippedText, 0ns, 2}},
                {0}},
        RunCase{"FatalInTheMiddle",
                {{D::Succeed, "a", 1ms}, {D::Fatal, "Failed to reset", 2s}},
                {{"Success", "a", 1ms, 1},
                 {"Failure", "Failed to reset", 2s, 1},
                 {"Skipped", kSkippedText, 0ns, 2}},
                {0, 0}},
        RunCase{"SkippedErrorIsAnOutcomeAndTheRunGoesOn",
                {{D::Skip, "unimplimented", 0ns}, {D::Succeed, "b", 3ms}, {D::Succeed, "c", 4ms}},
                {{"Skipped", "unimplimented", 0ns, 1},
                 {"Success", "b", 3ms, 1},
                 {"Success", "c", 4ms, 1}},
                {0, 0, 0}},
        RunCase{"NonFatalFailureKeepsTheUnit",
                {{D::Fail, "Data mismatch", 7ms}, {D::Succeed, "b", 1ms}, {D::Succeed, "c", 1ms}},
                {{"Failure", "Data mismatch", 7ms, 1},
                 {"Success", "b", 1ms, 1},
                 {"Success", "c", 1ms, 1}},
                {0, 0, 0}},
        // A test that re-opens the unit hands a new one back; the next test must get that one.
        RunCase{"ReopenedUnitContinuesTheRun",
                {{D::Reopen, "Successful reset", 2s},
                 {D::Reopen, "Display set", 3s},
                 {D::Succeed, "c", 1ms}},
                {{"Success", "Successful reset", 2s, 1},
                 {"Success", "Display set", 3s, 1},
                 {"Success", "c", 1ms, 1}},
                {0, 1, 2}},
        RunCase{"PendingResultIsFinishedWithoutOne",
                {{D::StayPending, "", 0ns}, {D::Succeed, "b", 1ms}, {D::Succeed, "c", 1ms}},
                {{"none", "", 0ns, 0}, {"Success", "b", 1ms, 1}, {"Success", "c", 1ms, 1}},
                {0, 0, 0}}),
    [](const auto& row) { return row.param.name; });

TEST(Runner, EmptyListCallsNothingAndReleasesTheUnit) {
    ScriptedRun run;
    // The script is empty too, so a stray call of run_test would throw.
    run({});
    EXPECT_TRUE(run.recorder.events.empty());
    EXPECT_TRUE(run.generations_seen.empty());
    EXPECT_TRUE(run.unit_alive.expired());
}

TEST(Runner, LogsEachStepAtItsLevel) {
    ScriptedRun run{
        {{D::Succeed, "Firmware 1.4.0", 5ms}, {D::Fatal, "Failed to reset", 2s}}, {}, {}, {}};
    ScopedCapture capture;
    run(kThree);

    std::vector<std::pair<Level, std::string>> lines;
    for (const auto& line : capture.lines()) {
        // The capture may hold lines logged under other targets, and they would break the exact
        // list compared below.
        if (line.target == kTarget) lines.emplace_back(line.level, line.message);
    }
    TestResult passed{test_info(kThree[0]), outcome::Success{}, 5ms, "Firmware 1.4.0"};
    TestInfo second = test_info(kThree[1]);
    // The runner builds the failed and skipped results itself, so they carry their list positions,
    // 1 and 2. The passed one came from run_test and keeps what test_info gives.
    second.number = 1;
    const TestError fatal{{EK::InvalidFirmware, {}}, "Failed to reset", 2s};
    TestResult failed{second, outcome::Failure{fatal}, 2s, "Failed to reset"};
    TestInfo third = test_info(kThree[2]);
    third.number = 2;
    TestResult skipped{third, outcome::Skipped{}, 0ns, kSkippedText};
    // ElementsAre fixes order and count, so an extra line under this target fails the test as
    // well. A skipped test still gets its "Starting test" line, although run_test isn't called for
    // it.
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           std::pair{Level::Debug, std::string("Starting test: Identity(Any)")},
                           std::pair{Level::Info, debug(passed)},
                           std::pair{Level::Debug, std::string("Starting test: BirthCertificate")},
                           std::pair{Level::Error, debug(failed)},
                           std::pair{Level::Debug, std::string("Starting test: DataTest(Unused2)")},
                           std::pair{Level::Warn, debug(skipped)}));
}

TEST(Runner, NumbersAreTheListPositionStoredInEightBits) {
    // 300 tests: the position wraps as an 8-bit number does, and nothing else goes wrong.
    std::vector<TestKind> list(300, kind::SoftReset{});
    ScriptedRun run{std::vector<Answer>(300, Answer{D::Succeed, "ok", 1ms}), {}, {}, {}};
    run(list);
    ASSERT_EQ(run.recorder.events.size(), 600u);
    EXPECT_EQ(run.recorder.events[2 * 255].info.number, 255);
    EXPECT_EQ(run.recorder.events[2 * 256].info.number, 0);
    // The finish event of the last test: position 299 is stored as 299 - 256 = 43.
    EXPECT_EQ(run.recorder.events[2 * 299 + 1].info.number, 43);
}

// ---- Outcome to result -------------------------------------------------------------------------

TEST(ToResult, MapsSuccessSkippedAndFailure) {
    const TestKind k = kind::SetLed{nyra::device::LedMode::Flash};
    const TestInfo info{"Set LED Mode", "Mode: Flash", 1};

    const auto ok = to_result(k, std::string("LED set successfully: Flash"), 12ms);
    EXPECT_EQ(ok, (TestResult{info, outcome::Success{}, 12ms, "LED set successfully: Flash"}));

    const TestError skip{{EK::Skipped, {}}, "unimplemented", 0ns};
    // The 99ms passed in must be ignored in favour of the error's own 0ns, and a Skipped error
    // must not be reported as a failure.
    EXPECT_EQ(to_result(k, std::unexpected(skip), 99ms),
              (TestResult{info, outcome::Skipped{}, 0ns, "unimplemented"}));

    const TestError device{
        {EK::DeviceError, nyra::device::DeviceAccessError::of(
                              nyra::device::DeviceAccessError::Kind::CommunicationError)},
        "Failed to set LED mode: x",
        40ms};
    // The error's duration counts, not the one measured for a success.
    EXPECT_EQ(to_result(k, std::unexpected(device), 99ms),
              (TestResult{info, outcome::Failure{device}, 40ms, "Failed to set LED mode: x"}));
}

// ---- Display and debug forms -------------------------------------------------------------------

TEST(TestRecords, ErrorDisplayKeepsTheDetailsLabelWhenEmpty) {
    // With empty details the label stays, which leaves two spaces before "Duration". The
    // nanoseconds are cut to whole milliseconds, giving 1234ms.
    const TestError empty{{EK::InvalidTestResult, {}}, "", 1234567890ns};
    EXPECT_EQ(to_string(empty), "Test result invalid Details:  Duration: 1234ms");
    const TestError mismatch{
        {EK::InvalidTestResult, {}}, "Found monitor, resolution mismatch", 1234ms};
    EXPECT_EQ(to_string(mismatch),
              "Test result invalid Details: Found monitor, resolution mismatch Duration: 1234ms");
}

TEST(TestRecords, DebugFormsOfOutcomesAndResults) {
    const TestError e{{EK::Skipped, {}}, "unimplemented", 0ns};
    const std::vector<std::pair<TestOutcome, std::string>> rows{
        {outcome::Pending{}, "Pending"},
        {outcome::Running{42}, "Running(Some(42))"},
        {outcome::Running{}, "Running(None)"},
        {outcome::Skipped{}, "Skipped"},
        {outcome::Success{}, "Success"},
        {outcome::Failure{e},
         "Failure(TestError { kind: Skipped, details: \"unimplemented\", duration: 0ns })"},
    };
    for (const auto& [o, text] : rows) EXPECT_EQ(debug(o), text);

    // The debug form prints the number first, although it comes last in the initialiser, and
    // 1234ms is shown as 1.234s.
    const TestResult r{{"Identity", "Any", 0}, outcome::Success{}, 1234ms, "Firmware 1.4.2"};
    EXPECT_EQ(debug(r),
              "TestResult { info: TestInfo { number: 0, name: \"Identity\", details: \"Any\" }, "
              "result: Success, duration: 1.234s, result_details: \"Firmware 1.4.2\" }");
}

// ---- Texts of the procedures -------------------------------------------------------------------

TEST(ProcedureTexts, HexSerialIsEightLowerCaseDigits) {
    // 10000 is 0x2710, padded with zeros to eight digits.
    EXPECT_EQ(hex_serial(10000), "0x00002710");
    EXPECT_EQ(hex_serial(0), "0x00000000");
    EXPECT_EQ(hex_serial(0xABCDEF12u), "0xabcdef12");
}

TEST(ProcedureTexts, BirthDateTruncatesAndRefusesDatesAFourDigitYearCannotShow) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Row {
        double secs;
        std::optional<std::string> text;
    };
    // Seconds count from 2001-01-01 UTC. The pairs around 252423993599 and -63145526400 mark the
    // last and first seconds that fit years 0000 to 9999, and one second beyond gives no text. NaN
    // counts as 0, whereas infinities and 1e300 are refused and must not wrap round to a
    // believable date.
    const std::vector<Row> rows{
        {0.0, "2001-01-01 00:00:00 UTC"},
        {86400.9, "2001-01-02 00:00:00 UTC"},
        {-0.9, "2001-01-01 00:00:00 UTC"},  // toward zero, not down
        {-1.0, "2000-12-31 23:59:59 UTC"},
        {std::nan(""), "2001-01-01 00:00:00 UTC"},
        {252423993599.0, "9999-12-31 23:59:59 UTC"},
        {252423993600.0, std::nullopt},
        {-63145526400.0, "0000-01-01 00:00:00 UTC"},
        {-63145526401.0, std::nullopt},
        {kInf, std::nullopt},
        {-kInf, std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(birth_date_text(row.secs), row.text) << row.secs;
}

TEST(ProcedureTexts, FirmwareComparisonAfterAnUpdate) {
    using nyra::device::FirmwareVersion;
    const FirmwareVersion file{2, 5, 3, 40000, 0};
    struct Row {
        FirmwareVersion running;
        // How many low bits of the build number are compared. 40000 + 65536 is 105536, whose low
        // 16 bits are 40000 again, so it matches the file at 16 bits but not at 32. Major, minor
        // and patch must be equal in either case.
        unsigned bits;
        bool same;
    };
    const std::vector<Row> rows{
        {{2, 5, 3, 40000, 0x1234}, 32, true},  // the git hash is not part of the version
        {{2, 5, 3, 40001, 0}, 32, false},
        {{2, 5, 4, 40000, 0}, 32, false},
        {{2, 6, 3, 40000, 0}, 32, false},
        {{3, 5, 3, 40000, 0}, 32, false},
        {{2, 5, 3, 40000 + 65536, 0}, 32, false},
        {{2, 5, 3, 40000 + 65536, 0}, 16, true},  // USB-C units keep 16 bits of the build
        {{2, 5, 3, 40001, 0}, 16, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(same_firmware(row.running, file, row.bits), row.same)
            << version_text(row.running) << " / " << row.bits;
    }
    // The text leaves out the hash, in line with the comparison above.
    EXPECT_EQ(version_text(file), "2.5.3 build 40000");
}

}  // namespace
