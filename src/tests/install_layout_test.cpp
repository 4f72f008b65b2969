// The resources folder and the crash database of a bench folder and of an installed package.

#include <filesystem>
#include <fstream>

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
        if (c.installed_firmware) fs::create_directories(installed_resources(exe) / "firmware");

        const Layout layout = resolve(work, exe, user_data);
        if (c.expect_installed) {
            EXPECT_EQ(layout.resources, installed_resources(exe));
            EXPECT_EQ(layout.crash_database, user_data / "crash-events");
        } else {
            EXPECT_EQ(layout.resources, work / "resources");
            EXPECT_EQ(layout.crash_database, work / "resources" / ".sentry-native");
        }
    }
}

TEST(InstallLayout, CrashEventsGoWhereTheyCanBeWritten) {
    nyra_test_support::TempFolder tmp("install-layout");
    const fs::path resources = tmp.path() / "work" / "resources";
    const fs::path user_data = tmp.path() / "data";
    fs::create_directories(resources / "firmware");
    const Layout bench{resources, resources / ".sentry-native"};

    // A folder that can be made (or exists) stays where it is.
    for (int round = 0; round < 2; ++round) {
        const Layout kept = with_writable_crash_database(bench, user_data);
        EXPECT_EQ(kept.resources, resources);
        EXPECT_EQ(kept.crash_database, resources / ".sentry-native");
        EXPECT_TRUE(fs::is_directory(resources / ".sentry-native"));
    }

    // One that cannot (here a file is in the way; under Program Files it is the folder's rights)
    // moves to the operator's data folder; the resources stay.
    const fs::path blocked = tmp.path() / "installed" / "resources";
    fs::create_directories(blocked);
    std::ofstream(blocked / ".sentry-native") << "not a folder";
    const Layout moved =
        with_writable_crash_database({blocked, blocked / ".sentry-native"}, user_data);
    EXPECT_EQ(moved.resources, blocked);
    EXPECT_EQ(moved.crash_database, user_data / "crash-events");
}

}  // namespace
}  // namespace nyra_test_gui::install_layout
