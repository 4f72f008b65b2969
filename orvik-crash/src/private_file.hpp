#pragma once
// Event files name the operator, so only the user may read them. The platform backend
// (src/backends/<platform>/) writes them with its own file calls.

#include <filesystem>
#include <string_view>

namespace orvik_crash::detail {

/// Writes `content` to `file`, readable and writable by the user only. The bytes go to
/// "<file>.tmp" first, which is renamed over `file` once complete, so a reader never sees half
/// a file; the temporary file is removed on failure. False when any step failed.
bool write_private_file(const std::filesystem::path& file, std::string_view content);

}  // namespace orvik_crash::detail
