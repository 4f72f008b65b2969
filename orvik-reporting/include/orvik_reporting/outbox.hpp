#pragma once
// The journal of reports: every report is kept here as a file before its first upload and
// removed only once the report service accepted it (a 2xx answer), so a report survives a
// crash, a kill or a power cut during its upload. Each file describes itself: its own
// identifier (sent with every attempt, so the service can drop a repeat), the report's kind,
// when it was first and last kept, how many identical reports it stands for, why the last
// upload failed, and the JSON body that is posted, byte for byte:
//
//   {"outbox_entry":2,"id":"3f0c9a8e-...","kind":"sysinfo","created":"2026-12-15T11:45:12.5Z",
//    "last":"2026-12-15T11:46:02.5Z","repeats":101,
//    "reason":"ServerError(\"Invalid Response: Couldn't connect to server\")",
//    "collapse_key":"Failed to initiate communication with nyra device: ...",
//    "body":"{\"report_type\":\"sysinfo\",...}"}
//
// Files are written under a name of their own, readable by the user only, and renamed over
// the final name, so a reader never sees half a file; temporary files an interrupted write left
// behind are removed when an Outbox is made. A file that does not read as an entry is moved
// into the "corrupt" sub-folder, logged and listed; it is never sent and never stops anything.
// A report the service refuses (a 4xx answer other than 408 and 429) is moved into the
// "refused" sub-folder with the status and the answer; it no longer holds up the others and is
// sent again only when asked (send_waiting with retry_refused).
//
// The folder is bounded: repeats of the same error report (one every poll period while a unit
// cannot be opened) collapse into one file, and error reports beyond Limits go first, oldest
// first. Test reports are the station's record: they are dropped only when the byte budget is
// exhausted with no error report left, and a new error report never pushes one out. Every drop
// is logged and counted in the "dropped-reports" file of the folder until forget_dropped().
//
// One process sends at a time: a sender holds an advisory lock on the folder ("sending.lock")
// for its round; another sender waits for it a little, then reports itself busy. Within a
// process the same Outbox may be used from several threads (the device worker keeps and sends
// reports while a start-up thread sends the waiting ones). What the folder holds is known from
// an index kept in memory and refreshed from the folder's listing; only new files are read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
/// Sub-folder that reports the service refused are moved into.
inline constexpr const char* kRefusedFolder = "refused";
/// The lock file a sender holds.
inline constexpr const char* kLockFile = "sending.lock";
/// The count of dropped reports.
inline constexpr const char* kDroppedFile = "dropped-reports";
/// Version of the file format, the value of the "outbox_entry" member. Version 1 files (no
/// identifier) are read too; their identifier is their file name.
inline constexpr int kFormatVersion = 2;
/// The reason of an entry whose first upload has not been answered yet.
inline constexpr std::string_view kNotYetSent = "not sent yet";

/// One waiting report.
struct Entry {
    std::string file_name;      // in the folder
    std::string id;             // the report's own identifier, the same on every attempt
    std::string kind;           // the report type: "nyra" (test report) or "sysinfo" (error report)
    Timestamp created{};        // when it was first kept
    Timestamp last{};           // when the last repeat was kept (== created without repeats)
    std::uint32_t repeats = 1;  // how many identical reports this file stands for
    std::string reason;         // why it waits: its last upload's failure, or the outage
                                // that stopped a later round before it
    std::string collapse_key;   // empty: never collapsed with another report
    std::string body;           // the JSON text that is posted
    std::uintmax_t size_bytes = 0;  // of the file
    long refused_status = 0;        // refused entries: the service's status
    std::string refused_answer;     // refused entries: its answer, escaped and capped
};

/// A file that does not read as an entry.
struct SetAside {
    std::string file_name;
    std::string reason;
    bool moved = true;  // false: it could not be moved into kCorruptFolder and stays where it is
};

/// Reports the limits dropped, until forget_dropped().
struct Dropped {
    std::uint64_t test_reports = 0;
    std::uint64_t error_reports = 0;
    std::optional<Timestamp> last;

    friend bool operator==(const Dropped&, const Dropped&) = default;
};

struct Listing {
    std::vector<Entry> entries;  // waiting, oldest first
    std::vector<Entry> refused;  // in kRefusedFolder, oldest first
    std::vector<SetAside> set_aside;
    Dropped dropped;
};

struct Limits {
    /// Error reports beyond this count are dropped, oldest first.
    std::size_t max_error_reports = 200;
    /// All files together; beyond it error reports go first, then the oldest test reports.
    std::uintmax_t max_bytes = 32u * 1024u * 1024u;
};

/// Why a report could not be kept (the folder cannot be made or written).
struct OutboxError {
    std::string text;
};

/// How a round of sending goes (Outbox::send_waiting).
struct RoundOptions {
    bool retry_refused = false;                 // first move the refused entries back to the queue
    std::chrono::milliseconds lock_wait{5000};  // for another sender to finish
};

/// A report kept in the outbox.
struct Kept {
    std::string file_name;
    std::string id;
    bool repeated = false;  // counted as one more repeat of a waiting entry
};

/// What became of one report the outbox sent.
enum class Fate {
    Delivered,  // the service accepted it; removed
    Waiting,    // no answer, a time-out, 408, 429, 5xx or another non-2xx: kept, in its place
    Refused,    // a 4xx other than 408 and 429: moved into kRefusedFolder
    Busy,       // another sender holds the folder: kept, not sent now
};

/// An advisory lock on a folder, held from construction to destruction (see try_lock_folder).
class FolderLock {
  public:
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    ~FolderLock();

  private:
    friend std::expected<FolderLock, std::string> try_lock_folder(const std::filesystem::path&,
                                                                  std::chrono::milliseconds);
    explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

/// Takes the lock file kLockFile of `folder`, waiting at most `wait` while another holder has
/// it. The error says why: "busy" when someone else holds it, otherwise the system's error.
std::expected<FolderLock, std::string> try_lock_folder(const std::filesystem::path& folder,
                                                       std::chrono::milliseconds wait);
/// The text try_lock_folder's error has when another holder has the lock.
inline constexpr std::string_view kBusy = "busy";

class Outbox {
  public:
    using Now = std::function<Timestamp()>;
    using NewId = std::function<std::string()>;
    /// `now` stamps created and last (the system clock when empty); `new_id` makes identifiers
    /// (random version 4 UUIDs when empty). The folder is made on the first keep; temporary
    /// files older than a minute are removed here.
    explicit Outbox(std::filesystem::path folder, Limits limits = {}, Now now = {},
                    NewId new_id = {});

    const std::filesystem::path& folder() const { return folder_; }

    /// Keeps a report. With a non-empty `collapse_key`, a waiting entry of the same kind and key
    /// counts one more repeat instead (its body stays the first report's). Then applies the
    /// limits. Logs "Report kept in the outbox: <file>" (info) or "Report repeated in the
    /// outbox: <file> (<n> times)" (debug).
    std::expected<Kept, OutboxError> keep(std::string_view kind, std::string_view collapse_key,
                                          const std::string& body, std::string_view reason);

    /// Counts one more repeat of a waiting entry of this kind and key without building its
    /// body; false when there is none (the caller then builds the report and keeps it). An
    /// entry being sent at the moment does not count.
    bool repeat(std::string_view kind, std::string_view collapse_key, std::string_view reason);

    /// The waiting and refused entries, oldest first, and the drops. Files that do not read
    /// are moved aside (error level: "Unreadable outbox file <name> moved to corrupt/: <why>")
    /// and listed.
    Listing list();

    /// Number of waiting report files; reads no file.
    std::size_t waiting() const;

    /// The reports the limits dropped since forget_dropped().
    Dropped dropped() const;
    /// Starts counting drops afresh (the operator has seen them).
    void forget_dropped();

    /// Sends the kept entry `file_name` now, holding the folder's lock (waiting for it at most
    /// `lock_wait`). Returns Busy without sending when another sender holds it, Waiting when
    /// the entry is gone meanwhile (another sender took it).
    struct Attempt {
        Fate fate = Fate::Waiting;
        std::optional<std::expected<orvik_report::Delivery, orvik_report::ReportError>> sent;
    };
    Attempt send_kept(const std::string& file_name, const orvik_report::ReportClient& client,
                      std::stop_token stop = {},
                      std::chrono::milliseconds lock_wait = std::chrono::seconds{1});

    /// Sends every waiting entry, oldest first (and entries kept meanwhile), holding the
    /// folder's lock. A refused entry moves aside and the round goes on; a failure that says
    /// the service is down (no answer, a time-out, 408, 429, 5xx, another non-2xx) ends the
    /// round, and the entries it did not reach take that failure as their reason; `stop` ends
    /// the round too (the reasons stay). `on_each` sees every attempt.
    struct SendSummary {
        std::size_t delivered = 0;
        std::size_t failed = 0;           // attempts that found the service down
        std::size_t refused = 0;          // moved into kRefusedFolder by this round
        std::size_t waiting = 0;          // left in the folder afterwards
        std::size_t refused_waiting = 0;  // in kRefusedFolder afterwards
        std::vector<SetAside> set_aside;
        /// Why the round did not start: another sender holds the folder ("busy"), or the
        /// folder cannot be written (a delivered report could not be removed and would be
        /// sent again).
        std::optional<std::string> not_started;
        Dropped dropped;
    };
    using OnEach = std::function<void(
        const Entry&, const std::expected<orvik_report::Delivery, orvik_report::ReportError>&)>;
    SendSummary send_waiting(const orvik_report::ReportClient& client, std::stop_token stop = {},
                             const OnEach& on_each = {}, RoundOptions options = {});

    /// Whether a failed attempt found the service refusing this report (Fate::Refused) rather
    /// than down.
    static bool is_refusal(const orvik_report::ReportError& error);

    struct Indexed {
        std::string kind;
        std::string collapse_key;
        Timestamp created{};
        std::uintmax_t size_bytes = 0;
    };

  private:
    std::vector<SetAside> refresh_index_locked();
    std::optional<Kept> repeat_locked(std::string_view kind, std::string_view collapse_key,
                                      std::string_view reason);
    std::expected<Entry, std::string> read_entry(const std::filesystem::path& file) const;
    std::expected<void, OutboxError> write_entry(const Entry& entry);
    void apply_limits(const std::string& kept_file);
    void count_drop(const std::string& kind);
    /// Gives the waiting entries a round did not try `reason`.
    void mark_untried(const std::set<std::string>& tried, const std::string& reason);
    Fate attempt(const Entry& entry, const orvik_report::ReportClient& client, std::stop_token stop,
                 std::expected<orvik_report::Delivery, orvik_report::ReportError>& sent);
    std::optional<std::string> check_writable();
    Timestamp now() const;

    std::filesystem::path folder_;
    Limits limits_;
    Now now_;
    NewId new_id_;
    mutable std::mutex mutex_;
    std::map<std::string, Indexed> index_;  // waiting entries by file name
    std::set<std::string> in_flight_;       // file names being sent
    std::uint32_t sequence_ = 0;
};

/// A new report identifier: a random version 4 UUID.
std::string new_report_id();

/// The file text of an entry, and back (for tests and tools).
std::string entry_text(const Entry& entry);
std::expected<Entry, std::string> parse_entry(std::string_view text);

}  // namespace orvik_reporting::outbox
