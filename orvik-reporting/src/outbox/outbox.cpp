#include "orvik_reporting/outbox.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orvik_core/file.hpp"
#include "orvik_core/json.hpp"
#include "orvik_logger/logger.hpp"

namespace orvik_reporting::outbox {
namespace {

namespace fs = std::filesystem;
using orvik_core::Json;

constexpr std::string_view kExtension = ".json";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kErrorReportKind = orvik_report::kSysinfoReportType;
// A report with its system profile is some kilobytes; a file far beyond that is no report.
constexpr std::uint64_t kMaxEntryFileBytes = 32 * orvik_core::kMiB;

// Reads "YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z", the form format_report_date writes.
std::expected<Timestamp, std::string> parse_time(std::string_view text) {
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        if (at + digits > text.size()) return std::nullopt;
        int value = 0;
        const auto* first = text.data() + at;
        const auto [end, ec] = std::from_chars(first, first + digits, value);
        if (ec != std::errc{} || end != first + digits) return std::nullopt;
        return value;
    };
    const auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == c; };
    const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
               mi = number(14, 2), s = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || !at(4, '-') || !at(7, '-') || !at(10, 'T') ||
        !at(13, ':') || !at(16, ':'))
        return std::unexpected(fmt::format("'{}' is not a UTC time", text));
    const std::chrono::year_month_day date{std::chrono::year{*y},
                                           std::chrono::month{static_cast<unsigned>(*mo)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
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
        for (; digits < 9; ++digits) nanos *= 10;
    }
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
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

bool is_entry_file(const fs::directory_entry& e) {
    const auto name = e.path().filename().string();
    return e.is_regular_file() && name.ends_with(kExtension);
}

// Written beside the target and renamed over it, so a reader never sees half a file.
std::expected<void, OutboxError> write_atomically(const fs::path& file, const std::string& text) {
    auto temp = file;
    temp += kTempSuffix;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return std::unexpected(OutboxError{fmt::format("cannot write {}", temp.string())});
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(
            OutboxError{fmt::format("cannot rename {} to {}: {}", temp.string(),
                                    file.filename().string(), orvik_core::os_error_text(ec))});
    }
    return {};
}

std::string describe(const Entry& e) {
    return fmt::format("{} ({} report of {}, {} time{})", e.file_name,
                       e.kind == kErrorReportKind ? "error" : "test",
                       orvik_report::format_report_date(e.created), e.repeats,
                       e.repeats == 1 ? "" : "s");
}

}  // namespace

std::string entry_text(const Entry& e) {
    Json j = Json::object();
    j["outbox_entry"] = kFormatVersion;
    j["kind"] = e.kind;
    j["created"] = orvik_report::format_report_date(e.created);
    j["last"] = orvik_report::format_report_date(e.last);
    j["repeats"] = e.repeats;
    j["reason"] = e.reason;
    j["collapse_key"] = e.collapse_key;
    j["body"] = e.body;
    // Texts here come from our own reports and error texts; a byte that is not UTF-8 is
    // replaced rather than costing the report.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<Entry, std::string> parse_entry(std::string_view text) {
    const auto j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected("not JSON");
    if (!j.is_object()) return std::unexpected("not a JSON object");
    const auto version = j.find("outbox_entry");
    if (version == j.end() || !version->is_number_integer())
        return std::unexpected("member outbox_entry is missing; not an outbox file");
    if (*version != kFormatVersion)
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
    for (auto [name, target] : {std::pair{"created", &e.created}, std::pair{"last", &e.last}}) {
        auto value = text_member(name);
        if (!value) return std::unexpected(value.error());
        auto time = parse_time(*value);
        if (!time) return std::unexpected(fmt::format("member {}: {}", name, time.error()));
        *target = *time;
    }
    const auto repeats = j.find("repeats");
    if (repeats == j.end() || !repeats->is_number_unsigned() || *repeats == 0 ||
        *repeats > 0xFFFFFFFFu)
        return std::unexpected("member repeats is missing or not a positive count");
    e.repeats = repeats->get<std::uint32_t>();
    // The body is posted as it is: it must at least be a JSON object, or the service would
    // refuse it every time and it would block the ones behind it.
    const auto body = Json::parse(e.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::unexpected("member body is not a JSON object");
    return e;
}

Outbox::Outbox(std::filesystem::path folder, Limits limits, Now now)
    : folder_(std::move(folder)), limits_(limits), now_(std::move(now)) {}

Timestamp Outbox::now() const {
    if (now_) return now_();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::size_t Outbox::waiting() const {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        if (is_entry_file(*it)) ++count;
    return count;
}

std::expected<void, OutboxError> Outbox::write_entry(const Entry& entry) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        return std::unexpected(
            OutboxError{fmt::format("cannot create the outbox folder {}: {}", folder_.string(),
                                    orvik_core::os_error_text(ec))});
    return write_atomically(folder_ / entry.file_name, entry_text(entry));
}

Listing Outbox::list() {
    std::lock_guard lock(mutex_);
    return list_locked();
}

Listing Outbox::list_locked() {
    Listing listing;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        if (is_entry_file(*it)) files.push_back(it->path());
    for (const auto& file : files) {
        const auto name = file.filename().string();
        auto text = orvik_core::read_whole_file(file, kMaxEntryFileBytes);
        // Gone meanwhile: sent by another process.
        if (!text && text.error().kind == orvik_core::FileError::Kind::NotFound) continue;
        std::expected<Entry, std::string> entry =
            text ? parse_entry(*text) : std::unexpected(orvik_core::to_string(text.error()));
        if (entry) {
            entry->file_name = name;
            entry->size_bytes = text->size();
            listing.entries.push_back(std::move(*entry));
            continue;
        }
        // Kept for whoever looks into it, out of the way of the sending.
        const auto aside = folder_ / kCorruptFolder;
        fs::create_directories(aside, ec);
        fs::rename(file, aside / name, ec);
        if (ec) {
            ORVIK_ERROR(kLogTarget, "Unreadable outbox file {} could not be moved to {}/: {}; {}",
                        name, kCorruptFolder, entry.error(), orvik_core::os_error_text(ec));
        } else {
            ORVIK_ERROR(kLogTarget, "Unreadable outbox file {} moved to {}/: {}", name,
                        kCorruptFolder, entry.error());
        }
        listing.set_aside.push_back({name, entry.error()});
    }
    std::ranges::sort(listing.entries, [](const Entry& a, const Entry& b) {
        return std::tie(a.created, a.file_name) < std::tie(b.created, b.file_name);
    });
    return listing;
}

bool Outbox::repeat(std::string_view kind, std::string_view collapse_key, std::string_view reason) {
    if (collapse_key.empty()) return false;
    std::lock_guard lock(mutex_);
    auto listing = list_locked();
    for (auto& e : listing.entries) {
        if (e.kind != kind || e.collapse_key != collapse_key || in_flight_.contains(e.file_name))
            continue;
        if (e.repeats < 0xFFFFFFFFu) ++e.repeats;
        e.last = now();
        e.reason = std::string(reason);
        if (auto written = write_entry(e); !written) {
            ORVIK_ERROR(kLogTarget, "Failed to count a repeat in the outbox: {}",
                        written.error().text);
            return true;  // the file still stands for the report
        }
        ORVIK_DEBUG(kLogTarget, "Report repeated in the outbox: {} ({} times)", e.file_name,
                    e.repeats);
        return true;
    }
    return false;
}

std::expected<void, OutboxError> Outbox::keep(std::string_view kind, std::string_view collapse_key,
                                              const std::string& body, std::string_view reason) {
    if (repeat(kind, collapse_key, reason)) return {};
    std::lock_guard lock(mutex_);
    Entry e;
    e.kind = std::string(kind);
    e.created = e.last = now();
    e.reason = std::string(reason);
    e.collapse_key = std::string(collapse_key);
    e.body = body;
    // The time first, so names sort oldest first; the sequence and process keep names made in
    // the same instant apart.
    e.file_name = fmt::format("{}-{}-{}{}", file_stamp(e.created), e.kind, ++sequence_, kExtension);
    while (fs::exists(folder_ / e.file_name))
        e.file_name =
            fmt::format("{}-{}-{}{}", file_stamp(e.created), e.kind, ++sequence_, kExtension);
    if (auto written = write_entry(e); !written) return written;
    ORVIK_INFO(kLogTarget, "Report kept in the outbox: {}", e.file_name);
    apply_limits(e.file_name);
    return {};
}

void Outbox::apply_limits(const std::string& keep_file) {
    auto listing = list_locked();
    std::size_t count = listing.entries.size();
    std::uintmax_t bytes = 0;
    for (const auto& e : listing.entries) bytes += e.size_bytes;
    if (count <= limits_.max_files && bytes <= limits_.max_bytes) return;

    // Error reports go first: they say the same thing many times over, while a test report is
    // the only record of a unit's run. Within a kind, the oldest go first.
    std::vector<const Entry*> order;
    for (const auto& e : listing.entries)
        if (e.kind == kErrorReportKind) order.push_back(&e);
    for (const auto& e : listing.entries)
        if (e.kind != kErrorReportKind) order.push_back(&e);
    for (const Entry* e : order) {
        if (count <= limits_.max_files && bytes <= limits_.max_bytes) break;
        if (e->file_name == keep_file || in_flight_.contains(e->file_name)) continue;
        std::error_code ec;
        fs::remove(folder_ / e->file_name, ec);
        if (ec) {
            ORVIK_ERROR(kLogTarget, "Outbox over its limit, but {} could not be dropped: {}",
                        e->file_name, orvik_core::os_error_text(ec));
            continue;
        }
        --count;
        bytes -= e->size_bytes;
        ORVIK_WARN(kLogTarget, "Outbox full (at most {} reports, {} bytes): dropped {}",
                   limits_.max_files, limits_.max_bytes, describe(*e));
    }
}

Outbox::SendSummary Outbox::send_waiting(const orvik_report::ReportClient& client,
                                         std::stop_token stop, const OnEach& on_each) {
    SendSummary summary;
    Listing listing;
    {
        std::lock_guard lock(mutex_);
        listing = list_locked();
        for (const auto& e : listing.entries) in_flight_.insert(e.file_name);
    }
    summary.set_aside = std::move(listing.set_aside);
    if (!listing.entries.empty())
        ORVIK_INFO(kLogTarget, "Sending {} waiting report{} from the outbox",
                   listing.entries.size(), listing.entries.size() == 1 ? "" : "s");
    std::size_t next = 0;
    for (; next < listing.entries.size() && !stop.stop_requested(); ++next) {
        const auto& e = listing.entries[next];
        // The report is posted as it was built; the repeats of a collapsed error report are
        // counted in the log only.
        auto sent = client.send_json(e.body);
        if (on_each) on_each(e, sent);
        std::lock_guard lock(mutex_);
        in_flight_.erase(e.file_name);
        if (!sent) {
            ++summary.failed;
            ORVIK_WARN(kLogTarget, "Outbox report {} not sent: {}", describe(e),
                       orvik_report::debug(sent.error()));
            ++next;
            break;
        }
        std::error_code ec;
        fs::remove(folder_ / e.file_name, ec);
        if (ec)
            ORVIK_ERROR(kLogTarget, "Outbox report {} was delivered but cannot be removed: {}",
                        e.file_name, orvik_core::os_error_text(ec));
        ++summary.delivered;
        ORVIK_INFO(kLogTarget, "Outbox report delivered: {}", describe(e));
    }
    {
        std::lock_guard lock(mutex_);
        for (; next < listing.entries.size(); ++next)
            in_flight_.erase(listing.entries[next].file_name);
    }
    summary.waiting = waiting();
    return summary;
}

}  // namespace orvik_reporting::outbox
