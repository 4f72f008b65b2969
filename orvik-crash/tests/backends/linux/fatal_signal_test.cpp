// A real crash in a child process: the handler must write the event file with only what it
// prepared beforehand, the child must still die of its signal, and the next start must send it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "collector.hpp"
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

// A write to a page that exists but may not be touched: a real access fault.
void invalid_write() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) ::_exit(4);
    *static_cast<volatile int*>(page) = 1;
}
void illegal_instruction() {
    __builtin_trap();
}
void failed_assertion() {
    std::abort();
}
// No faulting instruction stands behind this signal. If the handler merely returned, raise() would
// return too and the child would reach _exit(3) instead of dying of the signal.
void raise_bus_error() {
    std::raise(SIGBUS);
}
void raise_fpe() {
    std::raise(SIGFPE);
}

// Recursion the compiler cannot turn into a loop or see the end of.
volatile int g_deepest = -1;
int recurse(int depth) {
    // Volatile, so each level really takes at least 512 bytes of stack: 8 MiB hold at most 16384
    // levels.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Depth starts at 0 and g_deepest is -1, so this does not match on the way down; being
    // volatile, it must be read anew at each level.
    if (depth == g_deepest) return 0;
    // Reading the frame after the call returns keeps this from being a tail call that could reuse
    // the frame.
    return recurse(depth + 1) + frame[0];
}
volatile int g_sink = 0;
void overflow_the_stack() {
    g_sink = recurse(0);
}

struct Crash {
    const char* test_name;
    const char* name;  // as the event names the signal
    int signal;
    void (*trigger)();
};

void PrintTo(const Crash& c, std::ostream* os) {
    *os << c.test_name;
}

class FatalSignal : public testing::TestWithParam<Crash> {
  protected:
    TempFolder root_;
    fs::path database_ = root_.path() / "crash-db";
};

// Runs in the forked child: never returns.
[[noreturn]] void crash_child(const fs::path& database, int refused_port, void (*trigger)()) {
    // The crash is intended, so it should leave no core file behind.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    auto guard = crash::init({loopback_dsn(refused_port), "0.21.8", {}, database}, nullptr);
    // _exit() skips the exit handlers inherited from the test program. The codes tell the failures
    // apart: 2 for no start, 3 for a trigger that returned, 4 for a failed mmap().
    if (!guard) ::_exit(2);
    crash::set_tag("app_name", "Nyra Integrity");
    crash::set_user(
        {"5b0c4a4e-3c52-4f43-9d38-0d7ac2a4f00e", "Ada Operator", "ada@example.com", "{{auto}}"});
    // Set after the user, so the event is complete only if each change renewed the prepared text,
    // not just the first.
    crash::set_tag("locale", "English");
    trigger();
    ::_exit(3);
}

TEST_P(FatalSignal, WritesTheEventFileAndTheNextStartSendsIt) {
    const auto& c = GetParam();
    const auto before = std::chrono::system_clock::now();
    {
        // Forked before any thread of the test exists.
        ClosedPort refused;
        // The child ends by its signal or by _exit() and so never runs the destructors of its
        // copies. The database folder is therefore still there for the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) crash_child(database_, refused.port(), c.trigger);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // An ordinary exit means that the crash did not happen or that the handler swallowed it;
        // the message then shows which of the child's exit codes it was.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal) << "the child dies of its own signal";
    }
    const auto after = std::chrono::system_clock::now();

    // A leftover temporary file would mean that the handler stopped before its rename.
    EXPECT_TRUE(files_ending_with(database_, ".tmp").empty());
    const auto files = files_ending_with(database_, ".event");
    ASSERT_EQ(files.size(), 1u);
    const std::string text = orvik_core::read_whole_file(files[0], orvik_core::kMiB).value_or("");
    auto event =
        nlohmann::json::parse(text, nullptr, false);  // non-const: a missing member reads as null
    ASSERT_TRUE(event.is_object()) << text;

    // The id was fixed at init and went separately into the file name and into the text; both must
    // agree.
    EXPECT_EQ(event["event_id"], files[0].stem().string());
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["release"], "0.21.8");
    EXPECT_EQ(event["tags"],
              nlohmann::json({{"app_name", "Nyra Integrity"}, {"locale", "English"}}));
    EXPECT_EQ(event["user"]["username"], "Ada Operator");
    EXPECT_EQ(event["user"]["ip_address"], "{{auto}}");
    auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.name);
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    ASSERT_TRUE(event["timestamp"].is_number()) << text;
    const auto seconds = event["timestamp"].get<double>();
    const auto to_seconds = [](auto t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    // The lower bound is rounded down to allow for a timestamp with fewer digits than the clock:
    // with a start at 100.7 s, a crash written as 100 still passes. Cutting digits only lowers a
    // time, so the upper bound needs no slack.
    EXPECT_GE(seconds, std::floor(to_seconds(before)));
    EXPECT_LE(seconds, to_seconds(after));

    Collector collector;
    {
        auto guard = crash::init({loopback_dsn(collector.port()), "0.21.8", {}, database_},
                                 std::make_shared<crash::SystemHttpPost>());
        ASSERT_TRUE(guard.has_value()) << debug(guard.error());
        // init() posts the old files before it returns, so the request can be checked without
        // waiting.
        const auto received = collector.received();
        ASSERT_EQ(received.size(), 1u);
        Envelope env;
        ASSERT_NO_FATAL_FAILURE(
            parse_envelope(received[0].body, loopback_dsn(collector.port()), env));
        EXPECT_EQ(env.header["event_id"], files[0].stem().string());
        // The payload is the file's text byte for byte, not a new serialisation of the parsed
        // event.
        EXPECT_EQ(env.payload, text);
        EXPECT_TRUE(files_ending_with(database_, ".event").empty());
    }
}

// Tests are named after test_name because the signal's name would not be unique: SIGSEGV appears
// twice, once for a plain access fault and once for an overflow, where the handler cannot run on
// the exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    Crash, FatalSignal,
    testing::Values(Crash{"InvalidWrite", "SIGSEGV", SIGSEGV, &invalid_write},
                    Crash{"StackOverflow", "SIGSEGV", SIGSEGV, &overflow_the_stack},
                    Crash{"IllegalInstruction", "SIGILL", SIGILL, &illegal_instruction},
                    Crash{"Abort", "SIGABRT", SIGABRT, &failed_assertion},
                    Crash{"BusError", "SIGBUS", SIGBUS, &raise_bus_error},
                    Crash{"FloatingPointError", "SIGFPE", SIGFPE, &raise_fpe}),
    [](const testing::TestParamInfo<Crash>& p) { return std::string(p.param.test_name); });

}  // namespace
