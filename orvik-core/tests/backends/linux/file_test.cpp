/*
 * Tests the whole-file readers against real files, kernel pseudo-files, devices, pipes and
 * sockets, and the wording of their errors. Most tests run the same case through each entry of
 * `kReaders`, so that every way of reading must give the same bytes and the same error. The
 * fixture supplies a temporary folder to write into. `EndlessFile` replaces the file system where
 * the number of bytes asked for has to be counted. Tests that need a particular /proc file skip
 * themselves where it is absent.
 */
#include "orvik_core/file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "file_source.hpp"
#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/special_files.hpp"

namespace orvik_core {
// Failed expectations show the error's debug form.
inline void PrintTo(const FileError& e, std::ostream* os) {
    *os << debug(e);
}
}  // namespace orvik_core

namespace fs = std::filesystem;
using orvik_core::FileError;
using orvik_core::FileFacts;
using orvik_core::kKiB;
using orvik_core::read_whole_file;
using orvik_core::read_whole_file_bytes;
using K = FileError::Kind;

namespace {

class ReadWholeFile : public testing::Test {
  protected:
    // Replaces a file of the same name, which lets loops reuse one name for case after case.
    fs::path write(const std::string& name, const std::string& content) {
        const auto file = folder_.path() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone reads the file.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    const fs::path& folder() const { return folder_.path(); }

  private:
    nyra_test_support::TempFolder folder_{"orvik-core-file"};
};

// The readers through the platform's opening, and the portable opening with standard streams.
struct Reader {
    // Shown in the trace of a failed expectation, to tell which reader disagreed.
    const char* name;
    std::function<std::expected<std::string, FileError>(const fs::path&, std::uint64_t)> read;
};
// Each entry adapts one way of reading to a common signature: limit in, text or error out. An
// error must be passed on untouched, as the tests compare it whole. A reader added here is covered
// by all the tests that loop over the table.
const Reader kReaders[] = {
    {"platform", [](const fs::path& f, std::uint64_t limit) { return read_whole_file(f, limit); }},
    {"bytes",
     [](const fs::path& f, std::uint64_t limit) -> std::expected<std::string, FileError> {
         auto bytes = read_whole_file_bytes(f, limit);
         if (!bytes) return std::unexpected(bytes.error());
         // The bytes are copied one for one into a string, so that NULs and values above 0x7F
         // compare like the other readers' text.
         return std::string(bytes->begin(), bytes->end());
     }},
    {"with facts",
     [](const fs::path& f, std::uint64_t limit) -> std::expected<std::string, FileError> {
         auto read = orvik_core::read_whole_file_with_facts(f, limit);
         if (!read) return std::unexpected(read.error());
         return read->content;
     }},
    {"streams",
     [](const fs::path& f, std::uint64_t limit) -> std::expected<std::string, FileError> {
         auto opened = orvik_core::detail::open_with_streams(f);
         if (!opened) return std::unexpected(opened.error());
         // The first `*` takes the pointer out of the `expected`, the second gives the opened file
         // that `read_all` works on.
         return orvik_core::detail::read_all(**opened, limit);
     }},
};

// Every byte value (newlines, carriage returns and NULs included), longer than the reader's
// chunk, so that neither text-mode translation nor a lost or repeated chunk goes unseen.
std::string every_byte_over_several_chunks() {
    std::string content;
    // That is 196625 bytes: three times 64 KiB and a partial piece of 17. As 7 is odd, each full
    // run of 256 positions holds every byte value once, and `i / 256` shifts the order from one
    // run to the next.
    for (std::size_t i = 0; i < 3 * 64 * 1024 + 17; ++i)
        content.push_back(static_cast<char>((i * 7 + i / 256) % 256));
    return content;
}

TEST_F(ReadWholeFile, ReadsEveryByteUpToTheLimit) {
    // The explicit length 4 keeps the NUL and the "x" after it; without it the string would end at
    // the NUL. For the empty string the limit below is 0, which must still succeed.
    for (const std::string& content :
         {std::string(), std::string("\r\n\0x", 4), every_byte_over_several_chunks()}) {
        const auto file = write("content.bin", content);
        for (const auto& reader : kReaders) {
            SCOPED_TRACE(testing::Message() << reader.name << ", " << content.size() << " bytes");
            // A file of exactly the limit is read whole.
            const auto text = reader.read(file, content.size());
            ASSERT_TRUE(text) << debug(text.error());
            EXPECT_EQ(*text, content);
        }
    }
}

TEST_F(ReadWholeFile, RefusesAFileLargerThanTheLimit) {
    struct Case {
        std::size_t size;
        std::uint64_t limit;
    };
    // A limit of 0 refuses even one byte, and 11 against 10 is the smallest excess. The last case
    // has 204800 bytes against 65539, a limit that is no multiple of 64 KiB.
    const Case cases[] = {{1, 0}, {11, 10}, {200 * kKiB, 64 * kKiB + 3}};
    for (const auto& c : cases) {
        const auto file = write("large.bin", std::string(c.size, 'x'));
        for (const auto& reader : kReaders) {
            SCOPED_TRACE(testing::Message() << reader.name << ", " << c.size << " bytes");
            const auto text = reader.read(file, c.limit);
            ASSERT_FALSE(text);
            // The error names the true size as well as the limit, here known because a regular
            // file states its size.
            EXPECT_EQ(text.error(), FileError::too_large(c.limit, c.size)) << debug(text.error());
        }
    }
}

TEST_F(ReadWholeFile, PseudoFilesWhoseSizeIsUnknownAreReadToTheirEndWithinTheLimit) {
    // The kernel gives size 0 for /proc's files: the reader reads to the end regardless, and the
    // limit holds while it reads.
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        // A reader that trusted the stated size of 0 would return an empty text here and fail the
        // search for "Name:".
        const auto text = reader.read("/proc/self/status", 64 * kKiB);
        ASSERT_TRUE(text) << debug(text.error());
        EXPECT_NE(text->find("Name:"), std::string::npos);

        const auto cut = reader.read("/proc/self/status", 16);
        ASSERT_FALSE(cut);
        // No size is given in the error: the stated one is useless, and the reader stops before it
        // could learn the real one.
        EXPECT_EQ(cut.error(), FileError::too_large(16, std::nullopt)) << debug(cut.error());
    }
}

// A file that says nothing of its size and never ends.
class EndlessFile final : public orvik_core::detail::OpenedFile {
  public:
    FileFacts facts() const override { return {}; }
    std::expected<std::size_t, FileError> read(char* buffer, std::size_t size) override {
        // Fills the whole buffer each time, so `given` equals the number of bytes the reader asked
        // for.
        std::fill_n(buffer, size, 'z');
        given += size;
        return size;
    }
    std::uint64_t given = 0;
};

TEST(ReadAll, ReadsNoMoreThanOneByteBeyondTheLimit) {
    for (const std::uint64_t limit :
         {std::uint64_t{0}, std::uint64_t{100}, 64 * kKiB, 200 * kKiB}) {
        SCOPED_TRACE(limit);
        EndlessFile endless;
        const auto text = orvik_core::detail::read_all(endless, limit);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), FileError::too_large(limit, std::nullopt));
        // One byte past the limit is needed to tell a file of exactly `limit` bytes from a longer
        // one. With a limit of 0 that is a single byte; asking for more would be waste, and with a
        // file like this one reading on would never end.
        EXPECT_EQ(endless.given, limit + 1);
    }
}

// Opening a pipe for reading normally waits for a writer, and there is none here, so a reader that
// waited would hang this test instead of failing it. /dev/zero never ends, so it must be refused
// by its type and not by the limit.
TEST_F(ReadWholeFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    const nyra_test_support::NamedPipe pipe(folder() / "pipe.json");
    ASSERT_TRUE(pipe.made());
    const nyra_test_support::BoundSocket socket(folder() / "socket.json");
    ASSERT_TRUE(socket.bound());
    fs::create_symlink("/dev/zero", folder() / "zero.json");
    // The link itself exists but its target does not. NotFound is expected, since links are
    // followed.
    fs::create_symlink(folder() / "missing.json", folder() / "dangling.json");
    fs::create_symlink(folder(), folder() / "folder-link");
    struct Case {
        std::string label;
        fs::path path;
        FileError error;
    };
    // The pipe and the socket stay alive through the loops, as their objects are declared above.
    // Links get the same error as what they lead to.
    const std::vector<Case> cases{
        {"Missing", folder() / "missing.json", FileError::of(K::NotFound)},
        {"MissingFolder", folder() / "no" / "such.json", FileError::of(K::NotFound)},
        {"DanglingLink", folder() / "dangling.json", FileError::of(K::NotFound)},
        {"Folder", folder(), FileError::of(K::IsDirectory)},
        {"LinkToAFolder", folder() / "folder-link", FileError::of(K::IsDirectory)},
        {"NamedPipe", pipe.path(), FileError::of(K::NotRegularFile)},
        {"Socket", folder() / "socket.json", FileError::of(K::NotRegularFile)},
        {"LinkToADevice", folder() / "zero.json", FileError::of(K::NotRegularFile)},
        {"Device", "/dev/null", FileError::of(K::NotRegularFile)},
    };
    for (const auto& c : cases) {
        for (const auto& reader : kReaders) {
            SCOPED_TRACE(c.label + " " + reader.name);
            const auto text = reader.read(c.path, 1024);
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), c.error) << debug(text.error());
        }
        SCOPED_TRACE(c.label + " facts");
        // Asking for facts alone must refuse the same paths with the same errors as reading does.
        const auto facts = orvik_core::file_facts(c.path);
        ASSERT_FALSE(facts);
        EXPECT_EQ(facts.error(), c.error) << debug(facts.error());
    }
}

TEST_F(ReadWholeFile, FactsAreThoseOfTheFileRead) {
    const auto file = write("private.json", "{}\n");
    // Set explicitly, because the mode of a newly written file depends on the umask.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The 3 is the size of "{}\n" in bytes.
    const FileFacts expected{
        3, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read};
    // A link has a size and mode of its own; the same `expected` for both paths shows that the
    // facts are the target's.
    fs::create_symlink(file, folder() / "link.json");
    for (const auto& path : {file, folder() / "link.json"}) {
        SCOPED_TRACE(path);
        const auto read = orvik_core::read_whole_file_with_facts(path, 1024);
        ASSERT_TRUE(read) << debug(read.error());
        EXPECT_EQ(read->content, "{}\n");
        EXPECT_EQ(read->facts, expected);
        // An `expected` equals a plain value only if it holds one, so an error fails here too.
        EXPECT_EQ(orvik_core::file_facts(path), expected);
        const auto streamed = orvik_core::detail::open_with_streams(path);
        ASSERT_TRUE(streamed);
        EXPECT_EQ((*streamed)->facts(), expected);
    }
}

TEST_F(ReadWholeFile, AFailingReadCarriesTheOsError) {
    // A file that opens but whose first read fails: the process's memory at offset 0 is unmapped.
    if (!fs::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        const auto bytes = reader.read("/proc/self/mem", 1024);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(),
                  FileError::read_failed(std::error_code(EIO, std::system_category())));
    }
}

// `to_string` gives the sentence for people, `debug` the form with kind and arguments that failed
// expectations print. An empty error code leaves out the system's part in both, and a missing size
// shortens the TooLarge forms.
TEST(FileError, TextsAndNames) {
    struct Case {
        FileError error;
        std::string text;
        std::string name;
    };
    const Case cases[] = {
        {FileError::of(K::NotFound), "File not found", "NotFound"},
        {FileError::of(K::IsDirectory), "Is a folder, not a file", "IsDirectory"},
        {FileError::read_failed(std::error_code(EIO, std::system_category())),
         "File could not be read: Input/output error (os error 5)",
         R"x(ReadFailed("Input/output error (os error 5)"))x"},
        {FileError::read_failed({}), "File could not be read", "ReadFailed"},
        {FileError::of(K::NotRegularFile), "Not a regular file", "NotRegularFile"},
        {FileError::too_large(1048576, std::nullopt), "File is larger than 1048576 bytes",
         "TooLarge(1048576)"},
        {FileError::too_large(131072, 2147483648),
         "File is larger than 131072 bytes: it has 2147483648", "TooLarge(131072, 2147483648)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(debug(c.error), c.name);
    }
    // The generic category the standard library uses reads as the system's.
    EXPECT_EQ(FileError::read_failed(std::error_code(EIO, std::generic_category())),
              FileError::read_failed(std::error_code(EIO, std::system_category())));
}

}  // namespace
