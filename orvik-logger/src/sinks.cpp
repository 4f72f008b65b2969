/*
 * Formats log lines and delivers them to the rotating file and the console stream. Each sink
 * builds the whole line in a buffer and writes it with one call. The file sink counts its bytes
 * and, at the limit, renames the current file and starts a fresh one, taking rotation numbers from
 * the names found in the folder. spdlog's base_sink holds the sink's mutex around sink_it_ and
 * flush_, so the private methods below them take no lock; open() works on a sink that no other
 * thread has yet.
 */
#include "orvik_logger/sinks.hpp"
#include "platform_io.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace orvik_logger {

namespace {

namespace fs = std::filesystem;

std::string_view name_of(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::warn:
            return "WARN";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::debug:
            return "DEBUG";
        default:
            return "TRACE";
    }
}

int colour_of(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return 1;
        case spdlog::level::warn:
            return 208;
        case spdlog::level::info:
            return 2;
        case spdlog::level::debug:
            return 5;
        default:
            return 6;
    }
}

std::tm local_tm(spdlog::log_clock::time_point t) {
    const std::time_t secs = spdlog::log_clock::to_time_t(t);
    return platform::local_time(secs);
}

// The milliseconds within the second, for both layouts.
long long millis_of(spdlog::log_clock::time_point t) {
    // Cuts to whole milliseconds and keeps the part below a second: 12.345678 s becomes 12345,
    // then 345.
    return (std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000)
        .count();
}

// "] file:line: message\n" shared by both layouts.
void append_location_and_message(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& out) {
    const char* file = msg.source.filename;
    // write() passes an empty name when it was given a null file, so both cases are treated alike.
    const std::string_view file_text =
        (file != nullptr && *file != '\0') ? std::string_view(file) : std::string_view("<unnamed>");
    const int line = msg.source.line > 0 ? msg.source.line : 0;
    fmt::format_to(std::back_inserter(out), "] {}:{}: {}\n", file_text, line,
                   std::string_view(msg.payload.data(), msg.payload.size()));
}

// Whether the last byte of a file opened for appending and reading is a newline. Leaves the
// position at the end, ready for the next write.
bool ends_with_newline(std::FILE* file) {
    // Seeking back one byte fails on an empty file, which then counts as having no newline; open()
    // asks only when the size is above 0.
    const bool newline = std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) == '\n';
    // Also required by the C standard between reading from a stream and writing to it.
    std::fseek(file, 0, SEEK_END);
    return newline;
}

}  // namespace

void format_file_line(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& out) {
    const std::tm tm = local_tm(msg.time);
    // The level's bracket stays open; the shared tail closes it. tm_year counts from 1900 and
    // tm_mon from 0, so 125 and 0 print as 2025-01.
    fmt::format_to(std::back_inserter(out), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}.{:03}][{}][{}",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   millis_of(msg.time),
                   std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                   name_of(msg.level));
    append_location_and_message(msg, out);
}

void format_console_line(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& out,
                         Colour colour) {
    const std::tm tm = local_tm(msg.time);
    fmt::format_to(std::back_inserter(out), "[{:02}:{:02}:{:02}.{:03}][{}][", tm.tm_hour, tm.tm_min,
                   tm.tm_sec, millis_of(msg.time),
                   std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    if (colour == Colour::On) {
        fmt::format_to(std::back_inserter(out), "\x1b[38;5;{}m{}\x1b[0m", colour_of(msg.level),
                       name_of(msg.level));
    } else {
        fmt::format_to(std::back_inserter(out), "{}", name_of(msg.level));
    }
    append_location_and_message(msg, out);
}

std::vector<unsigned> rotated_numbers(const fs::path& folder, std::string_view app_name) {
    const std::string prefix = std::string(app_name) + "_r";
    constexpr std::string_view suffix = ".log";
    std::vector<unsigned> numbers;
    std::error_code ec;
    // With the error code nothing is thrown: a folder that cannot be read ends the loop with the
    // numbers found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test keeps the subtraction below from wrapping. For app "nyra",
        // "nyra_r00012.log" has 15 characters, less 6 and 4 leaves "00012"; "nyra_rCURRENT.log"
        // leaves "CURRENT", which is not digits and is skipped.
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string_view digits = std::string_view(name).substr(
            prefix.size(), name.size() - prefix.size() - suffix.size());
        // Five digits with leading zeros; more only once the count passes 99999.
        if (digits.size() < 5 || digits.size() > 9 ||
            !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // At most nine digits get here, so the value stays within a 32-bit unsigned.
        unsigned n = 0;
        for (const char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
        numbers.push_back(n);
    }
    // Directory order is unspecified; callers rely on the last number being the highest and the
    // first the oldest.
    std::ranges::sort(numbers);
    return numbers;
}

RotatingFileSink::RotatingFileSink(fs::path folder, std::string app_name, std::uintmax_t max_bytes,
                                   unsigned keep)
    : folder_(std::move(folder)),
      app_name_(std::move(app_name)),
      current_(folder_ / current_file_name(app_name_)),
      max_bytes_(max_bytes),
      keep_(keep) {}

std::expected<std::shared_ptr<RotatingFileSink>, LoggerError> RotatingFileSink::open(
    const fs::path& folder, std::string app_name, std::uintmax_t max_bytes, unsigned keep) {
    // std::make_shared cannot reach the private constructor.
    std::shared_ptr<RotatingFileSink> sink(
        new RotatingFileSink(folder, std::move(app_name), max_bytes, keep));
    // Appending, and reading back the last byte: an earlier run killed in the middle of a line
    // left it without its newline, and this start's first line would run into it.
    sink->file_ = platform::open_file(sink->current_, "a+b");
    if (sink->file_ == nullptr) return std::unexpected(LoggerError::FileError);
    std::error_code ec;
    const auto size = fs::file_size(sink->current_, ec);
    // An unknown size counts as 0, which also skips the newline repair.
    sink->size_ = ec ? 0 : size;
    if (sink->size_ > 0 && !ends_with_newline(sink->file_) && std::fputc('\n', sink->file_) != EOF)
        ++sink->size_;
    const auto numbers = rotated_numbers(folder, sink->app_name_);
    // With rotations 3 and 4 in the folder the next is 5, so a rename does not land on a listed
    // file.
    sink->next_number_ = numbers.empty() ? 0 : numbers.back() + 1;
    // A current file left at or above the limit by an earlier run is rotated away first.
    if (sink->size_ >= sink->max_bytes_) sink->rotate();
    // rotate() leaves no file when reopening fails.
    if (sink->file_ == nullptr) return std::unexpected(LoggerError::FileError);
    return sink;
}

RotatingFileSink::~RotatingFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (file_ == nullptr) return;
    spdlog::memory_buf_t line;
    format_file_line(msg, line);
    // Counts the bytes really accepted. A failure is reported once in the sink's life and straight
    // to standard error, because logging it would come back to this sink while its mutex is held.
    const std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    size_ += written;
    if (written != line.size() && !reported_failure_) {
        reported_failure_ = true;
        fmt::print(stderr, "Failed to write to log file {}\n", current_.string());
    }
    // Checked after the write, so a line is not split between files: at a limit of 100, a 30-byte
    // line on top of 90 makes 120 and then rotates.
    if (size_ >= max_bytes_) rotate();
}

void RotatingFileSink::flush_() {
    if (file_ != nullptr) std::fflush(file_);
}

void RotatingFileSink::rotate() {
    // Closed before the rename because Windows refuses to rename a file held open this way.
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    fs::rename(current_, folder_ / rotated_file_name(app_name_, next_number_), ec);
    if (!ec) {
        // Advances only after a successful rename, so a failed attempt tries the same number
        // again.
        ++next_number_;
        delete_old_rotations();
        file_ = platform::open_file(current_, "wb");
        size_ = 0;
    } else {
        // The file stays current; count afresh so the next attempt comes after another
        // limit's worth of lines instead of on every line.
        file_ = platform::open_file(current_, "ab");
        size_ = 0;
    }
    if (file_ == nullptr && !reported_failure_) {
        reported_failure_ = true;
        fmt::print(stderr, "Failed to reopen log file {} after rotation\n", current_.string());
    }
}

void RotatingFileSink::delete_old_rotations() {
    const auto numbers = rotated_numbers(folder_, app_name_);
    // Returning here also keeps the unsigned subtraction from wrapping.
    if (numbers.size() <= keep_) return;
    const std::size_t excess = numbers.size() - keep_;
    // Ascending order puts the oldest first: keeping 2 of 3, 4, 5 removes 3. A file that cannot be
    // removed is tried again at the next rotation, which lists the folder afresh.
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code ec;
        fs::remove(folder_ / rotated_file_name(app_name_, numbers[i]), ec);
    }
}

void ConsoleSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    format_console_line(msg, line, colour_);
    // The sink only borrows the stream and does not close it.
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void ConsoleSink::flush_() {
    std::fflush(out_);
}

}  // namespace orvik_logger
