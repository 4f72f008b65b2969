// nyra-tool profile, run as an engineer runs it: on the emulated HDMI bench (so the monitor and
// what it answers over DDC/CI are known) and on this machine's own sources.

#include <sys/sysinfo.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/tool_run.hpp"

namespace {

using nyra_test_support::ToolRun;

// Runs `environment nyra-tool arguments` with stdout and stderr into files of `folder`.
ToolRun run_tool(const std::filesystem::path& folder, const std::string& environment,
                 const std::string& arguments) {
    // The environment and the arguments go to the shell unquoted, so one string can carry several
    // words: "profile --json extra" reaches the tool as three arguments. Only the tool's path is
    // quoted. Without -i, env adds to the environment this test runs in instead of replacing it.
    return nyra_test_support::run_shell(
        "env " + environment + " '" + NYRA_TOOL_PATH + "' " + arguments, folder);
}

TEST(ProfileCommand, JsonOnTheEmulatedBench) {
    nyra_test_support::TempFolder folder;
    const auto r = run_tool(folder.path(), "NYRA_SIMULATOR=hdmi", "profile --json");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // ordered_json keeps members as they stand in the text. The default json type sorts its keys,
    // and the order checks below would then say nothing about the tool's output.
    const auto j = nlohmann::ordered_json::parse(r.out);
    // The members the reports send, in their order.
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j.begin().key(), "os");
    EXPECT_EQ(j["os"]["platform"], "Linux");
    std::vector<std::string> members;
    // Comparing the collected keys as one list checks names, order and the absence of extra
    // members together.
    for (const auto& [key, value] : j["machine"].items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"manufacturer", "model", "cpu_info",
                                                 "total_memory_bytes", "gpus", "monitors"}));
    // This machine's processors and memory.
    EXPECT_EQ(j["machine"]["cpu_info"]["logical_core_count"].get<int>(), ::get_nprocs());
    struct sysinfo memory {};
    ASSERT_EQ(::sysinfo(&memory), 0);
    // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes make 17179869184 bytes.
    // The cast comes before the multiplication so that the product is formed in 64 bits.
    EXPECT_EQ(j["machine"]["total_memory_bytes"].get<std::uint64_t>(),
              static_cast<std::uint64_t>(memory.totalram) * memory.mem_unit);
    // The bench's one monitor, probed.
    ASSERT_EQ(j["machine"]["monitors"].size(), 1u);
    const auto& monitor = j["machine"]["monitors"][0];
    EXPECT_EQ(monitor["name"], "Nyra Zero");
    EXPECT_EQ(monitor["vendor_info"]["vendor_id"], "ZKR");
    EXPECT_EQ(monitor["vcp_info"]["capabilities_success"], true);
    // The keys are VCP opcodes in decimal: 16 is 10 hex and 223 is DF, the two that the text
    // profile below shows as "yes".
    EXPECT_EQ(monitor["vcp_info"]["opcode_successes"].dump(),
              R"({"2":false,"16":true,"82":false,"200":false,"201":false,"223":true})");
}

TEST(ProfileCommand, TextOnTheEmulatedBench) {
    nyra_test_support::TempFolder folder;
    const auto r = run_tool(folder.path(), "NYRA_SIMULATOR=hdmi", "profile");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Each piece is looked for on its own, so their order is not checked. A leading newline ties a
    // piece to the start of a line.
    for (const char* line :
         {"Operating system: ", "\nProcessor: ", "\nMemory: ", "\nGraphics adapters:",
          "\nMonitors:\n0. Nyra Zero (",
          "   DDC/CI: capabilities yes; reads 02:no 10:yes 52:no C8:no C9:no DF:yes\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(ProfileCommand, Refusals) {
    struct Case {
        const char* environment;
        const char* arguments;
        int exit_code;
        const char* complaint;
    };
    // Command line mistakes exit with 2, an unusable simulator preset with 1.
    const Case cases[] = {
        {"NYRA_SIMULATOR=hdmi", "profile --xml", 2, "profile: unknown argument '--xml'"},
        {"NYRA_SIMULATOR=hdmi", "profile --json extra", 2, "unknown argument 'extra'"},
        {"NYRA_SIMULATOR=no-such-preset", "profile", 1, "NYRA_SIMULATOR"},
    };
    nyra_test_support::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = run_tool(folder.path(), c.environment, c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // A refused run leaves stdout empty; the complaint is on stderr.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    }
}

}  // namespace
