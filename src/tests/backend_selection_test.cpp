// Which backends the value of NYRA_SIMULATOR selects at start (with the units' state file
// NYRA_SIM_STATE names, on the clock NYRA_SIM_CLOCK or the scenario picks), and what start-up
// does with a value it cannot use.

#include "backend_selection.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nyra_test_support/fake_hid.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "nyra_sim/bench_clock.hpp"
#include "temp_folder.hpp"

namespace nyra_test_gui {
namespace {

using orvik_logger::Level;
using orvik_logger::ScopedCapture;

// The variables as the process would have them; null: unset.
BackendVariables vars(const char* simulator, const char* clock = nullptr,
                      const char* state = nullptr) {
    // The initialiser follows the member order simulator, state, clock, while the parameters put
    // the clock before the state. A null becomes an empty string, so an unset variable and an
    // empty one look the same to the selection.
    return {simulator ? simulator : "", state ? state : "", clock ? clock : ""};
}

// Real-backend makers that hand out recognisable stand-ins and count their calls.
class BackendSelection : public ::testing::Test {
  protected:
    // The makers capture this and read the members when they are called, so a test can set
    // hid_error_ or reset the counters after construction and still affect the next selection.
    BackendSelection() {
        real_.display = [this] {
            ++display_made_;
            return real_display_;
        };
        real_.hid =
            [this]() -> std::expected<std::shared_ptr<nyra::hid::HidApi>, nyra::hid::HidError> {
            ++hid_made_;
            if (hid_error_) return std::unexpected(nyra::hid::HidError::library(*hid_error_));
            return std::make_shared<nyra::hid::FakeHidApi>();
        };
    }

    // Holds only if both counters were zero before the selection, since it wants exactly one call
    // of each maker. The HID backend is left to the caller, because the fallback test expects it
    // to be null.
    void expect_real(const Backends& b) const {
        EXPECT_FALSE(b.bench.has_value());
        EXPECT_EQ(b.display, real_display_);
        EXPECT_EQ(display_made_, 1);
        EXPECT_EQ(hid_made_, 1);
        EXPECT_EQ(b.description, "the real host");
    }

    orvik_core::VirtualClock clock_;
    // Compared by pointer: a selection that returns this very object can only have got it from the
    // display maker.
    std::shared_ptr<orvik_monitor::DisplayBackend> real_display_ =
        std::make_shared<orvik_monitor::sim::SimHost>();
    // While empty, the HID maker succeeds; once set, it fails with this text.
    std::optional<std::string> hid_error_;
    RealBackendMakers real_;
    int display_made_ = 0;
    int hid_made_ = 0;
    testing::TempFolder folder_;
};

TEST_F(BackendSelection, ValuesSelectTheRealHostOrTheBench) {
    const auto scenario = folder_.path() / "bench.json";
    // One DDC unit and no USB-C unit, which the last row of the table below expects as 1 and 0.
    testing::TempFolder::write(scenario, R"({"ddc": [{"kind": "mdp", "monitor": "DP-1"}]})");
    const std::string scenario_path = scenario.string();

    struct Case {
        const char* value;
        bool bench;
        std::size_t ddc_units;
        std::size_t usbc_units;
    };
    const Case cases[] = {
        {nullptr, false, 0, 0}, {"", false, 0, 0},   {"usbc", true, 0, 1},
        {"hdmi", true, 1, 0},   {"mdp", true, 1, 0}, {scenario_path.c_str(), true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        // The fixture lives through the whole loop, so the counts of the previous case have to go
        // before expect_real can ask for exactly one call.
        display_made_ = hid_made_ = 0;
        auto selected = select_backends(vars(c.value), clock_, real_);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        if (!c.bench) {
            expect_real(*selected);
            // No HID error is set in this test, so the real host must come with a HID backend.
            ASSERT_NE(selected->hid, nullptr);
            continue;
        }
        ASSERT_TRUE(selected->bench.has_value());
        // Choosing the bench must not open the real backends at all, not even to discard them
        // afterwards.
        EXPECT_EQ(display_made_, 0);
        EXPECT_EQ(hid_made_, 0);
        // Both backends have to be the bench's own objects; other emulated ones would not show the
        // units counted below.
        EXPECT_EQ(selected->display, selected->bench->host());
        EXPECT_EQ(selected->hid, selected->bench->hid());
        EXPECT_EQ(selected->bench->ddc_units().size(), c.ddc_units);
        EXPECT_EQ(selected->bench->usbc_units().size(), c.usbc_units);
        // The description repeats the value as it was given, so for a scenario file it holds the
        // whole path.
        EXPECT_EQ(selected->description, std::string("the emulated bench (") + c.value + ")");
    }
}

// Loads each JSON file of the scenario folder through the same selection a user's value goes
// through, so a scenario that no longer parses fails here under its own path.
TEST_F(BackendSelection, EveryShippedScenarioFileSelectsTheBench) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NYRA_SIM_SCENARIOS_DIR)) {
        if (entry.path().extension() != ".json") continue;
        ++files;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        display_made_ = hid_made_ = 0;
        auto selected = select_backends(vars(path.c_str()), clock_, real_);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        ASSERT_TRUE(selected->bench.has_value());
        EXPECT_EQ(selected->display, selected->bench->host());
        EXPECT_EQ(selected->hid, selected->bench->hid());
        // Counts never go below zero, so a sum of zero means that neither maker ran.
        EXPECT_EQ(display_made_ + hid_made_, 0);
        EXPECT_EQ(selected->description, "the emulated bench (" + path + ")");
    }
    // Without this check an empty folder would pass, as the loop body would never run.
    EXPECT_GT(files, 0u) << "no scenario files in " << NYRA_SIM_SCENARIOS_DIR;
}

TEST_F(BackendSelection, BadValuesAreErrorsNamingTheVariable) {
    const auto invalid = folder_.path() / "invalid.json";
    // Well-formed JSON with a member the scenario format does not accept, while the next file is
    // cut off and does not parse at all. Both kinds of failure must come back as errors.
    testing::TempFolder::write(invalid, R"({"ddc": [{"kind": "hdmi", "colour": "red"}]})");
    const auto broken = folder_.path() / "broken.json";
    testing::TempFolder::write(broken, "{\"usbc\": [");
    const std::string invalid_path = invalid.string();
    const std::string broken_path = broken.string();
    const std::string missing_path = (folder_.path() / "missing.json").string();

    // "HDMI" differs from the accepted preset only in case, which shows that preset names are
    // matched exactly.
    for (const std::string& value :
         {std::string("bogus"), std::string("HDMI"), missing_path, invalid_path, broken_path}) {
        SCOPED_TRACE(value);
        const auto selected = select_backends(vars(value.c_str()), clock_, real_);
        ASSERT_FALSE(selected.has_value());
        EXPECT_TRUE(selected.error().starts_with("NYRA_SIMULATOR=" + value)) << selected.error();
        // select_backends reports the error and stops there; falling back to the real host is the
        // work of start_backends, tested next.
        EXPECT_EQ(display_made_ + hid_made_, 0);
    }
}

// Two things go wrong at once: the value is unusable, and the real host then has no HID access.
// Start-up must still return backends, with the display in place and HID null, and report both
// problems.
TEST_F(BackendSelection, StartUpFallsBackToTheRealHostAndSaysWhy) {
    ScopedCapture capture;
    std::FILE* complaints = std::tmpfile();
    ASSERT_NE(complaints, nullptr);
    // Set before the call, because the HID maker runs during the fallback inside start_backends.
    hid_error_ = "hidraw unavailable";

    const Backends b = start_backends(vars("bogus"), clock_, real_, complaints);
    expect_real(b);
    EXPECT_EQ(b.hid, nullptr);

    // The stream was just written to, so it must be repositioned before it can be read, and the
    // complaint starts at its beginning.
    std::rewind(complaints);
    char line[512] = {};
    // Reads one line only, so the complaint about the variable has to come first in the stream.
    ASSERT_NE(std::fgets(line, sizeof line, complaints), nullptr);
    std::fclose(complaints);
    EXPECT_TRUE(std::string(line).starts_with("NYRA_SIMULATOR=bogus: ")) << line;
    EXPECT_TRUE(capture.contains_text("NYRA_SIMULATOR=bogus"));
    EXPECT_TRUE(
        capture.contains("nyra_test_gui::backend_selection", Level::Info, "Using the real host"));
    EXPECT_TRUE(capture.contains_text("hidraw unavailable"));
}

TEST_F(BackendSelection, StartUpLogsTheBenchInUse) {
    ScopedCapture capture;
    const Backends b = start_backends(vars("hdmi"), clock_, real_);
    EXPECT_TRUE(b.bench.has_value());
    EXPECT_TRUE(capture.contains("nyra_test_gui::backend_selection", Level::Info,
                                 "Using the emulated bench (hdmi)"));
}

// Checks who decides the bench's clock: a non-empty variable comes first, then the scenario's
// "clock" member, and with neither the bench runs on the clock the caller passed in.
TEST_F(BackendSelection, TheClockVariableAndTheScenarioPickTheBenchsClock) {
    const auto scenario = folder_.path() / "fast.json";
    testing::TempFolder::write(scenario, R"({"clock": "virtual", "ddc": [{"kind": "hdmi"}]})");
    const std::string fast = scenario.string();
    orvik_core::Clock& steady = orvik_core::steady_clock();

    // Given means that virtual time was not asked for and the caller's clock is used. Skipping
    // means that it was asked for over a steady clock, so the bench brings a SkippingClock.
    // TestsVirtual means that it was asked for and the caller's clock is already virtual, so that
    // one is kept.
    enum class Expect { Given, Skipping, TestsVirtual };
    struct Case {
        const char* simulator;
        const char* clock_mode;
        bool virtual_given;  // the caller passes a VirtualClock (a test) instead of the steady one
        Expect expect;
    };
    const Case cases[] = {
        {"usbc", nullptr, false, Expect::Given},
        {"usbc", "", false, Expect::Given},
        {"usbc", "real", false, Expect::Given},
        {"usbc", "virtual", false, Expect::Skipping},
        {"hdmi", "virtual", false, Expect::Skipping},
        {fast.c_str(), nullptr, false, Expect::Skipping},
        {fast.c_str(), "real", false, Expect::Given},  // the variable wins over the file
        {fast.c_str(), nullptr, true, Expect::TestsVirtual},
        {"mdp", "virtual", true, Expect::TestsVirtual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} / {} / {}", c.simulator,
                                 c.clock_mode ? c.clock_mode : "(unset)", c.virtual_given));
        orvik_core::Clock& given =
            c.virtual_given ? static_cast<orvik_core::Clock&>(clock_) : steady;
        auto selected = select_backends(vars(c.simulator, c.clock_mode), given, real_);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        ASSERT_TRUE(selected->bench.has_value());
        ASSERT_NE(selected->clock, nullptr);
        // The clock handed to the rest of the program must be the bench's own; with two clocks the
        // units and the code waiting for them would disagree about the time.
        EXPECT_EQ(selected->clock, &selected->bench->clock());
        // Mode and description follow what was asked, not which clock object is used: {"mdp",
        // "virtual", true} keeps the caller's clock and still reports the virtual mode.
        const bool asked_virtual = c.expect != Expect::Given;
        EXPECT_EQ(selected->bench->clock_mode() == nyra::sim::ClockMode::Virtual, asked_virtual);
        EXPECT_EQ(selected->description.ends_with(" on the virtual clock"), asked_virtual)
            << selected->description;
        switch (c.expect) {
            case Expect::Given:
            case Expect::TestsVirtual:
                EXPECT_EQ(selected->clock, &given);
                break;
            case Expect::Skipping:
                // The pointer cast gives null for any other clock type, so this checks the type of
                // the clock and not merely that it differs from the given one.
                EXPECT_NE(dynamic_cast<nyra::sim::SkippingClock*>(selected->clock), nullptr);
                break;
        }
    }
}

TEST_F(BackendSelection, TheRealHostIgnoresTheClockVariableAndABadValueIsAnError) {
    {
        ScopedCapture capture;
        display_made_ = hid_made_ = 0;
        auto selected = select_backends(vars(nullptr, "virtual"), clock_, real_);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        expect_real(*selected);
        // The virtual mode is not applied here: the caller's clock comes through unchanged, and
        // the selection succeeds with a warning instead of an error.
        EXPECT_EQ(selected->clock, &clock_);
        EXPECT_TRUE(capture.contains("nyra_test_gui::backend_selection", Level::Warn,
                                     "Ignoring NYRA_SIM_CLOCK=virtual: the real host always runs "
                                     "on the real clock"));
        // Said once more for a terminal, which the log may not reach.
        EXPECT_EQ(selected->warnings,
                  std::vector<std::string>{"ignoring NYRA_SIM_CLOCK=virtual: the real host "
                                           "always runs on the real clock"});
    }
    // On the bench an unknown mode is refused instead of being read as the default. "Virtual"
    // shows that case matters here too.
    for (const char* bad : {"fast", "Virtual", "1"}) {
        SCOPED_TRACE(bad);
        const auto selected = select_backends(vars("usbc", bad), clock_, real_);
        ASSERT_FALSE(selected.has_value());
        EXPECT_TRUE(selected.error().starts_with(std::string("NYRA_SIM_CLOCK=") + bad))
            << selected.error();
    }
}

TEST_F(BackendSelection, AScenarioClockOtherThanVirtualOrRealIsRefusedNamingTheMember) {
    const auto scenario = folder_.path() / "odd.json";
    testing::TempFolder::write(scenario, R"({"clock": "quick", "usbc": [{}]})");
    const std::string path = scenario.string();
    const auto selected = select_backends(vars(path.c_str()), clock_, real_);
    ASSERT_FALSE(selected.has_value());
    // The bad value sits in the file and not in a variable, so the error has to name the member
    // for the user to find it.
    EXPECT_NE(selected.error().find("scenario.clock"), std::string::npos) << selected.error();
}

// NYRA_SIM_STATE carries the units from one process to the next: a bench chosen with a state file
// starts from what the file holds (here a unit that an earlier process updated and reset).
TEST_F(BackendSelection, TheStateVariableCarriesTheUnitsFromOneProcessToTheNext) {
    const auto state = folder_.path() / "units.json";
    // The entry is keyed by the device path of the unit it belongs to, here the one unit of the
    // "usbc" preset.
    testing::TempFolder::write(state,
                               R"({"usbc": {"/dev/hidraw-sim0": {"active_image": "image2"}}})");
    const std::string state_path = state.string();

    struct Case {
        const char* state;
        nyra::device::ActiveImage running;
    };
    // The state file exists in both cases and only the variable differs. The first case therefore
    // shows that the unit starts on Image1 by itself, and the second that Image2 comes from the
    // file.
    for (const Case& c : {Case{nullptr, nyra::device::ActiveImage::Image1},
                          Case{state_path.c_str(), nyra::device::ActiveImage::Image2}}) {
        SCOPED_TRACE(c.state == nullptr ? "(unset)" : c.state);
        auto selected = select_backends(vars("usbc", nullptr, c.state), clock_, real_);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        ASSERT_TRUE(selected->bench.has_value());
        EXPECT_EQ(selected->bench->usbc_units().at(0)->active_image(), c.running);
    }

    // A state file that cannot be read is an error naming it; the real host has no units to
    // keep, so the variable means nothing there.
    testing::TempFolder::write(state, "{\"usbc\": [");
    const auto broken = select_backends(vars("usbc", nullptr, state_path.c_str()), clock_, real_);
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find(state_path), std::string::npos) << broken.error();
    display_made_ = hid_made_ = 0;
    // The broken file is still in place, so success here shows that its content does not matter
    // when the real host is selected.
    const auto real = select_backends(vars(nullptr, nullptr, state_path.c_str()), clock_, real_);
    ASSERT_TRUE(real.has_value()) << real.error();
    expect_real(*real);
}

}  // namespace
}  // namespace nyra_test_gui
