#pragma once
// Reports that could not be uploaded, kept as files in one folder until the report service
// accepts them (a 2xx answer). Each file describes itself: the report's kind, when it was first
// and last kept, how many identical reports it stands for, why the last upload failed, and the
// JSON body that is posted, byte for byte:
//
//   {"outbox_entry":1,"kind":"sysinfo","created":"2026-12-15T11:45:12.5Z",
//    "last":"2026-12-15T11:46:02.5Z","repeats":101,
//    "reason":"ServerError(\"Invalid Response: Couldn't connect to server\")",
//    "collapse_key":"Failed to initiate communication with nyra device: ...",
//    "body":"{\"report_type\":\"sysinfo\",...}"}
//
// Files are written beside their final name and renamed over it, so a reader never sees half
// a file. A file that does not read as an entry is moved into the "corrupt" sub-folder, logged
// and listed; it is never sent and never stops anything.
//
// The folder is bounded: repeats of the same report (an error report every poll period while a
// unit cannot be opened) collapse into one file, and beyond Limits the oldest error reports go
// first, then the oldest test reports, each drop logged at warning level.
//
// One Outbox may be used from several threads (the device worker keeps reports while a start-up
// thread sends the waiting ones). Every call blocks on file access; send_waiting also on the
// service. Two processes sharing a folder (the window and `nyra-tool outbox send`) at worst
// send a report twice.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orvik_reporting/orvik_report.hpp"

namespace orvik_reporting::outbox {

using orvik_report::Timestamp;

/// Log target of every line written here.
inline constexpr std::string_view kLogTarget = "orvik_reporting::outbox";
/// Sub-folder that unreadable files are moved into.
inline constexpr const char* kCorruptFolder = "corrupt";
/// Version of the file format, the value of the "outbox_entry" member.
inline constexpr int kFormatVersion = 1;

/// One waiting report.
struct Entry {
    std::string file_name;      // in the folder
    std::string kind;           // the report type: "nyra" (test report) or "sysinfo" (error report)
    Timestamp created{};        // when it was first kept
    Timestamp last{};           // when the last repeat was kept (== created without repeats)
    std::uint32_t repeats = 1;  // how many identical reports this file stands for
    std::string reason;         // why the last upload failed
    std::string collapse_key;   // empty: never collapsed with another report
    std::string body;           // the JSON text that is posted
    std::uintmax_t size_bytes = 0;  // of the file
};

/// A file that does not read as an entry, moved into kCorruptFolder.
struct SetAside {
    std::string file_name;
    std::string reason;
};

struct Listing {
    std::vector<Entry> entries;  // oldest first
    std::vector<SetAside> set_aside;
};

struct Limits {
    std::size_t max_files = 200;
    std::uintmax_t max_bytes = 32u * 1024u * 1024u;
};

/// Why a report could not be kept (the folder cannot be made or written).
struct OutboxError {
    std::string text;
};

class Outbox {
  public:
    using Now = std::function<Timestamp()>;
    /// `now` stamps created and last (the system clock when empty). The folder is made on the
    /// first keep.
    explicit Outbox(std::filesystem::path folder, Limits limits = {}, Now now = {});

    const std::filesystem::path& folder() const { return folder_; }

    /// Keeps a report. With a non-empty `collapse_key`, a waiting entry of the same kind and key
    /// counts one more repeat instead (its body stays the first report's). Then applies the
    /// limits, never dropping the entry just kept. Logs "Report kept in the outbox: <file>"
    /// (info) or "Report repeated in the outbox: <file> (<n> times)" (debug).
    std::expected<void, OutboxError> keep(std::string_view kind, std::string_view collapse_key,
                                          const std::string& body, std::string_view reason);

    /// Counts one more repeat of a waiting entry of this kind and key without building its
    /// body; false when there is none (the caller then builds the report and keeps it). An
    /// entry being sent at the moment does not count.
    bool repeat(std::string_view kind, std::string_view collapse_key, std::string_view reason);

    /// The waiting entries, oldest first. Files that do not read are moved aside (error level:
    /// "Unreadable outbox file <name> moved to corrupt/: <why>") and listed.
    Listing list();

    /// Number of waiting report files; reads no file.
    std::size_t waiting() const;

    /// Sends every waiting entry, oldest first, through `client`; an entry the service accepted
    /// (2xx) is removed. Stops at the first failure (the service is down or refuses: the rest
    /// would fare no better and keep their order) or when `stop` is requested. `on_each` sees
    /// every attempt.
    struct SendSummary {
        std::size_t delivered = 0;
        std::size_t failed = 0;
        std::size_t waiting = 0;  // left in the folder afterwards
        std::vector<SetAside> set_aside;
    };
    using OnEach = std::function<void(
        const Entry&, const std::expected<orvik_report::Delivery, orvik_report::ReportError>&)>;
    SendSummary send_waiting(const orvik_report::ReportClient& client, std::stop_token stop = {},
                             const OnEach& on_each = {});

  private:
    Listing list_locked();
    std::expected<void, OutboxError> write_entry(const Entry& entry);
    void apply_limits(const std::string& keep_file);
    Timestamp now() const;

    std::filesystem::path folder_;
    Limits limits_;
    Now now_;
    mutable std::mutex mutex_;
    std::set<std::string> in_flight_;  // file names being sent
    std::uint32_t sequence_ = 0;
};

/// The file text of an entry, and back (for tests and tools).
std::string entry_text(const Entry& entry);
std::expected<Entry, std::string> parse_entry(std::string_view text);

}  // namespace orvik_reporting::outbox
