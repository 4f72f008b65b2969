/*
 * Builds the Linux list: each entry's function makes its special file when called, and throws if
 * it cannot.
 */
#include "nyra_test_support/not_regular_files.hpp"

#include <stdexcept>

#include "nyra_test_support/special_files.hpp"

namespace nyra_test_support {

std::vector<NotRegularFile> not_regular_files() {
    return {
        {"a named pipe",
         [](const std::filesystem::path& path) -> std::shared_ptr<void> {
             auto pipe = std::make_shared<NamedPipe>(path);
             if (!pipe->made()) throw std::runtime_error("cannot make a pipe at " + path.string());
             return pipe;
         }},
        {"a link to a device",
         [](const std::filesystem::path& path) -> std::shared_ptr<void> {
             std::filesystem::create_symlink("/dev/zero", path);
             // A link needs nothing to keep it working, so there is no guard to return.
             return nullptr;
         }},
    };
}

}  // namespace nyra_test_support
