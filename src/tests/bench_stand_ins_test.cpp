// The emulated bench's own services stand in only for what the settings leave unconfigured,
// and only on the bench.

#include "bench_stand_ins.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyra_sim/bench.hpp"
#include "orvik_core/clock.hpp"
#include "temp_folder.hpp"

namespace nyra_test_gui {
namespace {

struct Case {
    const char* name;
    bool on_bench;
    const char* report_url;      // configured report service, empty: none
    const char* validation_url;  // configured validation service, empty: none
    bool bench_reports;          // the bench's report service stands in
    bool bench_validation;       // the bench's validation service stands in
};

TEST(BenchStandIns, StandInOnlyForWhatTheSettingsLeaveOpenAndOnlyOnTheBench) {
    const std::vector<Case> cases{
        {"real host without services", false, "", "", false, false},
        {"bench without services", true, "", "", true, true},
        {"bench with a report service", true, "https://reports.example", "", false, true},
        {"bench with a validation service", true, "", "https://genuine.example", true, false},
        {"bench with both", true, "https://reports.example", "https://genuine.example", false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case; in a shared one, the files of an earlier bench case would
        // break the check that the real host creates no bench folder.
        testing::TempFolder local;
        // Declared before the backends, so it is destroyed after the bench that was built on it.
        orvik_core::VirtualClock clock;
        // Left as it is, without a bench, this stands for the real host.
        Backends backends;
        if (c.on_bench) {
            auto bench = nyra::sim::Bench::preset("usbc", clock);
            ASSERT_TRUE(bench);
            backends.bench.emplace(std::move(*bench));
        }
        nyra::settings::Settings settings;
        settings.report_base_url = c.report_url;
        // An empty string starts with its terminating zero, so the key is set only together with a
        // URL. The validation credentials below work the same way.
        settings.report_function_key = *c.report_url ? "real-key" : "";
        settings.validation_base_url = c.validation_url;
        settings.validation_access_id = *c.validation_url ? "real.access.id" : "";
        settings.validation_secret = *c.validation_url ? "real-secret" : "";
        // The call below edits the settings in place, so the values from before are kept to show
        // what it left alone.
        const auto configured = settings;

        const auto stand_ins = stand_in_for_missing_services(backends, settings, local.path());

        // One services object covers both roles, so it exists as soon as either is needed. With
        // both configured there is none, even on the bench.
        EXPECT_EQ(stand_ins.services != nullptr, c.bench_reports || c.bench_validation);
        const auto bench = bench_folder(local.path());
        if (c.bench_reports) {
            EXPECT_EQ(settings.report_base_url, stand_ins.services->base_url());
            EXPECT_TRUE(settings.report_base_url.starts_with("http://127.0.0.1:"));
            EXPECT_EQ(settings.report_function_key, stand_ins.services->function_key());
            EXPECT_EQ(stand_ins.outbox, bench / "outbox");
            EXPECT_EQ(stand_ins.services->received_reports(), bench / "received-reports");
        } else {
            EXPECT_EQ(settings.report_base_url, configured.report_base_url);
            EXPECT_EQ(settings.report_function_key, configured.report_function_key);
            // An empty outbox path tells the caller that no bench outbox replaces the usual one.
            EXPECT_TRUE(stand_ins.outbox.empty());
        }
        if (c.bench_validation) {
            EXPECT_EQ(settings.validation_base_url, stand_ins.services->base_url());
            EXPECT_EQ(settings.validation_secret, stand_ins.services->secret());
            EXPECT_EQ(settings.validation_access_id, "bench.nyra.station.sim");
        } else {
            EXPECT_EQ(settings.validation_base_url, configured.validation_base_url);
            EXPECT_EQ(settings.validation_access_id, configured.validation_access_id);
            EXPECT_EQ(settings.validation_secret, configured.validation_secret);
        }
        // The bench's images are part of the bench, whichever services are configured.
        if (c.on_bench) {
            EXPECT_EQ(stand_ins.firmware, bench / "firmware");
            EXPECT_TRUE(
                std::filesystem::is_regular_file(bench / "firmware" / "nyra-usbc-2_5_3_40000.fw"));
        } else {
            EXPECT_TRUE(stand_ins.firmware.empty());
            // On the real host not even an empty bench folder may be created.
            EXPECT_FALSE(std::filesystem::exists(bench));
        }
    }
}

}  // namespace
}  // namespace nyra_test_gui
