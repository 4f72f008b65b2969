// The operator's saved details file.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "nyra_test_support/not_regular_files.hpp"
#include "orvik_logger/logger.hpp"
#include "saved_state.hpp"
#include "temp_folder.hpp"

namespace nyra_test_gui::saved_state {
namespace {

using testing::TempFolder;

// Fields stand in the order name, email, uuid, nyra_type. The same values are spelled out in
// kAliceFile and in the saved.json fixture, so a change here has to be made in all three.
const OperatorRecord kAlice{"Alice", "alice@example.com", "0f8fad5b-d9cb-469f-a165-70867728950e",
                            "NYRA_HDMI"};

// Compared byte for byte, so indentation, member order and the missing final newline are all part
// of the expected value. Reformatting this literal breaks the exact-content tests even though the
// JSON would mean the same.
constexpr const char* kAliceFile = R"({
  "user_details": {
    "name": "Alice",
    "email": "alice@example.com",
    "uuid": "0f8fad5b-d9cb-469f-a165-70867728950e",
    "nyra_type": "NYRA_HDMI"
  }
})";

// GoogleTest builds a new fixture object for each test, so no test sees a file left by another.
// The fixture only forms the path; a test that needs the file has to put it there.
class SavedState : public ::testing::Test {
  protected:
    TempFolder folder;
    // Must stay declared after folder: members are initialised in declaration order, and this
    // initialiser calls folder.path().
    std::filesystem::path file = folder.path() / "integrity.json";
};

TEST_F(SavedState, FileContentIsExact) {
    ASSERT_TRUE(save(file, kAlice));
    EXPECT_EQ(TempFolder::read(file), kAliceFile);  // no newline after the closing brace
}

TEST_F(SavedState, RoundTripsIncludingShortNamesAndEscapes) {
    // The third record carries a non-ASCII letter, quotes and a backslash, which have to survive
    // both escaping and parsing. The all-empty record shows that an empty member is stored and
    // loaded as a value, not treated as missing.
    const OperatorRecord cases[] = {
        kAlice,
        {"Al", "al@example.com", "u", "NYRA_USBC"},  // too short for start-up, still stored
        {"Zoë \"Z\" \\ O'Neil", "zoe@example.com", "", "NYRA_USBC"},
        {"", "", "", ""},
    };
    // All records go through the same path, so from the second one on, each save also has to
    // replace the previous record.
    for (const auto& details : cases) {
        ASSERT_TRUE(save(file, details)) << details.name;
        const auto loaded = load(file);
        ASSERT_TRUE(loaded) << details.name;
        EXPECT_EQ(*loaded, details);
    }
}

TEST_F(SavedState, SaveReplacesLongerContentWhole) {
    // The 500-character name makes the first file longer than the second. If save wrote over the
    // old bytes without dropping the rest, a tail of x characters would follow the closing brace
    // and the exact comparison would fail.
    ASSERT_TRUE(save(file, {std::string(500, 'x'), "long@example.com", "u", "NYRA_USBC"}));
    ASSERT_TRUE(save(file, kAlice));
    EXPECT_EQ(TempFolder::read(file), kAliceFile);
    // After a successful save no sibling with the .tmp suffix may remain beside the target.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(SavedState, LoadAcceptsAnyWhitespaceOrderAndExtraMembers) {
    // The last case repeats "version", "extra" and the nested "a". Repeats are tolerated among
    // members the record does not use, whereas a repeated "name" or "user_details" is refused in
    // LoadRejectsInvalidRecords.
    const char* cases[] = {
        R"({"user_details":{"name":"Alice","email":"alice@example.com","uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","nyra_type":"NYRA_HDMI"}})",
        "\n\t{ \"user_details\" :\r\n {\"nyra_type\":\"NYRA_HDMI\", \"uuid\": "
        "\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"email\":\"alice@example.com\",\"name\":"
        "\"Alice\"}}  \n",
        R"({"version": 3, "user_details": {"name": "Alice", "email": "alice@example.com", "extra": [1, {"a": 1, "a": 2}],
            "uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "nyra_type": "NYRA_HDMI", "extra": null}, "version": 4})",
    };
    for (const char* content : cases) {
        TempFolder::write(file, content);
        const auto loaded = load(file);
        ASSERT_TRUE(loaded) << content;
        EXPECT_EQ(*loaded, kAlice);
    }
}

TEST_F(SavedState, LoadRejectsInvalidRecords) {
    // The label only identifies the failing case. Note that duplicate_user_details repeats an
    // identical object: the repeat itself is refused, even when both copies agree.
    const struct {
        const char* label;
        const char* content;
    } cases[] = {
        {"missing_nyra_type", R"({"user_details":{"name":"A","email":"e","uuid":"u"}})"},
        {"duplicate_member",
         R"({"user_details":{"name":"A","name":"B","email":"e","uuid":"u","nyra_type":"t"}})"},
        {"duplicate_user_details",
         R"({"user_details":{"name":"A","email":"e","uuid":"u","nyra_type":"t"},"user_details":{"name":"A","email":"e","uuid":"u","nyra_type":"t"}})"},
        {"member_not_string",
         R"({"user_details":{"name":7,"email":"e","uuid":"u","nyra_type":"t"}})"},
        {"member_null", R"({"user_details":{"name":null,"email":"e","uuid":"u","nyra_type":"t"}})"},
        {"details_not_object", R"({"user_details":["A","e","u","t"]})"},
        {"missing_user_details", R"({"name":"A","email":"e","uuid":"u","nyra_type":"t"})"},
        {"root_array", R"([{"user_details":{"name":"A","email":"e","uuid":"u","nyra_type":"t"}}])"},
        {"truncated", R"({"user_details":{"name":"A","email":"e","uuid":"u","nyra_)"},
        {"empty", ""},
        {"trailing_garbage",
         R"({"user_details":{"name":"A","email":"e","uuid":"u","nyra_type":"t"}} x)"},
        {"invalid_utf8",
         "{\"user_details\":{\"name\":\"\xff\",\"email\":\"e\",\"uuid\":\"u\",\"nyra_type\":\"t\"}"
         "}"},
    };
    for (const auto& c : cases) {
        TempFolder::write(file, c.content);
        const auto loaded = load(file);
        ASSERT_FALSE(loaded) << c.label;
        // FormatError means the file could be read but its content is no valid record, which
        // includes a file of zero bytes. FileError is kept for paths that cannot be read at all.
        EXPECT_EQ(loaded.error(), LoadError::FormatError) << c.label;
    }
}

// The files in tests/fixtures/saved_state (they also seed the saved_state fuzz target).
TEST(SavedStateFixtures, EachFileLoadsAsDescribed) {
    // NYRA_APP_FIXTURES has to expand to a string literal, because it is joined to the next
    // literal at compile time.
    const std::filesystem::path folder = NYRA_APP_FIXTURES "/saved_state";
    struct Case {
        const char* file;
        std::optional<OperatorRecord> expected;  // none: FormatError
    };
    const Case cases[] = {
        {"saved.json", kAlice},
        {"reordered-with-extra-members.json",
         OperatorRecord{"Zo\xC3\xAB \"Z\" O'Neil", "zo\xC3\xAB@example.com", "u-7", "NYRA_USBC"}},
        {"duplicate-member.json", std::nullopt},
        {"missing-member.json", std::nullopt},
        {"invalid-utf8.json", std::nullopt},
        {"truncated.json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Checked before loading so that a fixture missing from the checkout fails here, and not
        // as a puzzling wrong error code further down.
        ASSERT_TRUE(std::filesystem::is_regular_file(folder / c.file));
        const auto loaded = load(folder / c.file);
        if (c.expected) {
            ASSERT_TRUE(loaded.has_value());
            EXPECT_EQ(*loaded, *c.expected);
        } else {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error(), LoadError::FormatError);
        }
    }
    EXPECT_EQ(TempFolder::read(folder / "saved.json"), kAliceFile);  // what save() writes
}

TEST_F(SavedState, LoadOfMissingFileOrFolderIsFileError) {
    // The file was never written in this test, so the first path does not exist; the second exists
    // but is a folder. Both give the same error.
    for (const auto& path : {file, folder.path()}) {
        const auto loaded = load(path);
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error(), LoadError::FileError) << path;
        EXPECT_EQ(debug(loaded.error()), "FileError");
    }
}

// What is not a small regular file is refused at once, named in the log: a pipe would hold the
// start-up forever, a device fill the memory.
TEST_F(SavedState, LoadOfWhatIsNotASmallRegularFileIsFileErrorNamingIt) {
    struct Case {
        std::string name;
        // Puts the case in place of the file; what it returns lives as long as the case.
        std::function<std::shared_ptr<void>(const std::filesystem::path&)> put;
        std::string reason;
    };
    // The limit is 1024 * 1024 = 1048576 bytes, and the case is one byte over, 1048577. The
    // content begins with a valid record, so the size alone is the reason for refusal.
    std::vector<Case> cases = {
        {"a file over the limit (sparse)",
         [](const std::filesystem::path& at) {
             TempFolder::write(at, kAliceFile);
             // Growing the file with resize_file gives it the needed length without the test
             // writing a megabyte of data.
             std::filesystem::resize_file(at, 1024 * 1024 + 1);
             return std::shared_ptr<void>();
         },
         "File is larger than 1048576 bytes: it has 1048577"},
    };
    // These cases differ in how they are put in place but share one reason text.
    for (auto& special : nyra_test_support::not_regular_files())
        cases.push_back({special.name, special.put, "Not a regular file"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away what the previous case left at this path. On the first round nothing is
        // there, which remove does not treat as an error.
        std::filesystem::remove(file);
        // Has to stay in scope until load has returned, since it keeps alive whatever the case
        // needs; discarding the result would end the case too early.
        const auto kept = c.put(file);
        orvik_logger::ScopedCapture capture;
        const auto loaded = load(file);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), LoadError::FileError);
        EXPECT_TRUE(
            capture.contains("nyra_test_gui::state", orvik_logger::Level::Warn,
                             "Cannot read the saved details " + file.string() + ": " + c.reason));
    }
}

TEST_F(SavedState, SaveCreatesTheFolderChain) {
    const auto deep = file_path(folder.path() / "roaming");
    ASSERT_TRUE(save(deep, kAlice));
    // The path is written out instead of reusing deep, so a change in the layout that file_path
    // builds is noticed here too.
    EXPECT_EQ(TempFolder::read(folder.path() / "roaming/Marovane/Integrity/data/integrity.json"),
              kAliceFile);
}

TEST_F(SavedState, SaveErrorsInOrder) {
    TempFolder::write(folder.path() / "blocker", "a file where a folder should be");
    // Puts a folder where the target file should go, and gives it a child so that it is not empty.
    std::filesystem::create_directories(folder.path() / "occupied" / "integrity.json" / "x");
    const struct {
        const char* label;
        std::filesystem::path target;
        OperatorRecord details;
        SaveError error;
    } cases[] = {
        {"unserialisable_before_disk",
         folder.path() / "never" / "integrity.json",
         {"\xff\xfe", "e", "u", "t"},
         SaveError::FormatError},
        {"folder_blocked", folder.path() / "blocker" / "data" / "integrity.json", kAlice,
         SaveError::DirectoryError},
        {"file_is_a_folder", folder.path() / "occupied" / "integrity.json", kAlice,
         SaveError::FileError},
    };
    for (const auto& c : cases) {
        const auto saved = save(c.target, c.details);
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error(), c.error) << c.label;
    }
    // The first case fails on bytes that are not UTF-8. That its folder was not created proves the
    // record is serialised before the disk is touched.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "never"));
    // A save that fails at the target must not leave its .tmp sibling behind either.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "occupied" / "integrity.json.tmp"));
}

TEST_F(SavedState, ClearThenLoadIsFileError) {
    ASSERT_TRUE(save(file, kAlice));
    orvik_logger::ScopedCapture capture;
    clear(file);
    EXPECT_EQ(load(file).error(), LoadError::FileError);
    clear(file);  // already gone: nothing to report
    EXPECT_FALSE(capture.contains_text("Failed to clear user details"));
}

TEST_F(SavedState, ClearFailureIsLogged) {
    // A folder with something in it cannot be deleted by a plain remove, which makes clear fail
    // without relying on file permissions.
    std::filesystem::create_directories(file / "inside");
    orvik_logger::ScopedCapture capture;
    clear(file);
    // Asserted, not just expected, because the next line indexes the first entry.
    ASSERT_EQ(capture.lines().size(), 1u);
    const auto line = capture.lines()[0];
    EXPECT_EQ(line.target, "nyra_test_gui::state");
    EXPECT_EQ(line.level, orvik_logger::Level::Error);
    EXPECT_TRUE(line.message.starts_with("Failed to clear user details: ")) << line.message;
    // The text after the prefix comes from the failure and may differ between systems, so only its
    // presence is checked.
    EXPECT_GT(line.message.size(), std::string("Failed to clear user details: ").size());
}

TEST(SavedStatePath, RoamingFolderOrCurrentDirectory) {
    EXPECT_EQ(file_path("/home/op/.config"),
              std::filesystem::path("/home/op/.config/Marovane/Integrity/data/integrity.json"));
    // Without a roaming folder the file lies directly in the current directory, with none of the
    // sub-folders added above.
    EXPECT_EQ(file_path({}), std::filesystem::current_path() / "integrity.json");
}

}  // namespace
}  // namespace nyra_test_gui::saved_state
