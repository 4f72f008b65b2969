#include <random>
#include <system_error>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/portable.hpp"

namespace nyra_test_support {

TempFolder::TempFolder(const std::string& prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    // create_directory makes the folder only if nothing has the name yet: another process that
    // picked the same letters makes us pick again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 10; ++i) name += kLetters[pick(device)];
        const auto candidate = base / name;
        if (std::filesystem::create_directory(candidate, ec)) {
            // Only the owner may look inside, as with mkdtemp.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
            path_ = candidate;
            return;
        }
        if (ec) return;
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty()) remove_tree(path_);
}

}  // namespace nyra_test_support
