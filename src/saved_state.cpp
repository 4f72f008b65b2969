/*
 * Stores one operator record as JSON and reads it back strictly. Reading runs from load() through
 * a size-limited file read to parse(), which watches for repeated record members while the JSON
 * parser works and then demands four strings. Saving runs the other way: serialize() finishes the
 * text before save() touches the disk, so details that cannot be encoded leave an existing file as
 * it was. Failures come back as enumerators, worded by two constant tables.
 */
#include "saved_state.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "orvik_core/file.hpp"
#include "orvik_core/json.hpp"
#include "orvik_core/kind_table.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra_test_gui::saved_state {

namespace {

inline constexpr std::string_view kLogTarget = "nyra_test_gui::state";
constexpr const char* kFileName = "integrity.json";
// Four short members: a few hundred bytes.
constexpr std::uint64_t kMaxFileBytes = orvik_core::kMiB;
constexpr const char* kUserDetailsKey = "user_details";
// The order matters: parse() fills the record by position and serialize() uses the same indexes,
// so index 2 must stay the uuid in both.
constexpr const char* kMembers[] = {"name", "email", "uuid", "nyra_type"};

using orvik_core::Json;

// to_string() and debug() both look up their row here, so a new enumerator needs a row of its own.
constexpr std::array<orvik_core::KindText<LoadError>, 2> kLoadTexts{{
    {LoadError::FileError, "FileError", "The saved details cannot be read"},
    {LoadError::FormatError, "FormatError", "The saved details are not a valid record"},
}};
static_assert(orvik_core::covers(kLoadTexts, LoadError::FormatError));
static_assert(orvik_core::texts_distinct(kLoadTexts));

constexpr std::array<orvik_core::KindText<SaveError>, 4> kSaveTexts{{
    {SaveError::DirectoryError, "DirectoryError",
     "The folder for the saved details cannot be created"},
    {SaveError::FileError, "FileError", "The saved details file cannot be written or replaced"},
    {SaveError::WriteError, "WriteError", "The saved details cannot be written out"},
    {SaveError::FormatError, "FormatError", "The details are not valid UTF-8"},
}};
static_assert(orvik_core::covers(kSaveTexts, SaveError::FormatError));
static_assert(orvik_core::texts_distinct(kSaveTexts));

// The JSON parser keeps the last of two equal members; the record's members may appear only
// once, so duplicates are spotted while parsing. Other members are ignored and may repeat.
class DuplicateWatch {
  public:
    // Keeps one frame for each open object or array, so a key is judged by the container it stands
    // in. Returning true makes the parser keep every value; a duplicate is only noted for parse()
    // to act on.
    bool on_event(nlohmann::detail::parse_event_t event, const Json& parsed) {
        using E = nlohmann::detail::parse_event_t;
        switch (event) {
            case E::object_start: {
                Kind kind = Kind::Other;
                // In {"user_details": {"name": "A"}} the outer object is Root and the inner one
                // Details. In {"x": {"user_details": {}}} the innermost object finds two frames
                // open and stays Other.
                if (frames_.empty()) {
                    kind = Kind::Root;
                } else if (frames_.size() == 1 && frames_.back().kind == Kind::Root &&
                           frames_.back().last_key == kUserDetailsKey) {
                    kind = Kind::Details;
                }
                frames_.push_back({kind, {}, {}});
                break;
            }
            case E::array_start:
                // Arrays need a frame too: in {"user_details": [{}]} the inner object then finds
                // two frames and is not taken for the details.
                frames_.push_back({Kind::Other, {}, {}});
                break;
            case E::object_end:
            case E::array_end:
                if (!frames_.empty()) frames_.pop_back();
                break;
            case E::key: {
                if (frames_.empty() || !parsed.is_string()) break;
                Frame& f = frames_.back();
                f.last_key = parsed.get<std::string>();
                // insert() yields false in its second member when the key is already in the set,
                // so a second "email" in Details raises the flag.
                if (is_record_member(f.kind, f.last_key) && !f.seen.insert(f.last_key).second)
                    duplicate_ = true;
                break;
            }
            case E::value:
                break;
        }
        return true;
    }
    bool duplicate() const { return duplicate_; }

  private:
    enum class Kind { Root, Details, Other };
    struct Frame {
        Kind kind;
        std::set<std::string> seen;
        // When a nested object opens, this is still the key whose value that object is.
        std::string last_key;
    };
    static bool is_record_member(Kind kind, const std::string& key) {
        if (kind == Kind::Root) return key == kUserDetailsKey;
        if (kind == Kind::Details)
            return std::find(std::begin(kMembers), std::end(kMembers), key) != std::end(kMembers);
        return false;
    }
    std::vector<Frame> frames_;
    bool duplicate_ = false;
};

}  // namespace

std::expected<OperatorRecord, LoadError> parse(const std::string& text) {
    DuplicateWatch watch;
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    const Json doc = Json::parse(
        text,
        [&watch](int, nlohmann::detail::parse_event_t event, Json& parsed) {
            return watch.on_event(event, parsed);
        },
        /*allow_exceptions=*/false);
    // Valid JSON need not be an object: [] parses without error and is turned away only by
    // is_object().
    if (doc.is_discarded() || watch.duplicate() || !doc.is_object())
        return std::unexpected(LoadError::FormatError);
    const auto details = doc.find(kUserDetailsKey);
    if (details == doc.end() || !details->is_object())
        return std::unexpected(LoadError::FormatError);
    std::string values[std::size(kMembers)];
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        const auto member = details->find(kMembers[i]);
        if (member == details->end() || !member->is_string())
            return std::unexpected(LoadError::FormatError);
        values[i] = member->get<std::string>();
    }
    return OperatorRecord{std::move(values[0]), std::move(values[1]), std::move(values[2]),
                          std::move(values[3])};
}

std::string_view to_string(LoadError e) {
    return orvik_core::row(kLoadTexts, e).text;
}

std::string_view to_string(SaveError e) {
    return orvik_core::row(kSaveTexts, e).text;
}

std::string_view debug(LoadError e) {
    return orvik_core::row(kLoadTexts, e).name;
}

std::string_view debug(SaveError e) {
    return orvik_core::row(kSaveTexts, e).name;
}

std::filesystem::path file_path(const std::filesystem::path& roaming_folder) {
    if (!roaming_folder.empty())
        return roaming_folder / "Marovane" / "Integrity" / "data" / kFileName;
    // The error_code form reports a failed lookup in ec instead of throwing, which leaves room for
    // the bare-name fallback.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec || cwd.empty()) return kFileName;
    return cwd / kFileName;
}

std::expected<std::string, SaveError> serialize(const OperatorRecord& details) {
    Json user = Json::object();
    user[kMembers[0]] = details.name;
    user[kMembers[1]] = details.email;
    user[kMembers[2]] = details.uuid;
    user[kMembers[3]] = details.nyra_type;
    Json doc = Json::object();
    doc[kUserDetailsKey] = std::move(user);
    auto text = orvik_core::to_json_text(doc, 2);
    // A member that is not valid UTF-8 cannot be written as JSON text.
    if (!text) return std::unexpected(SaveError::FormatError);
    return std::move(*text);
}

std::expected<OperatorRecord, LoadError> load(const std::filesystem::path& file) {
    const auto text = orvik_core::read_whole_file(file, kMaxFileBytes);
    if (!text) {
        // No file is the usual first start; anything else is worth a word.
        if (text.error().kind != orvik_core::FileError::Kind::NotFound)
            ORVIK_WARN(kLogTarget, "Cannot read the saved details {}: {}", file.string(),
                       orvik_core::to_string(text.error()));
        // The caller gets the same FileError for a missing file as for an unreadable one; only the
        // log tells them apart.
        return std::unexpected(LoadError::FileError);
    }
    return parse(*text);
}

std::expected<void, SaveError> save(const std::filesystem::path& file,
                                    const OperatorRecord& details) {
    const auto content = serialize(details);
    if (!content) return std::unexpected(content.error());

    std::error_code ec;
    const auto folder = file.parent_path();
    // A bare file name, which file_path() can return, has an empty parent and needs no folder.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(SaveError::DirectoryError);
    }

    // Written beside the target and renamed over it, so a reader never sees half a file.
    auto temp = file;
    temp += ".tmp";
    // Truncation discards whatever an interrupted save left under this name.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(SaveError::FileError);
    out.write(content->data(), static_cast<std::streamsize>(content->size()));
    // Closing flushes the buffer, so a write that fails only then, on a full disk for example, is
    // still caught by the test below. It also has to come before the rename, which Windows can
    // refuse while the file is open.
    out.close();
    if (!out) {
        std::filesystem::remove(temp, ec);
        return std::unexpected(SaveError::WriteError);
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        // This call overwrites the rename's error in ec, so the result below must not be derived
        // from it.
        std::filesystem::remove(temp, ec);
        return std::unexpected(SaveError::FileError);
    }
    return {};
}

void clear(const std::filesystem::path& file) {
    std::error_code ec;
    // remove() reports a missing file as "nothing removed", not as an error.
    std::filesystem::remove(file, ec);
    if (ec) ORVIK_ERROR(kLogTarget, "Failed to clear user details: {}", ec.message());
}

}  // namespace nyra_test_gui::saved_state
