#pragma once
// Things that are not regular files, for the tests of readers that must refuse them at once with
// "Not a regular file" instead of waiting on them or reading without end. What the platform can
// keep in a folder: on Linux a named pipe (opening it waits for a writer) and a link to
// /dev/zero (endless); a Windows folder holds no such thing (its pipes and devices live outside
// the file system), so there the list is empty and the Windows file reader's own tests check its
// refusal of pipes and devices.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nyra_test_support {

struct NotRegularFile {
    /// "a named pipe", "a link to a device".
    std::string name;
    /// Puts it at `path` (nothing may be there yet); what it returns keeps it working (a pipe's
    /// guard against a reader that would wait forever) until it is destroyed.
    std::function<std::shared_ptr<void>(const std::filesystem::path& path)> put;
};

/// Every kind this platform has.
std::vector<NotRegularFile> not_regular_files();

}  // namespace nyra_test_support
