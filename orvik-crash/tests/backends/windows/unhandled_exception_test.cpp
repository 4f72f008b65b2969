// A real crash in a process of its own: the unhandled-exception filter (and the SIGABRT handler,
// for abort() and std::terminate()) must write the event file with only what it prepared
// beforehand, the process must still end as it would have without the filter, and the next
// start must send the event.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "collector.hpp"
#include "nyra_test_support/private_files.hpp"
#include "orvik_core/executable.hpp"
#include "orvik_core/file.hpp"
#include "orvik_crash/crash.hpp"

namespace fs = std::filesystem;
namespace crash = orvik_crash;
using crash::testing::ClosedPort;
using crash::testing::Collector;
using crash::testing::Envelope;
using crash::testing::files_ending_with;
using crash::testing::parse_envelope;
using crash::testing::TempFolder;

namespace {

constexpr const char* kKey = "fedcba9876543210fedcba9876543210";

std::string loopback_dsn(int port) {
    return fmt::format("http://{}@127.0.0.1:{}/42", kKey, port);
}

// Runs the crash program beside this test program and returns its exit code; nullopt when it
// could not be started or did not end within a minute. Without a database folder it crashes
// without crash reporting.
std::optional<DWORD> run_crash_child(const std::wstring& crash_name, const fs::path& database = {},
                                     int port = 0) {
    const fs::path child = orvik_core::executable_path().parent_path() / "orvik_crash_child.exe";
    std::wstring line = L"\"" + child.wstring() + L"\" " + crash_name;
    if (!database.empty()) line += L" \"" + database.wstring() + L"\" " + std::to_wstring(port);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(child.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return std::nullopt;
    ::CloseHandle(process.hThread);
    std::optional<DWORD> exit_code;
    DWORD code = 0;
    if (::WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(process.hProcess, &code))
        exit_code = code;
    else
        ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hProcess);
    return exit_code;
}

struct Crash {
    const char* test_name;
    const wchar_t* argument;
    const char* type;  // as the event names the crash
    DWORD code;        // the exception's code; for SIGABRT the exit code of abort()
    bool signal;       // reported as a signal (SIGABRT) rather than an exception
};

void PrintTo(const Crash& c, std::ostream* os) {
    *os << c.test_name;
}

class UnhandledException : public testing::TestWithParam<Crash> {
  protected:
    TempFolder root_;
    fs::path database_ = root_.path() / "crash-db";
};

TEST_P(UnhandledException, WritesTheEventFileAndTheNextStartSendsIt) {
    const auto& c = GetParam();
    // How the process ends without crash reporting: with the exception's code, or 3 after
    // abort(). Wine alone ends a process whose stack overflowed otherwise (with 0 or 1); with
    // crash reporting it ends with the exception's code there too, as on Windows.
    const auto unreported = run_crash_child(c.argument);
    ASSERT_TRUE(unreported.has_value()) << "the crash program did not run or did not end";
    const bool system_agrees = *unreported == c.code;
    EXPECT_TRUE(system_agrees || c.code == EXCEPTION_STACK_OVERFLOW) << std::hex << *unreported;
    const auto before = std::chrono::system_clock::now();
    {
        ClosedPort refused;
        const auto exit_code = run_crash_child(c.argument, database_, refused.port());
        ASSERT_TRUE(exit_code.has_value()) << "the crash program did not run or did not end";
        EXPECT_EQ(*exit_code, c.code) << std::hex << *exit_code;
        if (system_agrees) {
            EXPECT_EQ(*exit_code, *unreported) << "ends as without crash reporting";
        }
    }
    const auto after = std::chrono::system_clock::now();

    EXPECT_TRUE(files_ending_with(database_, ".tmp").empty());
    const auto files = files_ending_with(database_, ".event");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(nyra_test_support::others_may_read(files[0]), false)
        << "event files name the operator";
    const std::string text = orvik_core::read_whole_file(files[0], orvik_core::kMiB).value_or("");
    auto event = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(event.is_object()) << text;

    EXPECT_EQ(event["event_id"], files[0].stem().string());
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "0.21.8");
    EXPECT_EQ(event["tags"],
              nlohmann::json({{"app_name", "Nyra Integrity"}, {"locale", "English"}}));
    EXPECT_EQ(event["user"]["username"], "Ada Operator");
    auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.type);
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    if (c.signal) {
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["name"], "SIGABRT");
    } else {
        EXPECT_EQ(exception["mechanism"]["data"]["code"], c.code);
        EXPECT_EQ(exception["value"], fmt::format("Fatal exception {} (0x{:08X})", c.type, c.code));
    }
    ASSERT_TRUE(event["timestamp"].is_number()) << text;
    const auto seconds = event["timestamp"].get<double>();
    const auto to_seconds = [](auto t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    EXPECT_GE(seconds, std::floor(to_seconds(before)));
    EXPECT_LE(seconds, to_seconds(after));

    Collector collector;
    {
        auto guard = crash::init({loopback_dsn(collector.port()), "0.21.8", {}, database_},
                                 std::make_shared<crash::SystemHttpPost>());
        ASSERT_TRUE(guard.has_value()) << debug(guard.error());
        const auto received = collector.received();
        ASSERT_EQ(received.size(), 1u);
        Envelope env;
        ASSERT_NO_FATAL_FAILURE(
            parse_envelope(received[0].body, loopback_dsn(collector.port()), env));
        EXPECT_EQ(env.header["event_id"], files[0].stem().string());
        EXPECT_EQ(env.payload, text);
        EXPECT_TRUE(files_ending_with(database_, ".event").empty());
    }
}

// abort() ends the process with exit code 3; an exception with its code.
INSTANTIATE_TEST_SUITE_P(
    Crash, UnhandledException,
    testing::Values(
        Crash{"InvalidWrite", L"invalid-write", "EXCEPTION_ACCESS_VIOLATION", 0xC0000005, false},
        Crash{"InvalidWriteOnAnotherThread", L"invalid-write-on-another-thread",
              "EXCEPTION_ACCESS_VIOLATION", 0xC0000005, false},
        Crash{"StackOverflow", L"stack-overflow", "EXCEPTION_STACK_OVERFLOW", 0xC00000FD, false},
        Crash{"IllegalInstruction", L"illegal-instruction", "EXCEPTION_ILLEGAL_INSTRUCTION",
              0xC000001D, false},
        Crash{"DivideByZero", L"divide-by-zero", "EXCEPTION_INT_DIVIDE_BY_ZERO", 0xC0000094, false},
        Crash{"Abort", L"abort", "SIGABRT", 3, true},
        Crash{"UncaughtException", L"uncaught-exception", "SIGABRT", 3, true}),
    [](const testing::TestParamInfo<Crash>& p) { return std::string(p.param.test_name); });

}  // namespace
