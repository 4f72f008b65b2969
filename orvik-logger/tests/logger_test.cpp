/*
 * Tests how a target picks its level, how lines are formatted, what captures record, what a
 * started logger writes to its file and to standard error, and how the file sink rotates. The
 * logger tests start a configuration in a fresh folder and read the files back; the rotation tests
 * skip the logger and feed RotatingFileSink directly. The running logger is state of the whole
 * process, so a test must let its StartedLogger be destroyed before another start can succeed.
 * Rotation tests use lines of one length at one instant, so file sizes and contents are known to
 * the byte.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg.h>

#include "nyra_test_support/portable.hpp"

#include "orvik_core/file.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_logger/logger.hpp"
#include "orvik_logger/sinks.hpp"

namespace fs = std::filesystem;
using namespace orvik_logger;
using namespace std::chrono_literals;

namespace {

// A fresh empty folder per test, removed afterwards.
class TempFolder : public ::testing::Test {
  protected:
    // The folder name joins the test name, the process id and a counter, so parallel runs and
    // repeats in one process do not share it. remove_all clears what an interrupted run with the
    // same process id may have left.
    void SetUp() override {
        static int counter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / fmt::format("orvik_logger_{}_{}_{}", info->name(),
                                                       nyra_test_support::process_id(), counter++);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string read_all(const fs::path& file) {
    return orvik_core::read_whole_file(file, orvik_core::kMiB).value_or("");
}

std::string escape_regex(const std::string& text) {
    static const std::regex metachar(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, metachar, R"(\$&)");
}

std::set<std::string> file_names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

Logger quiet_logger(const fs::path& dir, LevelFilter default_level) {
    Logger config = Logger::create(default_level, dir, "nyra-integrity");
    config.console = false;
    return config;
}

// Runs `start` with stdout captured so the start-up lines stay out of the test output.
std::expected<StartedLogger, LoggerError> start_quietly(Logger config) {
    ::testing::internal::CaptureStdout();
    auto started = std::move(config).start();
    ::testing::internal::GetCapturedStdout();
    return started;
}

// ---------------------------------------------------------------------------------------------
// Module filters

struct FilterCase {
    const char* target;
    LevelFilter expected;
};

// A filter matches its own module and whatever follows it after "::", and the longest match
// decides. nyra::device::ddc::nyravcp matches three filters and takes Off from the longest;
// nyra::device matches only nyra and takes Debug; with no match, as for the empty target, the
// default Warn applies.
TEST(ModuleFilter, LongestModuleAtPathBoundaryWins) {
    const ModuleFilters filters{
        {"nyra", LevelFilter::Debug},
        {"nyra_setup", LevelFilter::Debug},
        {"orvik_monitor", LevelFilter::Info},
        {"nyra::device::ddc", LevelFilter::Trace},
        {"nyra::device::ddc::nyravcp", LevelFilter::Off},
    };
    const FilterCase cases[] = {
        {"nyra", LevelFilter::Debug},
        {"nyra::firmware", LevelFilter::Debug},
        {"nyra::device", LevelFilter::Debug},
        {"nyra::device::ddc", LevelFilter::Trace},
        {"nyra::device::ddc::transport", LevelFilter::Trace},
        {"nyra::device::ddc::nyravcp", LevelFilter::Off},
        {"nyra::device::ddcx", LevelFilter::Debug},  // not at a "::" boundary
        {"nyrax", LevelFilter::Warn},
        {"nyra_test_gui", LevelFilter::Warn},  // "nyra" is no prefix of it
        {"nyra_setup::steps", LevelFilter::Debug},
        {"orvik_monitor::windows::enumerator_thread", LevelFilter::Info},
        {"orvik_monitor_extra", LevelFilter::Warn},
        {"salvex_reporter", LevelFilter::Warn},
        {"", LevelFilter::Warn},
        {"ny", LevelFilter::Warn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effective_level(c.target, LevelFilter::Warn, filters), c.expected) << c.target;
}

TEST(ModuleFilter, LaterEntryForTheSameModuleWins) {
    const ModuleFilters filters{{"nyra", LevelFilter::Debug}, {"nyra", LevelFilter::Error}};
    EXPECT_EQ(effective_level("nyra::device", LevelFilter::Warn, filters), LevelFilter::Error);
}

// ---------------------------------------------------------------------------------------------
// Line formats

class LineFormat : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied at once, because the pointer from getenv may not stay valid once set_env changes
        // the variable.
        if (tz != nullptr) old_tz_ = tz;
        nyra_test_support::set_env("TZ", "UTC");
        // The C library keeps its own copy of the zone rules, so a new TZ reliably reaches local
        // times only after they are read again.
        nyra_test_support::reread_time_zone();
    }
    void TearDown() override {
        nyra_test_support::set_env("TZ", old_tz_);
        nyra_test_support::reread_time_zone();
    }
    static spdlog::details::log_msg message(spdlog::level::level_enum level, const char* file,
                                            int line) {
        using namespace std::chrono;
        // The instant is in UTC and SetUp makes local time UTC, so the stamp reads 22:55:52.007
        // whatever the machine's own zone.
        const auto at = sys_days{year{2026} / 12 / 13} + 22h + 55min + 52s + 7ms;
        return spdlog::details::log_msg(time_point_cast<spdlog::log_clock::duration>(at),
                                        spdlog::source_loc{file, line, ""}, "nyra_test_gui", level,
                                        "App: Nyra Integrity v0.21.8");
    }

  private:
    // Empty means TZ was not set at all, which TearDown hands on as such and not as an empty
    // string.
    std::optional<std::string> old_tz_;
};

TEST_F(LineFormat, FileLineHasMilliseconds) {
    spdlog::memory_buf_t out;
    format_file_line(message(spdlog::level::info, "src/main.cpp", 613), out);
    EXPECT_EQ(fmt::to_string(out),
              "[2026-12-13][22:55:52.007][nyra_test_gui][INFO] src/main.cpp:613: App: Nyra "
              "Integrity v0.21.8\n");
}

TEST_F(LineFormat, UnknownSourceIsUnnamedLineZero) {
    spdlog::memory_buf_t out;
    format_file_line(message(spdlog::level::err, "", 0), out);
    EXPECT_EQ(fmt::to_string(out),
              "[2026-12-13][22:55:52.007][nyra_test_gui][ERROR] <unnamed>:0: App: Nyra Integrity "
              "v0.21.8\n");
}

// Coloured for a terminal, plain for a pipe or a file.
TEST_F(LineFormat, ConsoleLineHasMillisecondsAndALevelColouredOnlyWhenAsked) {
    // Only the level name is wrapped: 38;5;n picks colour n of the 256-colour palette and the
    // closing 0 resets it, so the rest of the line stays plain. Unlike the file line, the console
    // line has no date.
    const struct {
        spdlog::level::level_enum level;
        const char* coloured;
        const char* plain;
    } cases[] = {
        {spdlog::level::err, "\x1b[38;5;1mERROR\x1b[0m", "ERROR"},
        {spdlog::level::warn, "\x1b[38;5;208mWARN\x1b[0m", "WARN"},
        {spdlog::level::info, "\x1b[38;5;2mINFO\x1b[0m", "INFO"},
        {spdlog::level::debug, "\x1b[38;5;5mDEBUG\x1b[0m", "DEBUG"},
        {spdlog::level::trace, "\x1b[38;5;6mTRACE\x1b[0m", "TRACE"},
    };
    for (const auto& c : cases) {
        for (const Colour colour : {Colour::On, Colour::Off}) {
            spdlog::memory_buf_t out;
            format_console_line(message(c.level, "src/main.cpp", 613), out, colour);
            EXPECT_EQ(fmt::to_string(out),
                      fmt::format("[22:55:52.007][nyra_test_gui][{}] src/main.cpp:613: App: Nyra "
                                  "Integrity v0.21.8\n",
                                  colour == Colour::On ? c.coloured : c.plain));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Captures

TEST(Capture, TakesEveryLevelFromEveryThreadWithoutLogger) {
    EXPECT_FALSE(enabled("nyra", Level::Error)) << "nothing installed, nothing captured";
    {
        ScopedCapture capture;
        EXPECT_TRUE(enabled("anything::at_all", Level::Trace));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 50; ++i) ORVIK_TRACE("capture::thread", "t{} line {}", t, i);
            });
        for (auto& th : threads) th.join();
        ORVIK_ERROR("nyra::device", "Device {} lost", 3);

        // Four threads of 50 lines make 200, and the error from this thread makes 201. The joins
        // come first, so no line is still on its way.
        EXPECT_EQ(capture.lines().size(), 201u);
        EXPECT_TRUE(capture.contains("nyra::device", Level::Error, "Device 3 lost"));
        EXPECT_FALSE(capture.contains("nyra::device", Level::Warn, "Device 3 lost"));
        // contains compares the whole target, so the parent module nyra finds nothing, whereas
        // contains_text accepts a part of a message.
        EXPECT_FALSE(capture.contains("nyra", Level::Error, "Device 3 lost"));
        EXPECT_TRUE(capture.contains("capture::thread", Level::Trace, "t3 line 49"));
        EXPECT_TRUE(capture.contains_text("3 lo"));
        EXPECT_FALSE(capture.contains_text("Device 4"));
    }
    EXPECT_FALSE(enabled("nyra", Level::Error));
}

TEST(Capture, NestedCapturesEachSeeLinesWrittenWhileAlive) {
    ScopedCapture outer;
    ORVIK_INFO("t", "before");
    {
        ScopedCapture inner;
        ORVIK_INFO("t", "during");
        EXPECT_FALSE(inner.contains_text("before"));
        EXPECT_TRUE(inner.contains_text("during"));
    }
    ORVIK_INFO("t", "after");
    EXPECT_EQ(outer.lines().size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Started logger

using StartedLoggerTest = TempFolder;

TEST_F(StartedLoggerTest, WritesFilteredLinesInFileFormat) {
    const fs::path folder = dir() / "marovane" / "nyra-integrity";  // created by start
    Logger config = Logger::create(LevelFilter::Warn, folder, "nyra-integrity");
    // Debug for nyra lets its DEBUG line past the Warn default. Info for orvik_logger is needed
    // for the logger's own start and shutdown lines, which would otherwise be dropped and leave
    // three lines instead of five.
    config.add_module_filter("nyra", LevelFilter::Debug)
        .add_module_filter("orvik_logger", LevelFilter::Info);
    config.console = false;

    ::testing::internal::CaptureStdout();
    auto started = std::move(config).start();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started.has_value()) << debug(started.error());
    const fs::path file = folder / "nyra-integrity_rCURRENT.log";
    EXPECT_EQ(started->file(), file);
    EXPECT_EQ(out, fmt::format("Setting up logging to {}\nLogging started\n", file.string()));

    // Must stay directly above the ORVIK_DEBUG call: the log is expected to name the line right
    // after this one.
    const unsigned debug_line = __LINE__ + 1;
    ORVIK_DEBUG("nyra::device::ddc", "Opened {} on {}", "unit", "DISPLAY2");
    ORVIK_DEBUG("nyra_test_gui", "filtered out");
    ORVIK_INFO("salvex_reporter", "filtered out");
    ORVIK_WARN("salvex_reporter", "Kept warning");
    write("nyra", Level::Error, nullptr, 0, "No source");
    { auto gone = std::move(*started); }
    // Moving the started logger into gone destroys it at the closing brace, which writes the
    // shutdown line. This error then finds no logger installed and must not reach the file.
    ORVIK_ERROR("nyra", "after shutdown");

    const auto lines = read_lines(file);
    // An assert, because the loop below indexes expected by the number of lines read: a sixth line
    // would read past the array.
    ASSERT_EQ(lines.size(), 5u) << read_all(file);
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\.\d{3}\])";
    // Source files are named relative to the repository, never by the build machine's folders.
    const std::string here = R"(orvik-logger/tests/logger_test\.cpp)";
    const std::string expected[] = {
        stamp +
            R"(\[orvik_logger\]\[INFO\] orvik-logger/src/logger\.cpp:\d+: Logging started, file: )" +
            escape_regex(file.string()),
        stamp + R"(\[nyra::device::ddc\]\[DEBUG\] )" + here + ":" + std::to_string(debug_line) +
            ": Opened unit on DISPLAY2",
        stamp + R"(\[salvex_reporter\]\[WARN\] )" + here + R"(:\d+: Kept warning)",
        stamp + R"(\[nyra\]\[ERROR\] <unnamed>:0: No source)",
        stamp +
            R"(\[orvik_logger\]\[INFO\] orvik-logger/src/logger\.cpp:\d+: Shutting down logger\.\.\.)",
    };
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i])))
            << "line " << i << ": " << lines[i];
}

TEST(SourceLocation, PanicsNameTheFileRelativeToTheRepository) {
    // The crash reporter's panic events take their place from the hook's source location.
    std::string file;
    // The hook refers to a local variable, so it has to be cleared before the test ends. The panic
    // check is an EXPECT, which goes on to the clearing even when it fails.
    orvik_core::set_panic_hook(
        [&](const std::string&, const std::source_location& where) { file = where.file_name(); });
    EXPECT_THROW(orvik_core::panic("where am I"), orvik_core::Panic);
    orvik_core::set_panic_hook({});
    EXPECT_EQ(file, "orvik-logger/tests/logger_test.cpp");
}

TEST_F(StartedLoggerTest, WithoutAppNameTheExecutableNamesTheFile) {
    // With no app name the file is named after the running program, so the test holds only while
    // its executable is called orvik_logger_tests.
    Logger config = Logger::create(LevelFilter::Warn, dir(), std::nullopt);
    config.console = false;
    auto started = start_quietly(std::move(config));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->file(), dir() / "orvik_logger_tests_rCURRENT.log");
    EXPECT_TRUE(fs::exists(started->file()));
}

TEST_F(StartedLoggerTest, FileTimeIsLocalTime) {
    auto started = start_quietly(quiet_logger(dir(), LevelFilter::Warn));
    ASSERT_TRUE(started.has_value());
    const std::time_t before = std::time(nullptr);
    ORVIK_WARN("nyra", "stamp");
    const std::time_t after = std::time(nullptr);
    const auto lines = read_lines(started->file());
    // The logger's own start line is INFO and the Warn default drops it, so the warning stands
    // alone.
    ASSERT_EQ(lines.size(), 1u);
    // The stamp is one of the local-time renderings of the seconds around the write.
    std::set<std::string> allowed;
    // Usually one second, or two when the clock ticks over during the write. Each is rendered up
    // to the dot before the milliseconds.
    for (std::time_t t = before; t <= after; ++t) {
        const std::tm tm = nyra_test_support::local_tm(t);
        char buf[32];
        std::strftime(buf, sizeof buf, "[%Y-%m-%d][%H:%M:%S.", &tm);
        allowed.insert(buf);
    }
    // The first 22 characters are 12 for the bracketed date and 10 for the time with its dot. The
    // milliseconds cannot be foretold, so the next check asks only for three digits.
    EXPECT_TRUE(allowed.contains(lines[0].substr(0, 22))) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(^.{22}\d{3}\]\[nyra\])"))) << lines[0];
}

// Standard error is a file here (the test captures it): the copy carries no escape codes.
TEST_F(StartedLoggerTest, ConsoleCopyGoesToStandardErrorUncolouredWhenNoTerminal) {
    // console is left as create sets it, so this also shows that the copy to standard error is on
    // unless switched off.
    Logger config = Logger::create(LevelFilter::Warn, dir(), "nyra-integrity");
    auto started = start_quietly(std::move(config));
    ASSERT_TRUE(started.has_value());
    ::testing::internal::CaptureStderr();
    ORVIK_WARN("nyra_test_gui::menu", "Copied {} bytes", 12);
    ORVIK_INFO("nyra_test_gui::menu", "filtered out");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\]\[nyra_test_gui::menu\]\[WARN\] )" +
                        escape_regex(__FILE__) + R"(:\d+: Copied 12 bytes\n)")))
        << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST_F(StartedLoggerTest, WarningsReachTheFileAtOnce) {
    auto started = start_quietly(quiet_logger(dir(), LevelFilter::Trace));
    ASSERT_TRUE(started.has_value());
    ORVIK_WARN("nyra", "flushed without waiting");
    // Read with no flush while the logger still runs, so the warning must be in the file already.
    // The DEBUG line below is checked only after flush(), which says nothing about how soon it
    // would arrive by itself.
    EXPECT_THAT(read_all(started->file()), ::testing::HasSubstr("flushed without waiting"));
    ORVIK_DEBUG("nyra", "buffered");
    started->flush();
    EXPECT_THAT(read_all(started->file()), ::testing::HasSubstr("buffered"));
}

TEST_F(StartedLoggerTest, SecondStartFailsWhileRunningAndSucceedsAfter) {
    auto first = start_quietly(quiet_logger(dir(), LevelFilter::Warn));
    ASSERT_TRUE(first.has_value());
    // Another folder is used, so the refusal comes from the logger already running and not from a
    // clash over files. Once the first is destroyed, the same start succeeds.
    auto second = start_quietly(quiet_logger(dir() / "other", LevelFilter::Warn));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), LoggerError::AlreadyStarted);
    { auto gone = std::move(*first); }
    auto third = start_quietly(quiet_logger(dir() / "other", LevelFilter::Warn));
    EXPECT_TRUE(third.has_value());
}

TEST_F(StartedLoggerTest, StartFailsWhenFolderOrFileCannotBeCreated) {
    // plain-file is a file, so neither it nor a folder below it can be the log folder. blocked is
    // a usable folder, but a directory holds the name of the current log file, so the failure
    // comes a step later, when the file is opened.
    std::ofstream(dir() / "plain-file") << "x";
    fs::create_directories(dir() / "blocked" / "nyra-integrity_rCURRENT.log");
    const struct {
        fs::path folder;
        LoggerError expected;
    } cases[] = {
        {dir() / "plain-file" / "logs", LoggerError::FolderError},
        {dir() / "plain-file", LoggerError::FolderError},
        {dir() / "blocked", LoggerError::FileError},  // the current file's name is a folder
    };
    for (const auto& c : cases) {
        auto started = start_quietly(quiet_logger(c.folder, LevelFilter::Warn));
        ASSERT_FALSE(started.has_value()) << c.folder;
        EXPECT_EQ(started.error(), c.expected) << c.folder;
    }
    // Nothing stays installed after a failed start.
    EXPECT_FALSE(enabled("nyra", Level::Error));
    EXPECT_TRUE(start_quietly(quiet_logger(dir() / "fine", LevelFilter::Warn)).has_value());
}

TEST_F(StartedLoggerTest, RotatesAtTheConfiguredSize) {
    Logger config = quiet_logger(dir(), LevelFilter::Warn);
    config.rotate_bytes = 4096;
    auto started = start_quietly(std::move(config));
    ASSERT_TRUE(started.has_value());
    // A line is about 280 bytes: 200 of text and some 80 of stamp, target, level and place. The
    // 15th line takes the file past 4096, to about 4200, and it is rotated, so 35 lines fill two
    // rotated files and leave five lines in the current one.
    for (int i = 0; i < 35; ++i) ORVIK_WARN("nyra", "{}", std::string(200, 'x'));
    EXPECT_EQ(file_names(dir()),
              (std::set<std::string>{"nyra-integrity_rCURRENT.log", "nyra-integrity_r00000.log",
                                     "nyra-integrity_r00001.log"}));
    EXPECT_GE(fs::file_size(dir() / "nyra-integrity_r00000.log"), 4096u);
    // Rotation comes after the line that reaches the limit and does not split it, so a file can
    // pass 4096 by less than one line; 300 is a little more than a line here.
    EXPECT_LT(fs::file_size(dir() / "nyra-integrity_r00000.log"), 4096u + 300u);
}

TEST_F(StartedLoggerTest, ConcurrentWritersProduceWholeLines) {
    auto started = start_quietly(quiet_logger(dir(), LevelFilter::Warn));
    ASSERT_TRUE(started.has_value());
    // The head pattern reads the thread number as one digit, so kThreads may be at most 10. Only
    // one file is read back, so all 1800 lines, close to 6 MB, must fit in it without a rotation.
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Long lines: well past any single stdio buffer, so a split write would show.
            const std::string body(3000 + 97 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) ORVIK_WARN("nyra::worker", "t{} i{} {}", t, i, body);
        });
    for (auto& th : threads) th.join();
    const fs::path file = started->file();
    { auto gone = std::move(*started); }

    const std::regex head_re(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\.\d{3}\]\[nyra::worker\]\[WARN\] .+:\d+: t(\d) i(\d+))");
    std::map<int, std::set<int>> seen;
    for (const auto& line : read_lines(file)) {
        // The body has no spaces, so the last space parts it from the head. Thread 2, for example,
        // must show 3194 times the letter c; another letter or length means that two writes were
        // mixed.
        const std::size_t space = line.rfind(' ');
        ASSERT_NE(space, std::string::npos) << line.substr(0, 120);
        const std::string head = line.substr(0, space);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(head, m, head_re)) << head.substr(0, 120);
        const int t = std::stoi(m[1].str());
        ASSERT_EQ(line.substr(space + 1), std::string(3000 + 97 * t, static_cast<char>('a' + t)))
            << head.substr(0, 120);
        // insert reports false for a number already seen, so a line written twice fails here and a
        // lost one fails in the count below.
        EXPECT_TRUE(seen[t].insert(std::stoi(m[2].str())).second);
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [t, numbers] : seen)
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kLines));
}

// ---------------------------------------------------------------------------------------------
// Rotation

// Writes lines of one fixed length straight into a sink, so rotation points are exact.
class Rotation : public TempFolder {
  protected:
    static constexpr const char* kApp = "nyra-integrity";

    std::shared_ptr<RotatingFileSink> open_sink() {
        // The limit is exactly three lines: one line is 66 bytes, so 198. The last argument is the
        // number of rotated files kept.
        auto sink = RotatingFileSink::open(dir(), kApp, kLinesPerFile * line_size(), 2);
        EXPECT_TRUE(sink.has_value());
        return sink ? *sink : nullptr;
    }
    // At a fixed instant, so a line formatted again for comparison is the line written.
    static spdlog::details::log_msg message(const std::string& text) {
        using namespace std::chrono;
        const auto at = sys_days{year{2026} / 5 / 4} + 13h + 7min + 9s + 250ms;
        return spdlog::details::log_msg(time_point_cast<spdlog::log_clock::duration>(at),
                                        spdlog::source_loc{"rotation.cpp", 10, ""}, "nyra",
                                        spdlog::level::info, text);
    }
    static std::size_t line_size() {
        spdlog::memory_buf_t out;
        // log_msg holds only a view of its text. The payload temporary lives until this statement
        // ends, so the message must be used here; kept in a variable, it would point at freed
        // text.
        format_file_line(message(payload(0)), out);
        return out.size();
    }
    // Four padded digits keep every line the same length up to 9999; the size limit and
    // payloads_in both rely on that.
    static std::string payload(int n) { return fmt::format("line {:04}", n); }
    void write_lines(RotatingFileSink& sink, int count) {
        // next_ runs on across calls and sinks, so payload(n) is line n of the whole test, counted
        // from zero. The flush puts the bytes in the file before a test checks sizes.
        for (int i = 0; i < count; ++i) sink.log(message(payload(next_++)));
        sink.flush();
    }
    std::vector<std::string> payloads_in(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& line : read_lines(dir() / name))
            out.push_back(line.substr(line.size() - payload(0).size()));
        return out;
    }

    static constexpr int kLinesPerFile = 3;
    int next_ = 0;
};

TEST_F(Rotation, KeepsTheTwoNewestRotatedFiles) {
    // Files of other applications and names that only look like rotations are left alone.
    const std::set<std::string> foreign{"other_r00009.log", "nyra-integrity_r0012.log",
                                        "nyra-integrity_rCURRENT.log.bak"};
    for (const auto& name : foreign) std::ofstream(dir() / name, std::ios::binary) << "keep\n";
    auto with_foreign = [&](std::set<std::string> names) {
        names.insert(foreign.begin(), foreign.end());
        return names;
    };

    auto sink = open_sink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->current_path(), dir() / "nyra-integrity_rCURRENT.log");

    write_lines(*sink, kLinesPerFile - 1);
    EXPECT_EQ(file_names(dir()), with_foreign({"nyra-integrity_rCURRENT.log"}))
        << "one line short of the limit";

    // The third line brings the file to exactly the limit, and that same write rotates it: an
    // empty current file is there again without waiting for the next line.
    write_lines(*sink, 1);
    EXPECT_EQ(file_names(dir()),
              with_foreign({"nyra-integrity_rCURRENT.log", "nyra-integrity_r00000.log"}));
    EXPECT_EQ(fs::file_size(dir() / "nyra-integrity_rCURRENT.log"), 0u);
    EXPECT_EQ(fs::file_size(dir() / "nyra-integrity_r00000.log"), kLinesPerFile * line_size());

    write_lines(*sink, kLinesPerFile);
    EXPECT_EQ(file_names(dir()),
              with_foreign({"nyra-integrity_rCURRENT.log", "nyra-integrity_r00000.log",
                            "nyra-integrity_r00001.log"}));

    // The first three lines complete r00002, which would make three rotated files, so r00000, the
    // oldest, is deleted. The fourth, payload(9), goes into the new current file.
    write_lines(*sink, kLinesPerFile + 1);
    EXPECT_EQ(file_names(dir()),
              with_foreign({"nyra-integrity_rCURRENT.log", "nyra-integrity_r00001.log",
                            "nyra-integrity_r00002.log"}));
    EXPECT_EQ(payloads_in("nyra-integrity_r00001.log"),
              (std::vector<std::string>{payload(3), payload(4), payload(5)}));
    EXPECT_EQ(payloads_in("nyra-integrity_r00002.log"),
              (std::vector<std::string>{payload(6), payload(7), payload(8)}));
    EXPECT_EQ(payloads_in("nyra-integrity_rCURRENT.log"), (std::vector<std::string>{payload(9)}));
    for (const auto& name : foreign) EXPECT_EQ(read_all(dir() / name), "keep\n") << name;
}

TEST_F(Rotation, RestartAppendsToCurrentAndContinuesNumbering) {
    {
        auto sink = open_sink();
        ASSERT_TRUE(sink);
        write_lines(*sink, 3 * kLinesPerFile + 1);  // r00000..r00002 made, r00000 deleted
    }
    ASSERT_EQ(file_names(dir()),
              (std::set<std::string>{"nyra-integrity_rCURRENT.log", "nyra-integrity_r00001.log",
                                     "nyra-integrity_r00002.log"}));
    auto sink = open_sink();
    ASSERT_TRUE(sink);
    // Two lines are enough because the leftover payload(9) counts towards the limit of three.
    // Numbering goes on from the files in the folder, so r00003 comes next and r00001 is deleted.
    write_lines(*sink, kLinesPerFile - 1);
    EXPECT_EQ(file_names(dir()),
              (std::set<std::string>{"nyra-integrity_rCURRENT.log", "nyra-integrity_r00002.log",
                                     "nyra-integrity_r00003.log"}));
    EXPECT_EQ(payloads_in("nyra-integrity_r00003.log"),
              (std::vector<std::string>{payload(9), payload(10), payload(11)}));
}

TEST_F(Rotation, OversizedCurrentFileFromEarlierRunIsRotatedOnOpen) {
    // These are 264 bytes against a limit of 198, so open itself has to rotate before any line is
    // logged. The highest number present is 41, so the next is 42, not zero.
    std::ofstream(dir() / "nyra-integrity_rCURRENT.log") << std::string(4 * line_size(), 'z');
    std::ofstream(dir() / "nyra-integrity_r00041.log", std::ios::binary) << "old\n";
    auto sink = open_sink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(file_names(dir()),
              (std::set<std::string>{"nyra-integrity_rCURRENT.log", "nyra-integrity_r00041.log",
                                     "nyra-integrity_r00042.log"}));
    EXPECT_EQ(fs::file_size(dir() / "nyra-integrity_rCURRENT.log"), 0u);
}

TEST_F(Rotation, EachStartBeginsOnALineOfItsOwn) {
    const std::string cut = "[2026-05-04][13:07:09][nyra][INFO] rotation.cpp:10: line 00";
    struct Case {
        const char* label;
        std::optional<std::string> earlier;  // what an earlier run left; none: no file
        std::string kept;                    // what comes before this run's first line
    };
    // A newline is added only when the earlier file is not empty and does not end in one: "["
    // becomes "[", a newline and then the new line. At most 62 earlier bytes and one line of 66
    // stay under the limit of 198, so no case rotates.
    const Case cases[] = {
        {"no file", std::nullopt, ""},
        {"empty file", "", ""},
        {"whole lines", cut + "01\n", cut + "01\n"},
        {"a line cut short", cut, cut + "\n"},
        {"a cut line of one byte", "[", "[\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto current = dir() / "nyra-integrity_rCURRENT.log";
        fs::remove(current);
        if (c.earlier) std::ofstream(current, std::ios::binary) << *c.earlier;
        {
            auto sink = open_sink();
            ASSERT_TRUE(sink);
            write_lines(*sink, 1);
        }
        spdlog::memory_buf_t line;
        // write_lines has already moved next_ on, so the line just written is payload(next_ - 1).
        format_file_line(message(payload(next_ - 1)), line);
        EXPECT_EQ(read_all(current), c.kept + std::string(line.data(), line.size()));
    }
}

// Numbers are padded with zeros to five digits, so up to 99999 the names sort by age. 10'485'760
// is 10 times 1024 times 1024 bytes.
TEST(RotationNames, FiveDigitNumbers) {
    EXPECT_EQ(current_file_name("nyra-integrity"), "nyra-integrity_rCURRENT.log");
    EXPECT_EQ(rotated_file_name("nyra-integrity", 0), "nyra-integrity_r00000.log");
    EXPECT_EQ(rotated_file_name("nyra-integrity", 123), "nyra-integrity_r00123.log");
    EXPECT_EQ(kRotateBytes, 10'485'760u);
}

}  // namespace
