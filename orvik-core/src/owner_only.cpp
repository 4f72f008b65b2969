/*
 * Reports who besides the owner may get at a file, alone or together with the file's text. Both
 * public functions open the path once through `open_regular_file` and pass the first error on
 * unchanged.
 */
#include "orvik_core/owner_only.hpp"

#include "file_source.hpp"

namespace orvik_core {

namespace detail {

OtherAccess others_by_mode(std::filesystem::perms permissions) {
    using P = std::filesystem::perms;
    // `perms::unknown` has all permission bits set, so without this return both masks below would
    // match.
    if (permissions == P::unknown) return {};
    OtherAccess others;
    if ((permissions & P::group_all) != P::none) others.emplace_back("group");
    if ((permissions & P::others_all) != P::none) others.emplace_back("others");
    return others;
}

std::expected<OtherAccess, FileError> OpenedFile::others_with_access() const {
    return others_by_mode(facts().permissions);
}

}  // namespace detail

std::expected<OwnerFileText, FileError> read_whole_file_with_others(
    const std::filesystem::path& file, std::uint64_t max_bytes) {
    auto opened = detail::open_regular_file(file);
    if (!opened) return std::unexpected(opened.error());
    auto content = detail::read_all(**opened, max_bytes);
    if (!content) return std::unexpected(content.error());
    // Asked of the file already open, not of the path, so text and access describe the same file
    // even if the path is replaced meanwhile.
    auto others = (*opened)->others_with_access();
    if (!others) return std::unexpected(others.error());
    return OwnerFileText{std::move(*content), std::move(*others)};
}

std::expected<OtherAccess, FileError> others_with_access(const std::filesystem::path& file) {
    auto opened = detail::open_regular_file(file);
    if (!opened) return std::unexpected(opened.error());
    return (*opened)->others_with_access();
}

}  // namespace orvik_core
