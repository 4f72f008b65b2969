// The operator window's program on Windows (under Wine in CI): it starts on the emulated bench
// to the waiting screen and ends cleanly when Windows asks its window to close (what "taskkill"
// and logging off do), and its file carries what Windows reads from it: the manifest, the icon
// groups, the pictures, the version and the window subsystem.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nyra_test_support/loopback.hpp>
#include <nyra_test_support/portable.hpp>

#include "orvik_core/known_folders.hpp"
#include "orvik_identity/app_identity.hpp"
#include "saved_state.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds the wait for a log line, which looks every 100 ms: about 900 looks before it gives up.
constexpr auto kStartTimeout = std::chrono::seconds(90);
// A close that comes during a run ends the window once the run and its report are done.
constexpr auto kEndTimeout = std::chrono::seconds(90);

// A file that cannot be opened gives an empty string, not an error. wait_for_log needs this while
// the program has not yet made its log, and binary mode keeps the byte offsets that the PE check
// reads.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Leaves the conversion to fs::path, whose own strings are wide on Windows; describe_windows goes
// the other way through string().
std::wstring wide(const std::string& text) {
    return fs::path(text).wstring();
}

/// The operator's saved details as the test leaves them: the file the window reads is the
/// user's own (under Wine, the prefix's), so it is put back afterwards.
class SavedDetailsGuard {
  public:
    SavedDetailsGuard()
        : file_(
              nyra_test_gui::saved_state::file_path(orvik_core::known_folders().roaming_app_data)) {
        // An empty optional means that there was no file, which the destructor must tell apart
        // from a file that was there but empty.
        if (fs::exists(file_)) before_ = read_file(file_);
    }
    ~SavedDetailsGuard() {
        std::error_code ec;
        if (before_) {
            std::ofstream(file_, std::ios::binary) << *before_;
        } else {
            // The overload with an error code does not throw, which matters in a destructor; a
            // file that is already gone is no error to it.
            fs::remove(file_, ec);
        }
    }
    // Name and email go into the JSON as they are, without escaping, so they must not hold quotes
    // or backslashes.
    void save(const std::string& name, const std::string& email) const {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary)
            << R"({"user_details":{"name":")" << name << R"(","email":")" << email
            << R"(","uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","nyra_type":"NYRA_USBC"}})";
    }

  private:
    fs::path file_;
    std::optional<std::string> before_;
};

/// Sets environment variables for the programs this test starts, and puts them back.
class EnvironmentGuard {
  public:
    void set(const std::string& name, const std::string& value) {
        const std::wstring w = wide(name);
        wchar_t old[4096];
        // The count leaves out the terminating zero, so a value that fits whole in the buffer
        // gives 1 to 4095. An unset variable gives 0 and is kept as nullopt.
        const DWORD n = GetEnvironmentVariableW(w.c_str(), old, 4096);
        saved_.push_back({w, n > 0 && n < 4096 ? std::optional<std::wstring>(old) : std::nullopt});
        // Changes this process's own environment, which a program inherits when it starts, so
        // set() has to come before WindowProgram is built.
        SetEnvironmentVariableW(w.c_str(), wide(value).c_str());
    }
    ~EnvironmentGuard() {
        // Newest first, so that a name set twice ends at its first value: after setting it to 1
        // and then to 2, the guard holds the original and 1, and puts back 1 and then the
        // original.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            // A null value deletes the variable, which is how one that was not set before
            // disappears again.
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
        }
    }

  private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

/// The window program, started in `work_dir` with the test's environment.
class WindowProgram {
  public:
    explicit WindowProgram(const fs::path& work_dir) {
        // Quoted because the whole command line is one string, in which a path with spaces would
        // be split.
        std::wstring command = L"\"" + fs::path(NYRA_INTEGRITY_EXE).wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant. The null environment means that the child inherits this process's, and
        // work_dir becomes its current directory.
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  work_dir.wstring().c_str(), &startup, &process_) != FALSE;
        if (started_) CloseHandle(process_.hThread);
    }
    ~WindowProgram() {
        if (!started_) return;
        // Reached with the program still running when a check failed early: it must not outlive
        // the test. The code 99 cannot be mistaken for the clean end's 0.
        if (!ended()) TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hProcess);
    }
    bool started() const { return started_; }
    // A wait of 0 ms returns at once, so this asks without blocking.
    bool ended() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }

    /// Posts WM_CLOSE to each of its visible top-level windows, as "taskkill" does; how many.
    int ask_to_close() const {
        // EnumWindows takes a plain function, so the lambda can capture nothing; the process id
        // and the counter travel through the LPARAM instead. The open process handle keeps Windows
        // from giving the id to another program meanwhile.
        struct Search {
            DWORD pid;
            int posted = 0;
        } search{process_.dwProcessId};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == s->pid && IsWindowVisible(window)) {
                    // Posted, not sent: the call does not wait for the window to handle the
                    // message, so a busy window cannot hold up the test.
                    PostMessageW(window, WM_CLOSE, 0, 0);
                    ++s->posted;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.posted;
    }

    /// Its top-level windows: class, title and whether visible, for a failure message.
    std::string describe_windows() const {
        struct Search {
            DWORD pid;
            std::string text;
        } search{process_.dwProcessId, {}};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner != s->pid) return TRUE;
                // Both buffers start zeroed, so a window without a title gives an empty string;
                // longer names are cut at 255 characters.
                wchar_t name[256] = {};
                wchar_t title[256] = {};
                GetClassNameW(window, name, 256);
                GetWindowTextW(window, title, 256);
                s->text += fs::path(name).string() + " \"" + fs::path(title).string() + "\"" +
                           (IsWindowVisible(window) ? " visible" : " hidden") + "; ";
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.text.empty() ? "none" : search.text;
    }

    /// Its exit code once it has ended within `bound`.
    std::optional<DWORD> wait_for_end(std::chrono::seconds bound) const {
        const auto ms = static_cast<DWORD>(std::chrono::milliseconds(bound).count());
        if (WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
        // Asked only after the wait has seen the process end; before that, Windows would report
        // STILL_ACTIVE as the code.
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// Follows from the app identifier: the organization's folder, the application's folder, then the
// application's name with the suffix. If the program logged elsewhere, wait_for_log would find
// nothing and fail.
fs::path log_file() {
    const auto identity = orvik_identity::AppIdentity::from_app_name(nyra_test_gui::kAppIdentifier);
    const std::string application(identity.application());
    return orvik_core::known_folders().local_app_data / std::string(identity.organization()) /
           application / (application + "_rCURRENT.log");
}

/// Waits until the log holds `text` or the program ends or the time-out passes.
bool wait_for_log(const WindowProgram& program, const std::string& text) {
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        if (read_file(log_file()).find(text) != std::string::npos) return true;
        // One more read after the end: the program may have written the line and ended between the
        // read above and this check.
        if (program.ended()) return read_file(log_file()).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(WindowOnWindows, StartsOnTheBenchAndEndsWhenAskedToClose) {
    if (nyra_test_support::running_under_wine() && std::getenv("NYRA_WINDOW_DISPLAY") == nullptr) {
        GTEST_SKIP() << "headless Wine creates no windows: this runs in "
                        "nyra_start_up_windows_tests.UnderXvfb";
    }
    struct Case {
        const char* what;
        bool resources;
        const char* shown;
        const char* ended;  // a line only this case's end writes
    };
    const Case cases[] = {
        {"saved details: the waiting screen, the worker running", true,
         "Main window shown (screen 2)", "Device worker ended"},
        {"no resources folder: only the box saying so", false,
         "Local resource path does not exists", nullptr},
    };
    // Outside the loop, so both cases start with the same details and the operator's own file is
    // put back once, after the last program has ended.
    SavedDetailsGuard saved;
    saved.save("Alice", "alice@example.com");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared first in the round and so removed last, after the program has ended: Windows
        // does not delete a folder that is a running process's current directory.
        nyra_test_support::TempFolder root("window-start");
        const fs::path work = root.path() / "work";
        fs::create_directories(work);
        if (c.resources) {
            fs::create_directories(work / "resources" / "firmware");
            std::ofstream(work / "resources" / "firmware" / "nyra-usbc-1_0_0_9.fw") << "usbc image";
        }
        EnvironmentGuard environment;
        environment.set("NYRA_SIMULATOR", "usbc");
        environment.set("NYRA_SIM_STATE", (root.path() / "units.json").string());
        // The unit's waits on the virtual clock: a run that starts takes a second or two.
        environment.set("NYRA_SIM_CLOCK", "virtual");
        // Windows' own platform (under Wine without a display, its window driver stand-in).
        environment.set("QT_QPA_PLATFORM", "windows");
        std::error_code ec;
        // The log of an earlier case or run could already hold the awaited line and end the wait
        // at once, so it is removed before the program starts.
        fs::remove(log_file(), ec);

        WindowProgram program(work);
        ASSERT_TRUE(program.started()) << NYRA_INTEGRITY_EXE << ": " << GetLastError();
        ASSERT_TRUE(wait_for_log(program, c.shown)) << read_file(log_file());
        // The window (or the box) may become visible a moment after the line.
        int posted = 0;
        // Up to 50 tries 100 ms apart, about 5 s, ending with the first try that reaches a visible
        // window, so the close is not asked for twice.
        for (int attempt = 0; attempt < 50 && posted == 0; ++attempt) {
            posted = program.ask_to_close();
            if (posted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_GT(posted, 0) << "no visible window to close; its windows: "
                             << program.describe_windows();
        const std::optional<DWORD> code = program.wait_for_end(kEndTimeout);
        ASSERT_TRUE(code.has_value()) << "still running " << kEndTimeout.count() << " s later";
        EXPECT_EQ(*code, 0u);

        const std::string log = read_file(log_file());
        // The version is written out here and again in the ProductVersion check, so both change
        // with a new version.
        EXPECT_NE(log.find("App: Nyra Integrity v0.21.8"), std::string::npos) << log;
        if (c.ended) {
            EXPECT_NE(log.find(c.ended), std::string::npos) << log;
        }
        // The log is read after the program has ended, so the missing line shows that the main
        // window was not shown at any point of the run.
        if (!c.resources) {
            EXPECT_EQ(log.find("Main window shown"), std::string::npos) << log;
        }
    }
}

/// The program's file, loaded for its resources only.
class ProgramResources : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mapped as data: none of the program's code runs, and its resources can still be looked
        // up. If this fails, the ASSERT keeps the test body from running, but TearDown still runs,
        // hence its null check.
        module_ = LoadLibraryExW(fs::path(NYRA_INTEGRITY_EXE).wstring().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // Returns a copy of the bytes, zeros included, which stays valid after FreeLibrary. A missing
    // resource gives an empty string, which the callers' checks then report.
    std::string resource(const wchar_t* name, const wchar_t* type) const {
        HRSRC found = FindResourceW(module_, name, type);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        return bytes != nullptr ? std::string(bytes, SizeofResource(module_, found))
                                : std::string();
    }
    HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, TheManifestDeclaresDpiAwarenessWindows10AndCommonControls6) {
    // Type 24 is RT_MANIFEST, and 1 is the name under which Windows looks for a program's own
    // manifest.
    const std::string manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_FALSE(manifest.empty());
    for (const char* declared :
         {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
          "PerMonitorV2, PerMonitor</dpiAwareness>",
          "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm"
          "</dpiAware>",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "<requestedExecutionLevel level=\"asInvoker\""}) {
        // A plain text search, so the spacing and the order of attributes in the manifest count as
        // well.
        EXPECT_NE(manifest.find(declared), std::string::npos) << declared;
    }
}

TEST_F(ProgramResources, IconGroupsAndPicturesByName) {
    // The file explorer shows the first icon group: A_MAIN.
    std::vector<std::wstring> groups;
    EnumResourceNamesW(
        module_, MAKEINTRESOURCEW(14),
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
            // A resource may be named by a number packed into the pointer. Reading that as text
            // would follow a meaningless address, so such names are left out.
            if (!IS_INTRESOURCE(name))
                reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(name);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"A_MAIN", L"INTEGRITY"}));
    for (const wchar_t* group : {L"A_MAIN", L"INTEGRITY"}) {
        // The group's directory: a 6-byte header, then 14 bytes for each image.
        const std::string dir = resource(group, MAKEINTRESOURCEW(14));
        ASSERT_GE(dir.size(), 6u);
        // Through unsigned char, since a plain char may be signed: the side 128 would come out as
        // -128.
        const auto byte = [&dir](std::size_t i) { return static_cast<unsigned char>(dir[i]); };
        // The number of images stands in bytes 4 and 5, low byte first. With five images the
        // directory must be 6 + 14 * 5 = 76 bytes long.
        const unsigned count = byte(4) | (byte(5) << 8);
        ASSERT_EQ(dir.size(), 6u + 14u * count);
        std::vector<unsigned> sides;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t at = 6 + 14 * i;
            sides.push_back(byte(at));
            // An entry starts with the width and holds the bit count in its bytes 6 and 7.
            EXPECT_EQ(byte(at + 6) | (byte(at + 7) << 8), 32u) << "bits per pixel";
        }
        EXPECT_EQ(sides, (std::vector<unsigned>{16, 32, 48, 64, 128}));
    }
    for (const wchar_t* picture :
         {L"WAITING", L"PROGRESS", L"SKIPPED", L"SUCCESS", L"ERROR", L"IN_PROGRESS", L"SUCCESS1",
          L"SUCCESS2", L"FAILURE", L"NYRA_HDMI", L"NYRA_USBC", L"LOADING_NYRA", L"WARNING"}) {
        const std::string png = resource(picture, L"PNG");
        // substr(0, 8) is valid on an empty string too, so a missing picture fails this comparison
        // and does not throw.
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8))
            << fs::path(picture).string();
    }
}

TEST_F(ProgramResources, VersionAndWindowSubsystem) {
    const std::wstring exe = fs::path(NYRA_INTEGRITY_EXE).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    const auto value = [&info](const wchar_t* key) {
        wchar_t* text = nullptr;
        UINT length = 0;
        // The key names a string table by language 0409 and code page 04b0; a value filed under
        // another pair is not found and gives an empty string.
        if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&text), &length))
            return std::wstring();
        // The length counts the terminating zero: "0.21.8" is reported as 7 and cut to 6. The text
        // points into info, so it is copied.
        return std::wstring(text, length > 0 ? length - 1 : 0);
    };
    EXPECT_EQ(value(L"\\StringFileInfo\\040904b0\\ProductVersion"), L"0.21.8");
    EXPECT_EQ(value(L"\\StringFileInfo\\040904b0\\ProductName"), L"Nyra Integrity");
    EXPECT_EQ(value(L"\\StringFileInfo\\040904b0\\CompanyName"), L"Marovane");

    // The PE header: a window program, which opens no console.
    const std::string file = read_file(NYRA_INTEGRITY_EXE);
    ASSERT_GT(file.size(), 0x40u);
    std::uint32_t pe = 0;
    // The DOS header holds the offset of the PE header at 0x3c. Copying the bytes avoids reading
    // an integer from an address that may not be aligned.
    std::memcpy(&pe, file.data() + 0x3c, 4);
    // The signature and the file header take 4 + 20 = 24 bytes, and the subsystem is the two bytes
    // at 68 of the optional header, in 32-bit and 64-bit programs alike. The last byte read is
    // therefore at pe + 24 + 69.
    ASSERT_LT(pe + 24 + 70, file.size());
    // The length is given because the signature ends in two zeros, at which a plain C string would
    // stop.
    ASSERT_EQ(file.substr(pe, 4), std::string("PE\0\0", 4));
    std::uint16_t subsystem = 0;
    std::memcpy(&subsystem, file.data() + pe + 24 + 68, 2);
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
