/*
 * Keeps reports that wait to be sent as one JSON file each in a folder. keep writes a file, or
 * counts a repeat in a waiting one; send_kept and send_waiting read entries and hand them to
 * attempt, which removes the file, sets it apart or leaves it waiting. The files are the truth,
 * and index_ is a cache that refresh_index_locked brings in line with the folder. mutex_ guards
 * index_ and in_flight_ between threads and is released while a report is posted, whereas the
 * folder lock keeps senders in other processes away.
 */
#include "orvik_reporting/outbox.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "orvik_core/file.hpp"
#include "orvik_core/hex.hpp"
#include "orvik_core/json.hpp"
#include "orvik_logger/logger.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox {
namespace {

namespace fs = std::filesystem;
using orvik_core::Json;

// is_entry_file goes by this ending, so files with other endings in the folder are not taken for
// reports.
constexpr std::string_view kExtension = ".json";
constexpr std::string_view kTempSuffix = ".tmp";
// A temporary file this old belongs to a write that was cut short (a write takes milliseconds).
constexpr auto kStaleTemporary = std::chrono::minutes{1};
// How often a waiting sender tries the lock again.
constexpr auto kLockRetry = std::chrono::milliseconds{50};
// Limits and drop counts treat every kind other than this one as a test report.
constexpr std::string_view kErrorReportKind = orvik_report::kSysinfoReportType;
// A report with its system profile is some kilobytes; a file far beyond that is no report.
constexpr std::uint64_t kMaxEntryFileBytes = 32 * orvik_core::kMiB;
// The count of dropped reports: a few numbers.
constexpr std::uint64_t kMaxDroppedFileBytes = 4096;

// Reads "YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z", the form format_report_date writes.
std::expected<Timestamp, std::string> parse_time(std::string_view text) {
    // Reads a number that must fill exactly the given columns. Input such as "1:" fails, because
    // from_chars stops before the last column.
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        if (at + digits > text.size()) return std::nullopt;
        int value = 0;
        const auto* first = text.data() + at;
        const auto [end, ec] = std::from_chars(first, first + digits, value);
        if (ec != std::errc{} || end != first + digits) return std::nullopt;
        return value;
    };
    const auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == c; };
    // The columns are fixed: in "2026-12-15T11:45:12Z" the month starts at 5, the hour at 11 and
    // the second at 17. Position 19 is where the fraction or the Z begins.
    const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
               mi = number(14, 2), s = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || !at(4, '-') || !at(7, '-') || !at(10, 'T') ||
        !at(13, ':') || !at(16, ':'))
        return std::unexpected(fmt::format("'{}' is not a UTC time", text));
    const std::chrono::year_month_day date{std::chrono::year{*y},
                                           std::chrono::month{static_cast<unsigned>(*mo)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
    // ok() refuses days the calendar does not have, such as 02-30. A leap second written as 60 is
    // refused too.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59)
        return std::unexpected(fmt::format("'{}' is not a UTC time", text));
    std::size_t i = 19;
    std::int64_t nanos = 0;
    if (at(i, '.')) {
        std::size_t digits = 0;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            if (digits == 9) return std::unexpected(fmt::format("'{}' is not a UTC time", text));
            nanos = nanos * 10 + (text[i] - '0');
        }
        if (digits == 0) return std::unexpected(fmt::format("'{}' is not a UTC time", text));
        // Scales a short fraction to nanoseconds: ".5" has read 5 from one digit, and eight more
        // steps make it 500,000,000.
        for (; digits < 9; ++digits) nanos *= 10;
    }
    // The Z must be the last character, so both trailing text and a missing Z end here. The length
    // is compared first, which keeps text[i] from being read at the end of the text.
    if (i + 1 != text.size() || text[i] != 'Z')
        return std::unexpected(fmt::format("'{}' is not a UTC time", text));
    using namespace std::chrono;
    return Timestamp{sys_days{date}} + hours{*h} + minutes{*mi} + seconds{*s} + nanoseconds{nanos};
}

// "20261215T114512.123456789Z": sorts like the time it names.
std::string file_stamp(Timestamp t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{floor<nanoseconds>(t - day)};
    // All nine digits of the fraction are written, unlike in format_report_date, because names
    // compare character by character and need fixed widths. The colons are left out, as Windows
    // does not allow them in file names.
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

bool is_entry_file(const fs::directory_entry& e) {
    const auto name = e.path().filename().string();
    return e.is_regular_file() && name.ends_with(kExtension);
}

std::string describe(const Entry& e) {
    return fmt::format("{} ({} report of {}, {} time{})", e.file_name,
                       e.kind == kErrorReportKind ? "error" : "test",
                       orvik_report::format_report_date(e.created), e.repeats,
                       e.repeats == 1 ? "" : "s");
}

}  // namespace

std::string new_report_id() {
    std::random_device source;
    std::array<std::uint8_t, 16> b{};
    // Each word of the random device fills four bytes, lowest first, through shifts of 0, 8, 16
    // and 24 bits; four words make the 16 bytes.
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const auto word = source();
        for (std::size_t j = 0; j < 4; ++j)
            b[i + j] = static_cast<std::uint8_t>((word >> (8 * j)) & 0xFFu);
    }
    return orvik_core::uuid_v4_text(b);
}

namespace {

// Looks at one folder without going into its subfolders, so refused and corrupt files are not
// listed with the waiting ones. The order is not defined. A missing or unreadable folder gives an
// empty list, which callers cannot tell from an empty outbox.
std::vector<fs::path> entry_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_entry_file(*it)) files.push_back(it->path());
    return files;
}

// Temporary files of writes that were cut short (a kill, a power cut) in `folder`.
void remove_stale_temporaries(const fs::path& folder) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!name.ends_with(kTempSuffix) || !it->is_regular_file(ec)) continue;
        const auto written = it->last_write_time(ec);
        // A younger file may belong to a write that another process has under way. One whose time
        // cannot be read stays as well; increment then sets ec anew, so a single failing file does
        // not end the loop.
        if (ec || now - written < kStaleTemporary) continue;
        if (fs::remove(it->path(), ec))
            ORVIK_INFO(kLogTarget, "Removed {}, left by an interrupted write", name);
    }
}

}  // namespace

// Writes the current format whatever format the entry was read in. An entry of format 1 has been
// given its file name as id by read_entry, and a rewrite makes that id permanent.
std::string entry_text(const Entry& e) {
    Json j = Json::object();
    j["outbox_entry"] = kFormatVersion;
    j["id"] = e.id;
    j["kind"] = e.kind;
    j["created"] = orvik_report::format_report_date(e.created);
    j["last"] = orvik_report::format_report_date(e.last);
    j["repeats"] = e.repeats;
    j["reason"] = e.reason;
    j["collapse_key"] = e.collapse_key;
    j["body"] = e.body;
    // A status of 0 means the entry was not refused. Both members are then left out, and
    // parse_entry asks for the answer only where it finds the status.
    if (e.refused_status != 0) {
        j["refused_status"] = e.refused_status;
        j["refused_answer"] = e.refused_answer;
    }
    // Texts here come from our own reports and error texts; a byte that is not UTF-8 is
    // replaced rather than costing the report.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Checks the members one after the other and returns the first fault as text, which ends up in the
// log and in SetAside. file_name and size_bytes are not part of the text; read_entry fills them
// in.
std::expected<Entry, std::string> parse_entry(std::string_view text) {
    const auto j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected("not JSON");
    if (!j.is_object()) return std::unexpected("not a JSON object");
    const auto version = j.find("outbox_entry");
    if (version == j.end() || !version->is_number_integer())
        return std::unexpected("member outbox_entry is missing; not an outbox file");
    if (*version != 1 && *version != kFormatVersion)
        return std::unexpected(fmt::format("format {} is not known", version->dump()));
    const auto text_member = [&](const char* name) -> std::expected<std::string, std::string> {
        const auto it = j.find(name);
        if (it == j.end() || !it->is_string())
            return std::unexpected(fmt::format("member {} is missing or not a string", name));
        return it->get<std::string>();
    };
    Entry e;
    for (auto [name, target] :
         {std::pair{"kind", &e.kind}, std::pair{"reason", &e.reason},
          std::pair{"collapse_key", &e.collapse_key}, std::pair{"body", &e.body}}) {
        auto value = text_member(name);
        if (!value) return std::unexpected(value.error());
        *target = std::move(*value);
    }
    if (*version == kFormatVersion) {
        auto id = text_member("id");
        if (!id) return std::unexpected(id.error());
        if (id->empty()) return std::unexpected("member id is empty");
        e.id = std::move(*id);
    }
    for (auto [name, target] : {std::pair{"created", &e.created}, std::pair{"last", &e.last}}) {
        auto value = text_member(name);
        if (!value) return std::unexpected(value.error());
        auto time = parse_time(*value);
        if (!time) return std::unexpected(fmt::format("member {}: {}", name, time.error()));
        *target = *time;
    }
    const auto repeats = j.find("repeats");
    // The parser marks neither a negative number nor 1.0 as unsigned, so both are refused. The
    // upper bound protects the narrowing below: 4,294,967,296 would become 0.
    if (repeats == j.end() || !repeats->is_number_unsigned() || *repeats == 0 ||
        *repeats > 0xFFFFFFFFu)
        return std::unexpected("member repeats is missing or not a positive count");
    e.repeats = repeats->get<std::uint32_t>();
    if (const auto status = j.find("refused_status"); status != j.end()) {
        if (!status->is_number_integer() || *status < 100 || *status > 999)
            return std::unexpected("member refused_status is not an HTTP status");
        e.refused_status = status->get<long>();
        auto answer = text_member("refused_answer");
        if (!answer) return std::unexpected(answer.error());
        e.refused_answer = std::move(*answer);
    }
    // The body is posted as it is: it must at least be a JSON object, or the service would
    // refuse it every time.
    const auto body = Json::parse(e.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::unexpected("member body is not a JSON object");
    return e;
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(other.handle_) {
    // -1 marks a lock that holds nothing. Without it both destructors would unlock and close the
    // same handle.
    other.handle_ = -1;
}

FolderLock::~FolderLock() {
    if (handle_ != -1) platform::unlock_file(handle_);
}

// Tries at least once, even with a wait of zero, and tests the deadline only after a failed try.
// With a wait of 120 ms the tries come at about 0, 50, 100 and 150 ms, so the wait can overrun by
// one pause. Callers compare the error with kBusy to tell a held lock from a real failure, so that
// text must be passed on unchanged.
std::expected<FolderLock, std::string> try_lock_folder(const std::filesystem::path& folder,
                                                       std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto handle = platform::try_lock_file(folder / kLockFile);
        if (handle) return FolderLock(*handle);
        if (handle.error() != std::errc::resource_unavailable_try_again)
            return std::unexpected(fmt::format("cannot lock {}: {}", (folder / kLockFile).string(),
                                               orvik_core::os_error_text(handle.error())));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::string(kBusy));
        std::this_thread::sleep_for(kLockRetry);
    }
}

Outbox::Outbox(std::filesystem::path folder, Limits limits, Now now, NewId new_id)
    : folder_(std::move(folder)),
      limits_(limits),
      now_(std::move(now)),
      new_id_(std::move(new_id)) {
    // A folder that does not exist yet is no problem here: the sweep finds nothing, and
    // write_entry creates the folder with the first report.
    remove_stale_temporaries(folder_);
    remove_stale_temporaries(folder_ / kRefusedFolder);
}

Timestamp Outbox::now() const {
    if (now_) return now_();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A refusal is a 4xx status that another try would not change, such as 400. 408 (request timeout)
// and 429 (too many requests) may pass, and a 5xx is the service's own trouble, so those reports
// keep waiting. A missing function key is of another kind and is no refusal either.
bool Outbox::is_refusal(const orvik_report::ReportError& error) {
    return error.kind == orvik_report::ReportError::Kind::ServerError && error.status >= 400 &&
           error.status < 500 && error.status != 408 && error.status != 429;
}

std::size_t Outbox::waiting() const {
    return entry_files(folder_).size();
}

// The error text carries two meanings: an empty one says the file is gone, which callers pass
// over, and a filled one says why the file cannot be used. A new error must therefore never have
// an empty text.
std::expected<Entry, std::string> Outbox::read_entry(const fs::path& file) const {
    auto text = orvik_core::read_whole_file(file, kMaxEntryFileBytes);
    if (!text) {
        if (text.error().kind == orvik_core::FileError::Kind::NotFound) return std::unexpected("");
        return std::unexpected(orvik_core::to_string(text.error()));
    }
    auto entry = parse_entry(*text);
    if (!entry) return entry;
    entry->file_name = file.filename().string();
    entry->size_bytes = text->size();
    // A file of the first format: its name is unique and stays the same on every attempt.
    if (entry->id.empty()) entry->id = entry->file_name;
    return entry;
}

// Serves new entries and rewrites alike, because the entry's own file_name decides the target.
// keep must therefore pick a free name before it calls this.
std::expected<void, OutboxError> Outbox::write_entry(const Entry& entry) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        return std::unexpected(
            OutboxError{fmt::format("cannot create the outbox folder {}: {}", folder_.string(),
                                    orvik_core::os_error_text(ec))});
    auto written = platform::write_private_file(folder_ / entry.file_name, entry_text(entry));
    if (!written) return std::unexpected(OutboxError{std::move(written.error())});
    return {};
}

// Forgets names whose files are gone, then reads the files not yet indexed; a name already in
// index_ is not read again. The caller must hold mutex_. Files that cannot be used are moved aside
// and returned, so that the caller can tell of them.
std::vector<SetAside> Outbox::refresh_index_locked() {
    std::vector<SetAside> set_aside;
    const auto files = entry_files(folder_);
    std::set<std::string> present;
    for (const auto& file : files) present.insert(file.filename().string());
    std::erase_if(index_, [&](const auto& item) { return !present.contains(item.first); });
    for (const auto& file : files) {
        const auto name = file.filename().string();
        if (index_.contains(name)) continue;
        auto entry = read_entry(file);
        if (entry) {
            index_[name] = {entry->kind, entry->collapse_key, entry->created, entry->size_bytes};
            continue;
        }
        if (entry.error().empty()) continue;  // gone meanwhile: sent by another process
        // Kept for whoever looks into it, out of the way of the sending.
        std::error_code ec;
        const auto aside = folder_ / kCorruptFolder;
        fs::create_directories(aside, ec);
        // The move is tried only once the folder is there, so ec afterwards stands for a failure
        // of either step.
        if (!ec) fs::rename(file, aside / name, ec);
        if (ec) {
            ORVIK_ERROR(kLogTarget, "Unreadable outbox file {} could not be moved to {}/: {}; {}",
                        name, kCorruptFolder, entry.error(), orvik_core::os_error_text(ec));
        } else {
            ORVIK_ERROR(kLogTarget, "Unreadable outbox file {} moved to {}/: {}", name,
                        kCorruptFolder, entry.error());
        }
        // The last value tells whether the file was moved. One left in place is not indexed, so
        // the next refresh reads it and reports it again.
        set_aside.push_back({name, entry.error(), !ec});
    }
    return set_aside;
}

Listing Outbox::list() {
    std::lock_guard lock(mutex_);
    Listing listing;
    listing.set_aside = refresh_index_locked();
    for (const auto& [name, indexed] : index_) {
        // The index holds only what matching, sorting and limits need, so the full entry is read
        // again. One that vanished since the refresh is left out.
        auto entry = read_entry(folder_ / name);
        if (entry) listing.entries.push_back(std::move(*entry));
    }
    for (const auto& file : entry_files(folder_ / kRefusedFolder)) {
        auto entry = read_entry(file);
        if (entry) {
            listing.refused.push_back(std::move(*entry));
        } else if (!entry.error().empty()) {
            // Refused files that cannot be read are reported but stay where they are, hence the
            // false.
            listing.set_aside.push_back(
                {std::string(kRefusedFolder) + "/" + file.filename().string(), entry.error(),
                 false});
        }
    }
    const auto oldest_first = [](const Entry& a, const Entry& b) {
        // The file name decides between equal times, so the order is the same on every call.
        return std::tie(a.created, a.file_name) < std::tie(b.created, b.file_name);
    };
    std::ranges::sort(listing.entries, oldest_first);
    std::ranges::sort(listing.refused, oldest_first);
    listing.dropped = dropped();
    return listing;
}

// Takes no lock, because list and count_drop call it with mutex_ already held. A file that is
// missing or cannot be read gives zero counts, not an error.
Dropped Outbox::dropped() const {
    Dropped d;
    const auto text = orvik_core::read_whole_file(folder_ / kDroppedFile, kMaxDroppedFileBytes);
    if (!text) return d;
    const auto j = Json::parse(*text, nullptr, false);
    // A discarded value is no object either, so text that is not JSON also ends here.
    if (!j.is_object()) return d;
    d.test_reports = j.value("test_reports", std::uint64_t{0});
    d.error_reports = j.value("error_reports", std::uint64_t{0});
    if (const auto last = j.find("last"); last != j.end() && last->is_string())
        if (auto t = parse_time(last->get<std::string>())) d.last = *t;
    return d;
}

void Outbox::forget_dropped() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // Removing the file is the reset, since dropped reads a missing file as zero counts.
    fs::remove(folder_ / kDroppedFile, ec);
}

// Reads the counts from disk, adds one and writes them back, so the totals outlive the process.
// The report is already gone at this point, so a failed write is logged and nothing is undone.
void Outbox::count_drop(const std::string& kind) {
    auto d = dropped();
    ++(kind == kErrorReportKind ? d.error_reports : d.test_reports);
    d.last = now();
    Json j = Json::object();
    j["test_reports"] = d.test_reports;
    j["error_reports"] = d.error_reports;
    j["last"] = orvik_report::format_report_date(*d.last);
    if (auto written = platform::write_private_file(folder_ / kDroppedFile, j.dump() + "\n");
        !written)
        ORVIK_ERROR(kLogTarget, "Failed to count a dropped report: {}", written.error());
}

// Counts a report into a waiting entry of the same kind and collapse key instead of adding a file.
// An empty key never matches, so such reports are always kept singly. Entries in flight are passed
// over: attempt works on its own copy and would remove the file or write over the new count. The
// caller must hold mutex_.
std::optional<Kept> Outbox::repeat_locked(std::string_view kind, std::string_view collapse_key,
                                          std::string_view reason) {
    if (collapse_key.empty()) return std::nullopt;
    (void)refresh_index_locked();
    for (const auto& [name, indexed] : index_) {
        if (indexed.kind != kind || indexed.collapse_key != collapse_key ||
            in_flight_.contains(name))
            continue;
        auto e = read_entry(folder_ / name);
        if (!e) continue;  // gone meanwhile
        // The count stops at 4,294,967,295. Wrapping would give 0, which parse_entry refuses.
        if (e->repeats < 0xFFFFFFFFu) ++e->repeats;
        e->last = now();
        e->reason = std::string(reason);
        if (auto written = write_entry(*e); !written) {
            // The file still stands for the report.
            ORVIK_ERROR(kLogTarget, "Failed to count a repeat in the outbox: {}",
                        written.error().text);
        } else {
            ORVIK_DEBUG(kLogTarget, "Report repeated in the outbox: {} ({} times)", e->file_name,
                        e->repeats);
        }
        return Kept{e->file_name, e->id, true};
    }
    return std::nullopt;
}

bool Outbox::repeat(std::string_view kind, std::string_view collapse_key, std::string_view reason) {
    // The lock is taken here and not in repeat_locked, because keep calls that function with
    // mutex_ already held.
    std::lock_guard lock(mutex_);
    return repeat_locked(kind, collapse_key, reason).has_value();
}

// Tries to count a repeat first, then writes a new file and applies the limits last, so that the
// new report counts towards them. It can then be the one that is dropped, and the caller gets an
// error although the write succeeded.
std::expected<Kept, OutboxError> Outbox::keep(std::string_view kind, std::string_view collapse_key,
                                              const std::string& body, std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (auto repeated = repeat_locked(kind, collapse_key, reason)) return *repeated;
    // What other processes kept or sent meanwhile counts for the limits.
    (void)refresh_index_locked();
    Entry e;
    // The id is made once and stored with the entry. Every attempt posts it as the idempotency
    // key, so the service can recognise a report it has already received.
    e.id = new_id_ ? new_id_() : new_report_id();
    e.kind = std::string(kind);
    e.created = e.last = now();
    e.reason = std::string(reason);
    e.collapse_key = std::string(collapse_key);
    e.body = body;
    // The time first, so names sort oldest first; the sequence keeps names made in the same
    // instant apart.
    const auto name = [&] {
        // For a kind K and the first sequence number this gives
        // "20261215T114512.123456789Z-K-1.json".
        return fmt::format("{}-{}-{}{}", file_stamp(e.created), e.kind, ++sequence_, kExtension);
    };
    e.file_name = name();
    // sequence_ belongs to this object alone, so another process may have used the same name. Each
    // further call of name() raises the number until a name is free.
    std::error_code ec;
    while (fs::exists(folder_ / e.file_name, ec)) e.file_name = name();
    const auto text = entry_text(e);
    if (auto written = write_entry(e); !written) return std::unexpected(written.error());
    // The size comes from the same text that write_entry puts in the file, so the byte limit
    // counts what is on disk.
    index_[e.file_name] = {e.kind, e.collapse_key, e.created, text.size()};
    ORVIK_INFO(kLogTarget, "Report kept in the outbox: {}", e.file_name);
    apply_limits(e.file_name);
    // apply_limits erases what it drops from index_, so a missing name means the new report itself
    // had to go.
    if (!index_.contains(e.file_name))
        return std::unexpected(OutboxError{fmt::format(
            "the outbox {} is full of test reports ({} bytes at most); the report was dropped",
            folder_.string(), limits_.max_bytes)});
    return Kept{e.file_name, e.id, false};
}

// Drops old error reports first, then the new report if it is an error report, and old test
// reports last. With at most 3 error reports and a fourth just kept, the oldest goes, errors falls
// to 3 and the work ends. Reports in flight and a new test report are passed over, so the folder
// can stay over its limit. The caller must hold mutex_.
void Outbox::apply_limits(const std::string& kept_file) {
    std::size_t errors = 0;
    std::uintmax_t bytes = 0;
    for (const auto& [name, indexed] : index_) {
        errors += indexed.kind == kErrorReportKind;
        bytes += indexed.size_bytes;
    }
    const auto over = [&] {
        // Reaching a limit exactly is still within it.
        return errors > limits_.max_error_reports || bytes > limits_.max_bytes;
    };
    if (!over()) return;

    // Oldest first within each kind.
    std::vector<std::pair<std::string, Indexed>> order(index_.begin(), index_.end());
    // order is a copy, so drop can erase from index_ while the loops below walk through order.
    std::ranges::sort(order, [](const auto& a, const auto& b) {
        return std::tie(a.second.created, a.first) < std::tie(b.second.created, b.first);
    });
    // The name and the item are taken by value because one call passes index_[kept_file], which
    // the erase below destroys while the values are still needed. If the file cannot be removed,
    // the totals stay as they are and the loops go on to the next report.
    const auto drop = [&](const std::string name, const Indexed indexed) {
        std::error_code ec;
        fs::remove(folder_ / name, ec);
        if (ec) {
            ORVIK_ERROR(kLogTarget, "Outbox over its limit, but {} could not be dropped: {}", name,
                        orvik_core::os_error_text(ec));
            return;
        }
        index_.erase(name);
        errors -= indexed.kind == kErrorReportKind;
        bytes -= indexed.size_bytes;
        count_drop(indexed.kind);
        Entry e;
        e.file_name = name;
        e.kind = indexed.kind;
        e.created = indexed.created;
        const bool error_report = indexed.kind == kErrorReportKind;
        ORVIK_WARN(kLogTarget,
                   "Outbox full (at most {} error reports, {} bytes): dropped {} ({} report of {})",
                   limits_.max_error_reports, limits_.max_bytes, name,
                   error_report ? "error" : "test",
                   orvik_report::format_report_date(indexed.created));
    };
    // contains comes first because index_[kept_file] would add an empty item for a missing name.
    const bool kept_is_error =
        index_.contains(kept_file) && index_[kept_file].kind == kErrorReportKind;
    // Error reports first: they say the same thing many times over, while a test report is
    // the only record of a unit's run.
    for (const auto& [name, indexed] : order) {
        if (!over()) return;
        if (indexed.kind == kErrorReportKind && name != kept_file && !in_flight_.contains(name))
            drop(name, indexed);
    }
    if (!over()) return;
    // A new error report never pushes out a test report: it goes itself.
    if (kept_is_error) {
        // Reached when dropping the older error reports was not enough, for example because test
        // reports alone fill the bytes.
        drop(kept_file, index_[kept_file]);
        return;
    }
    // Only the bytes can be over now: the oldest test reports make room for the new one.
    for (const auto& [name, indexed] : order) {
        if (bytes <= limits_.max_bytes) return;
        if (name != kept_file && !in_flight_.contains(name)) drop(name, indexed);
    }
}

// Posts one entry and then settles its file by the outcome; the result itself goes out through
// sent. The caller must hold the folder lock and have the name in in_flight_, but must not hold
// mutex_: it is taken here only after the post, so a slow service does not hold up keep or list.
Fate Outbox::attempt(const Entry& e, const orvik_report::ReportClient& client, std::stop_token stop,
                     std::expected<orvik_report::Delivery, orvik_report::ReportError>& sent) {
    // The report is posted as it was built, with its own identifier; the repeats of a
    // collapsed error report are counted in the log only.
    sent = client.send_json(e.body, {.idempotency_key = e.id, .stop = std::move(stop)});
    std::lock_guard lock(mutex_);
    if (sent) {
        std::error_code ec;
        fs::remove(folder_ / e.file_name, ec);
        if (ec)
            ORVIK_ERROR(kLogTarget, "Outbox report {} was delivered but cannot be removed: {}",
                        e.file_name, orvik_core::os_error_text(ec));
        // The item goes even if the file could not be removed. A later refresh then indexes the
        // file again, and the next post carries the same id.
        index_.erase(e.file_name);
        ORVIK_INFO(kLogTarget, "Outbox report delivered: {}", describe(e));
        return Fate::Delivered;
    }
    if (is_refusal(sent.error())) {
        // Sending it again would be refused again and hold up the others: it waits apart, with
        // the service's answer, until someone looks into it.
        Entry refused = e;
        refused.refused_status = sent.error().status;
        refused.refused_answer = sent.error().text;
        refused.reason = orvik_report::debug(sent.error());
        std::error_code ec;
        const auto aside = folder_ / kRefusedFolder;
        fs::create_directories(aside, ec);
        auto written =
            ec ? std::expected<void, std::string>(std::unexpected(orvik_core::os_error_text(ec)))
               : platform::write_private_file(aside / e.file_name, entry_text(refused));
        if (written) {
            // The refused copy is written before the waiting file is removed, so an interruption
            // in between leaves the report twice and not lost.
            fs::remove(folder_ / e.file_name, ec);
            index_.erase(e.file_name);
            ORVIK_ERROR(kLogTarget,
                        "Outbox report {} refused by the service (status {}); moved to {}/",
                        describe(e), sent.error().status, kRefusedFolder);
            return Fate::Refused;
        }
        // There is no return here: a report that cannot be moved stays in the queue and is treated
        // below as waiting.
        ORVIK_ERROR(kLogTarget,
                    "Outbox report {} refused by the service, but it cannot be moved to {}/: {}",
                    describe(e), kRefusedFolder, written.error());
    } else {
        ORVIK_WARN(kLogTarget, "Outbox report {} not sent: {}", describe(e),
                   orvik_report::debug(sent.error()));
    }
    // Why it waits, for whoever lists the outbox.
    Entry waiting = e;
    waiting.reason = orvik_report::debug(sent.error());
    std::error_code ec;
    // write_entry would create a missing file anew. Another process may have dropped the report
    // for its limits during the post, and it must not come back.
    if (fs::exists(folder_ / e.file_name, ec)) {
        if (auto written = write_entry(waiting); written)
            index_[e.file_name].size_bytes = entry_text(waiting).size();
    }
    return Fate::Waiting;
}

// Sends a single kept report. Busy means the folder lock was not obtained and nothing was posted.
// Waiting without a result means the entry was in flight or could not be read; otherwise the fate
// comes with what attempt got back.
Outbox::Attempt Outbox::send_kept(const std::string& file_name,
                                  const orvik_report::ReportClient& client, std::stop_token stop,
                                  std::chrono::milliseconds lock_wait) {
    // held keeps the folder locked until the function returns, across reading, posting and
    // removing. Without that another process could post the same file before it is removed.
    auto held = try_lock_folder(folder_, lock_wait);
    if (!held) {
        if (held.error() != kBusy)
            ORVIK_ERROR(kLogTarget, "Outbox report {} not sent now: {}", file_name, held.error());
        else
            ORVIK_INFO(kLogTarget, "Outbox report {} waits: another sender has the outbox",
                       file_name);
        return {Fate::Busy, std::nullopt};
    }
    std::expected<Entry, std::string> entry = std::unexpected("");
    {
        std::lock_guard lock(mutex_);
        if (in_flight_.contains(file_name)) return {Fate::Waiting, std::nullopt};
        entry = read_entry(folder_ / file_name);
        if (!entry) return {Fate::Waiting, std::nullopt};  // gone: sent meanwhile
        // Marked under the same hold of mutex_ as the read. In a gap between the two,
        // repeat_locked could raise a count that the copy in entry does not have.
        in_flight_.insert(file_name);
    }
    std::expected<orvik_report::Delivery, orvik_report::ReportError> sent =
        std::unexpected(orvik_report::ReportError{});
    const auto fate = attempt(*entry, client, std::move(stop), sent);
    std::lock_guard lock(mutex_);
    in_flight_.erase(file_name);
    return {fate, std::move(sent)};
}

// Tests with a real write, so a full disk or a read-only mount shows up as well. The new id in the
// probe's name keeps two processes apart, and without the .json ending the probe is not taken for
// a report.
std::optional<std::string> Outbox::check_writable() {
    // A delivered report must be removed, or the next round would send it again.
    const auto probe = folder_ / fmt::format(".writable-{}", new_report_id());
    if (auto written = platform::write_private_file(probe, "probe\n"); !written)
        return fmt::format(
            "the outbox folder {} cannot be written ({}): a delivered report could "
            "not be removed and would be sent again",
            folder_.string(), written.error());
    std::error_code ec;
    fs::remove(probe, ec);
    return std::nullopt;
}

// Runs one round: sends the waiting reports oldest first until none is left untried, a stop is
// requested or a report stays waiting after its attempt. The folder lock is held for the whole
// round, so other processes can keep reports meanwhile but not send them.
Outbox::SendSummary Outbox::send_waiting(const orvik_report::ReportClient& client,
                                         std::stop_token stop, const OnEach& on_each,
                                         RoundOptions options) {
    SendSummary summary;
    // Every return goes through here, so an early end reports the counts too. They are read from
    // the folder at that moment and include what other processes kept meanwhile.
    const auto finish = [&] {
        summary.waiting = waiting();
        summary.refused_waiting = entry_files(folder_ / kRefusedFolder).size();
        summary.dropped = dropped();
        return summary;
    };
    std::error_code ec;
    // A missing folder is an empty outbox and no failure, so not_started stays unset.
    if (!fs::exists(folder_, ec)) return finish();
    if (auto why = check_writable()) {
        ORVIK_ERROR(kLogTarget, "Reports not sent: {}", *why);
        summary.not_started = std::move(why);
        return finish();
    }
    auto held = try_lock_folder(folder_, options.lock_wait);
    if (!held) {
        summary.not_started = held.error() == kBusy
                                  ? "busy: another process is sending the reports of this outbox"
                                  : held.error();
        ORVIK_WARN(kLogTarget, "Reports not sent: {}", *summary.not_started);
        return finish();
    }
    if (options.retry_refused) {
        std::lock_guard lock(mutex_);
        for (const auto& file : entry_files(folder_ / kRefusedFolder)) {
            auto entry = read_entry(file);
            if (!entry) continue;
            // A status of 0 makes entry_text leave out both refusal members. The id stays, so the
            // service sees the same report again.
            entry->refused_status = 0;
            entry->refused_answer.clear();
            if (write_entry(*entry)) {
                // Removed only once the waiting copy is written, so a failed write leaves the
                // refused file in its place.
                fs::remove(file, ec);
                ORVIK_INFO(kLogTarget, "Refused report {} queued again", entry->file_name);
            }
        }
    }

    // Names already taken up in this round. The queue is built again after each pass, and without
    // this set a delivered report whose file could not be removed would be posted over and over.
    std::set<std::string> tried;
    bool announced = false;
    // Why the service was found down, when it was.
    std::optional<std::string> outage;
    for (bool down = false; !down && !stop.stop_requested();) {
        // What waits now, including reports kept since the round began.
        std::vector<std::pair<Timestamp, std::string>> queue;
        {
            std::lock_guard lock(mutex_);
            auto set_aside = refresh_index_locked();
            summary.set_aside.insert(summary.set_aside.end(), set_aside.begin(), set_aside.end());
            for (const auto& [name, indexed] : index_)
                if (!tried.contains(name) && !in_flight_.contains(name))
                    queue.emplace_back(indexed.created, name);
        }
        if (queue.empty()) break;
        // Pairs compare by creation time and then by name, the same order that list gives.
        std::ranges::sort(queue);
        if (!announced)
            ORVIK_INFO(kLogTarget, "Sending {} waiting report{} from the outbox", queue.size(),
                       queue.size() == 1 ? "" : "s");
        announced = true;
        for (const auto& [created, name] : queue) {
            if (stop.stop_requested()) break;
            tried.insert(name);
            std::expected<Entry, std::string> entry = std::unexpected("");
            {
                std::lock_guard lock(mutex_);
                if (in_flight_.contains(name)) continue;
                entry = read_entry(folder_ / name);
                if (!entry) continue;  // gone meanwhile
                in_flight_.insert(name);
            }
            std::expected<orvik_report::Delivery, orvik_report::ReportError> sent =
                std::unexpected(orvik_report::ReportError{});
            const auto fate = attempt(*entry, client, stop, sent);
            {
                std::lock_guard lock(mutex_);
                in_flight_.erase(name);
            }
            // mutex_ is free here, so the callback may call list or keep. The folder lock is still
            // held, so a send from within it would find the outbox busy.
            if (on_each) on_each(*entry, sent);
            if (fate == Fate::Delivered) {
                ++summary.delivered;
            } else if (fate == Fate::Refused) {
                ++summary.refused;
            } else {
                // The service is down: the rest would fare no better and keep their order.
                ++summary.failed;
                // A post cut short by a stop says nothing about the service, so its error is not
                // noted on the other reports.
                if (!stop.stop_requested() && !sent) outage = orvik_report::debug(sent.error());
                down = true;
                break;
            }
        }
    }
    if (outage) mark_untried(tried, *outage);
    return finish();
}

void Outbox::mark_untried(const std::set<std::string>& tried, const std::string& reason) {
    // The reports a round did not reach wait for the outage that stopped it; without this they
    // would go on showing the failure of the round that last reached them, however old.
    std::lock_guard lock(mutex_);
    for (auto& [name, indexed] : index_) {
        if (tried.contains(name) || in_flight_.contains(name)) continue;
        auto e = read_entry(folder_ / name);
        // An entry that already shows this reason is left alone, so a long outage does not rewrite
        // every file in each round.
        if (!e || e->reason == reason) continue;
        e->reason = reason;
        if (auto written = write_entry(*e); written) {
            // The new reason changes the file's length, and apply_limits adds up the sizes in the
            // index.
            indexed.size_bytes = entry_text(*e).size();
        } else {
            ORVIK_ERROR(kLogTarget, "Failed to note why {} waits: {}", name, written.error().text);
        }
    }
}

}  // namespace orvik_reporting::outbox
