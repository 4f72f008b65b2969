// Running a program without a shell: arguments arrive as they were given (spaces, quotes,
// backslashes, nothing at all), variables are set and removed for it alone, its output is
// captured whole and its exit code is returned. (Text beyond ASCII on a command line is tested
// where the program reads its command line as UTF-8: nyra-tool's tests.)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nyra_test_support/portable.hpp"
#include "nyra_test_support/program_run.hpp"

namespace nyra_test_support {
namespace {

TEST(ProgramRun, PassesArgumentsUnchangedAndReturnsTheExitCode) {
    TempDir scratch;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"plain words", {"0", "alpha", "beta"}},
        {"spaces and an empty one", {"3", "two words", "", "tab\there"}},
        {"quotes", {"7", R"(say "hi")", R"(")"}},
        {"backslashes", {"0", R"(C:\a folder\)", R"(end\\)", R"(\"quoted\")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_program(NYRA_ECHO_PROGRAM, c.arguments, {}, scratch.path());
        ASSERT_EQ(run.start_error, "");
        std::string expected;
        for (const auto& a : c.arguments) expected += a + "\n";
        // The C runtime writes "\r\n" for "\n" on Windows: its text mode, not the arguments.
        EXPECT_EQ(without_carriage_returns(run.out), expected);
        EXPECT_EQ(run.exit_code, std::stoi(c.arguments.front()));
    }
}

TEST(ProgramRun, SetsAndRemovesVariablesForTheProgramOnly) {
    TempDir scratch;
    ScopedEnv inherited("NYRA_ECHO_VARIABLE", "from the test");
    const struct {
        const char* name;
        EnvironmentChanges changes;
        std::string seen;
    } cases[] = {
        {"inherited", {}, "from the test"},
        {"set", {{"NYRA_ECHO_VARIABLE", "set for the program"}}, "set for the program"},
        {"removed", {{"NYRA_ECHO_VARIABLE", std::nullopt}}, "<unset>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_program(NYRA_ECHO_PROGRAM, {"0"}, c.changes, scratch.path());
        EXPECT_EQ(run.err, c.seen);
    }
    EXPECT_STREQ(std::getenv("NYRA_ECHO_VARIABLE"), "from the test");
}

TEST(ProgramRun, SaysWhyAMissingProgramDidNotStart) {
    TempDir scratch;
    const auto run = run_program(scratch.path() / "no-such-program", {}, {}, scratch.path());
    EXPECT_NE(run.start_error, "");
    EXPECT_EQ(run.exit_code, -1);
}

}  // namespace
}  // namespace nyra_test_support
