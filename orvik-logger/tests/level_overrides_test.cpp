/*
 * Tests parse_level_overrides, which turns a comma-separated text such as "error,nyra=info" into
 * an optional default level and a list of module filters, and apply, which lays that result over a
 * Logger configuration. Two tables drive the parser: one pairs texts with the exact value
 * expected, the other pairs bad texts with a piece of the error sentence. The last test parses,
 * applies and looks levels up through effective_level without starting a logger.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvik_logger/level_overrides.hpp"
#include "orvik_logger/logger.hpp"

namespace {

using orvik_logger::LevelFilter;
using orvik_logger::LevelOverrides;
using orvik_logger::ModuleFilters;

struct Accepted {
    std::string_view text;
    // Empty when the text has no bare level: "nyra=debug" sets a module and nothing else.
    std::optional<LevelFilter> default_level;
    ModuleFilters modules;
};

class AcceptedOverrides : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOverrides, Parse) {
    const auto& c = GetParam();
    const auto parsed = orvik_logger::parse_level_overrides(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, (LevelOverrides{c.default_level, c.modules})) << c.text;
}

// Level names match in upper or lower case, blanks around names and levels are dropped, and empty
// directives are skipped: " info , nyra = Warn " gives Info plus nyra at Warn, and "nyra=debug,,"
// gives one filter.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedOverrides,
    testing::Values(
        Accepted{"", std::nullopt, {}}, Accepted{"trace", LevelFilter::Trace, {}},
        Accepted{"OFF", LevelFilter::Off, {}},
        Accepted{"nyra::device=trace,orvik_monitor=debug",
                 std::nullopt,
                 {{"nyra::device", LevelFilter::Trace}, {"orvik_monitor", LevelFilter::Debug}}},
        Accepted{" info , nyra = Warn ", LevelFilter::Info, {{"nyra", LevelFilter::Warn}}},
        Accepted{"nyra=debug,,", std::nullopt, {{"nyra", LevelFilter::Debug}}},
        // A later bare level wins; repeated modules stay in order (the later one wins when
        // filters are looked up).
        Accepted{"error,nyra=info,debug,nyra=trace",
                 LevelFilter::Debug,
                 {{"nyra", LevelFilter::Info}, {"nyra", LevelFilter::Trace}}},
        Accepted{"nyra_test_gui::nyra_manager::device=off",
                 std::nullopt,
                 {{"nyra_test_gui::nyra_manager::device", LevelFilter::Off}}}));

struct Refused {
    std::string_view text;
    std::string_view says;  // part of the error sentence
};

class RefusedOverrides : public testing::TestWithParam<Refused> {};

TEST_P(RefusedOverrides, NameTheDirectiveAtFault) {
    const auto& c = GetParam();
    const auto parsed = orvik_logger::parse_level_overrides(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
}

// One bad directive refuses the whole text: "nyra=debug,warning" fails although its first part is
// valid.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOverrides,
    testing::Values(Refused{"verbose", "unknown level \"verbose\""},
                    Refused{"nyra=loud", "unknown level \"loud\" for module nyra"},
                    Refused{"nyra=", "unknown level \"\" for module nyra"},
                    Refused{"=debug", "names no module"},
                    Refused{"nyra:device=debug", "\"nyra:device\" is not a module path"},
                    Refused{"nyra::=debug", "is not a module path"},
                    Refused{"::nyra=debug", "is not a module path"},
                    Refused{"nyra device=debug", "is not a module path"},
                    Refused{"nyra=debug,warning", "unknown level \"warning\""}));

TEST(LevelOverrides, WinOverTheConfiguredLevels) {
    // The folder need not exist, since this configuration is never started.
    auto config = orvik_logger::Logger::create(LevelFilter::Warn, "/nonexistent", "t");
    config.add_module_filter("nyra", LevelFilter::Debug)
        .add_module_filter("orvik_monitor", LevelFilter::Info);
    const auto parsed = orvik_logger::parse_level_overrides("error,nyra::device=trace,nyra=info");
    ASSERT_TRUE(parsed.has_value());
    orvik_logger::apply(config, *parsed);

    const auto level = [&](std::string_view target) {
        return orvik_logger::effective_level(target, config.default_level, config.module_filters);
    };
    // No filter matches this target, so the bare "error" answers in place of the configured Warn.
    EXPECT_EQ(level("something_else"), LevelFilter::Error);
    EXPECT_EQ(level("nyra::device::ddc::nyravcp"), LevelFilter::Trace);
    // For the same module, nyra=info beats the configured Debug.
    EXPECT_EQ(level("nyra::firmware"), LevelFilter::Info);
    EXPECT_EQ(level("orvik_monitor"), LevelFilter::Info);
}

}  // namespace
