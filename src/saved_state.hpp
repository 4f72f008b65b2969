#pragma once
// The operator's saved details: one small JSON file in the roaming application-data folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "operator_record.hpp"

namespace nyra_test_gui::saved_state {

enum class LoadError { FileError, FormatError };
enum class SaveError { DirectoryError, FileError, WriteError, FormatError };
/// Display text, for example "The saved details cannot be read".
std::string_view to_string(LoadError e);
std::string_view to_string(SaveError e);
/// The enumerator's name, as log lines print it ("FileError", ...).
std::string_view debug(LoadError e);
std::string_view debug(SaveError e);

/// <roaming>/Marovane/Integrity/data/integrity.json; "integrity.json" in the current directory
/// when the roaming folder is unknown (empty), the bare relative name when even that fails.
std::filesystem::path file_path(const std::filesystem::path& roaming_folder);

/// The exact file content: 2-blank pretty JSON, no trailing newline. FormatError when a
/// member is not valid UTF-8.
std::expected<std::string, SaveError> serialize(const OperatorRecord& details);

/// Reads a file's content: a JSON object whose "user_details" object holds the four members as
/// strings, each once; other members are ignored. FormatError otherwise.
std::expected<OperatorRecord, LoadError> parse(const std::string& text);
/// parse() of the file's content; FileError when it cannot be read.
std::expected<OperatorRecord, LoadError> load(const std::filesystem::path& file);
/// Writes atomically (temporary file in the same folder, then rename).
std::expected<void, SaveError> save(const std::filesystem::path& file,
                                    const OperatorRecord& details);
/// Deletes the file; a failure is logged ("Failed to clear user details: ...", target
/// nyra_test_gui::state). A file that is already gone is not a failure.
void clear(const std::filesystem::path& file);

}  // namespace nyra_test_gui::saved_state
