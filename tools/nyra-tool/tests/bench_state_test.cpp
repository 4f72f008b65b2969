// Consecutive nyra-tool commands on one emulated bench, as an engineer types them: the units'
// state file (NYRA_SIM_STATE) carries what one command did to the next, whichever command that
// is, because every command runs on the backends chosen the one way (on virtual time here, in a
// scratch home).

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using nyra_test_support::ToolRun;

class BenchState : public ::testing::Test {
  protected:
    // `arguments` run on the bench `simulator` whose units live in this test's state file.
    ToolRun tool(const std::string& simulator, const std::string& arguments) const {
        const auto home = home_.path().string();
        const std::string env = "env -i HOME='" + home + "' XDG_DATA_HOME='" + home +
                                "/data' XDG_CONFIG_HOME='" + home + "/config' NYRA_SIMULATOR='" +
                                simulator + "' NYRA_SIM_STATE='" + state_file().string() +
                                "' NYRA_SIM_CLOCK=virtual";
        return nyra_test_support::run_shell(env + " '" + NYRA_TOOL_PATH + "' " + arguments,
                                            home_.path());
    }

    ToolRun ok(const std::string& simulator, const std::string& arguments) const {
        auto r = tool(simulator, arguments);
        EXPECT_EQ(r.exit_code, 0) << arguments << "\n" << r.out << r.err;
        return r;
    }

    fs::path state_file() const { return home_.path() / "units.json"; }

    static std::vector<std::string> lines_starting(const std::string& text,
                                                   const std::string& start) {
        std::vector<std::string> found;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            const auto line = text.substr(at, end - at);
            if (line.starts_with(start)) found.push_back(line);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return found;
    }

    nyra_test_support::TempFolder home_{"nyra-tool-bench-state"};
};

// A firmware update, the reset that starts the new image, then a run of the window's worker: the
// run finds the unit on its new firmware, as 'info' does.
TEST_F(BenchState, ARunTestsTheUnitOnTheFirmwareTheCommandsBeforeItLeft) {
    struct Case {
        std::string simulator;
        std::string image;
        std::string identity_before;  // the start of the Identity row on a fresh unit
        std::string identity_after;   // and after the update and the reset
    };
    const std::string fixtures = std::string(NYRA_FIXTURE_DIR) + "/firmware/";
    const Case cases[] = {
        {"usbc", "usbc-update.fw", "Success  0 Identity: Firmware 1.4.0 (12) 0",
         "Success  0 Identity: Firmware 2.5.3 (40000) 0"},
        {"hdmi", "ddc-update.fw", "Success  0 Identity: Firmware 1.4.0 (12) ",
         "Success  0 Identity: Firmware 2.5.3 (40000) "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.simulator);
        fs::remove(state_file());
        // The list of the identity and two more tests, none of which changes the firmware.
        const std::string run = "run --user Tess --selector 3";
        const auto before = tool(c.simulator, run);
        EXPECT_EQ(lines_starting(before.out, "Success  0 Identity: ").size(), 1u) << before.out;
        EXPECT_EQ(lines_starting(before.out, c.identity_before).size(), 1u) << before.out;

        const auto update = ok(c.simulator, "firmware update '" + fixtures + c.image + "'");
        EXPECT_NE(update.out.find("written to image 2; 'nyra-tool reset' starts it"),
                  std::string::npos)
            << update.out;
        const auto reset = ok(c.simulator, "reset");
        EXPECT_NE(reset.out.find("running 2.5.3 (40000) "), std::string::npos) << reset.out;
        EXPECT_NE(reset.out.find("(Image 2)"), std::string::npos) << reset.out;
        const auto info = ok(c.simulator, "info");
        EXPECT_NE(info.out.find("running: 2.5.3 (40000) "), std::string::npos) << info.out;

        const auto after = tool(c.simulator, run);
        EXPECT_EQ(lines_starting(after.out, c.identity_after).size(), 1u) << after.out << after.err;
        EXPECT_TRUE(lines_starting(after.out, "Success  0 Identity: Firmware 1.4.0").empty())
            << after.out;
    }
}

// What the unit shows the host after 'display enable' is what every command that lists the
// host's monitors sees next: 'monitors', the system profile and the profile's JSON.
TEST_F(BenchState, TheMonitorOfAnEnabledUnitIsListedByEveryCommandAfterIt) {
    const auto fresh = ok("usbc", "profile");
    EXPECT_NE(fresh.out.find("Monitors: none\n"), std::string::npos) << fresh.out;
    EXPECT_NE(ok("usbc", "monitors").out.find("no monitors"), std::string::npos);

    ok("usbc", "edid write --screen A");
    const auto enabled = ok("usbc", "display enable");
    EXPECT_NE(enabled.out.find("display enabled"), std::string::npos) << enabled.out;

    const auto monitors = ok("usbc", "monitors");
    EXPECT_NE(monitors.out.find("0. Nyra USBC\n"), std::string::npos) << monitors.out;
    const auto profile = ok("usbc", "profile");
    EXPECT_NE(profile.out.find("\nMonitors:\n0. Nyra USBC ("), std::string::npos) << profile.out;
    const auto json = ok("usbc", "profile --json");
    EXPECT_NE(json.out.find("\"name\": \"Nyra USBC\""), std::string::npos) << json.out;

    ok("usbc", "display disable");
    EXPECT_NE(ok("usbc", "profile").out.find("Monitors: none\n"), std::string::npos);
}

}  // namespace
