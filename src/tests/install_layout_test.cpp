// The resources folder and the crash database of a bench folder and of an installed package.

#include <filesystem>

#include <gtest/gtest.h>

#include <nyra_test_support/loopback.hpp>

#include "install_layout.hpp"

namespace nyra_test_gui::install_layout {
namespace {

namespace fs = std::filesystem;

TEST(InstallLayout, BenchFolderFirstThenTheInstalledResources) {
    struct Case {
        const char* label;
        bool bench_firmware;
        bool installed_firmware;
        bool expect_installed;
    };
    const Case cases[] = {
        {"bench folder only", true, false, false},
        {"both: the bench folder wins", true, true, false},
        {"installed only", false, true, true},
        {"neither: the bench folder, reported missing later", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nyra_test_support::TempFolder tmp("install-layout");
        const fs::path work = tmp.path() / "work";
        const fs::path exe = tmp.path() / "usr" / "bin" / "nyra-integrity";
        const fs::path user_data = tmp.path() / "share" / "marovane" / "nyra-integrity";
        fs::create_directories(work);
        if (c.bench_firmware) fs::create_directories(work / "resources" / "firmware");
        if (c.installed_firmware) {
            fs::create_directories(tmp.path() / "usr" / "share" / "nyra-integrity" / "resources" /
                                   "firmware");
        }

        const Layout layout = resolve(work, exe, user_data);
        if (c.expect_installed) {
            EXPECT_EQ(layout.resources,
                      tmp.path() / "usr" / "share" / "nyra-integrity" / "resources");
            EXPECT_EQ(layout.crash_database, user_data / "crash-events");
        } else {
            EXPECT_EQ(layout.resources, work / "resources");
            EXPECT_EQ(layout.crash_database, work / "resources" / ".sentry-native");
        }
    }
}

}  // namespace
}  // namespace nyra_test_gui::install_layout
