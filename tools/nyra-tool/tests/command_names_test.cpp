// The names of the tool's commands: the guess offered for a slip, and that the usage text and
// the manual page describe every command.

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_names.hpp"
#include "commands.hpp"
#include "orvik_core/file.hpp"

namespace nyra_tool {
namespace {

TEST(EditDistance, CountsInsertionsRemovalsReplacementsAndSwaps) {
    const struct {
        std::string_view a;
        std::string_view b;
        std::size_t distance;
    } cases[] = {
        {"detect", "detect", 0}, {"detcet", "detect", 1},  // two neighbours swapped
        {"detec", "detect", 1},  {"ddetect", "detect", 1}, {"defect", "detect", 1},
        {"", "led", 3},          {"info", "", 4},          {"monitor", "monitors", 1},
        {"lde", "led", 1},       {"ab", "ba", 1},          {"abc", "cba", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " -> " << c.b;
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " -> " << c.a;
    }
}

TEST(ClosestWord, OnlyASlipOrAnUnambiguousBeginningIsGuessed) {
    const std::vector<std::string_view> words{"detect", "diagnostics", "display",
                                              "info",   "events",      "edid"};
    const struct {
        std::string_view typed;
        std::optional<std::string_view> guess;
    } cases[] = {
        {"detcet", "detect"},     // a swap
        {"infp", "info"},         // one letter wrong in a short word
        {"dispaly", "display"},   // a swap in a longer word
        {"diag", "diagnostics"},  // the only word that starts so
        {"d", std::nullopt},      // too short to begin anything
        {"di", std::nullopt},     // begins two words, and too short
        {"evnts", "events"},      // a letter left out
        {"e", std::nullopt},      //
        {"frobnicate", std::nullopt},
        {"inof", "info"},  // a swap near the end
        {"edit", "edid"},  // one replacement
        {"ediddetect", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(closest_word(c.typed, words), c.guess) << c.typed;
}

std::string usage_text() {
    std::FILE* f = std::tmpfile();
    print_usage(f);
    std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    return text;
}

// A command added to the tool without a word in its usage text or its manual page fails here.
TEST(Documentation, TheUsageTextAndTheManualPageDescribeEveryCommand) {
    const std::string usage = usage_text();
    auto page = orvik_core::read_whole_file(NYRA_TOOL_MAN_PAGE, orvik_core::kMiB);
    ASSERT_TRUE(page) << orvik_core::to_string(page.error());
    // roff writes a hyphen as "\-".
    const std::string man = std::regex_replace(*page, std::regex(R"(\\-)"), "-");
    for (const auto& c : kToolCommands) {
        const std::string name = c.name();
        SCOPED_TRACE(name);
        EXPECT_NE(usage.find("\n  " + name), std::string::npos);
        // An item of its own: a line that starts with a font macro and the command's words.
        EXPECT_TRUE(std::regex_search(man, std::regex("\n\\.(B|BI|BR) \"?" + name + "( |\"|\n)")));
    }
    for (const char* also : {"--version", "NYRA_SIM_CLOCK", "NYRA_SIM_STATE", "NYRA_SIMULATOR",
                             "NYRA_LOG", "--retry-refused"}) {
        EXPECT_NE(usage.find(also), std::string::npos) << also;
        EXPECT_NE(man.find(also), std::string::npos) << also;
    }
    // Every exit status, 3 of `run` included, as an item of its section.
    const auto status = man.find("\n.SH EXIT STATUS\n");
    ASSERT_NE(status, std::string::npos);
    const std::string section = man.substr(status, man.find("\n.SH ", status + 1) - status);
    for (const char* code : {"0", "1", "2", "3"})
        EXPECT_NE(section.find(std::string("\n.B ") + code + "\n"), std::string::npos) << code;
}

}  // namespace
}  // namespace nyra_tool
