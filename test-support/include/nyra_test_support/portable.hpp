#pragma once
// What the tests need of the operating system that POSIX and Windows spell differently: the
// process id (for names of temporary folders), setting and clearing environment variables, local
// time, whether the tests run under Wine, and a fresh temporary folder removed with everything in
// it. Each platform's answers are in src/backends/<platform>/portable_<platform>.cpp.

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace nyra_test_support {

long process_id();

/// Sets (or, with nullopt, removes) an environment variable of this process.
void set_env(const std::string& name, const std::optional<std::string>& value);

/// Whether this Windows program runs under Wine (which says so through ntdll); false on Linux.
/// For the tests of facilities Wine does not implement, which then check that the station says
/// so plainly.
bool running_under_wine();

/// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set_env(name_, value);
    }
    ~ScopedEnv() { set_env(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

/// Re-reads TZ after it changed.
void reread_time_zone();
std::tm local_tm(std::time_t t);
std::tm utc_tm(std::time_t t);

/// Removes `path` with everything in it as far as it can, each entry tried once: what cannot be
/// removed stays. (The C++ library's remove_all can loop for ever on Windows when a file in the
/// tree cannot go yet, as when a process that outlived a test still holds it open.)
inline void remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        std::vector<std::filesystem::path> entries;
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end;
             it.increment(ec)) {
            entries.push_back(it->path());
        }
        for (const auto& entry : entries) remove_tree(entry);
    }
    std::filesystem::remove(path, ec);
}

/// A fresh empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "nyra_test") {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                (prefix + "_" + std::to_string(process_id()) + "_" + std::to_string(counter++));
        remove_tree(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { remove_tree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace nyra_test_support
