/*
 * Builds the closing part of a crash event's JSON in a FixedText, with its own number formatting.
 * Both tails start with the time and go on to the exception object, and their last brace closes
 * the event object that the prepared prefix left open. Names are copied without JSON escaping, so
 * callers must pass plain identifiers.
 */
#include "crash_tail.hpp"

namespace orvik_crash::detail {

void FixedText::put(const char* text) {
    while (*text != '\0' && size_ < buffer_.size()) buffer_[size_++] = *text++;
}

// Digits are stored lowest first, padded with zeros and copied out backwards: 7 with min_digits 3
// is stored as 7, 0, 0 and put as 007. The do loop gives the value 0 its one digit.
void FixedText::put_number(std::uint64_t value, int min_digits) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 24);
    while (n < min_digits && n < 24) digits[n++] = '0';
    while (n > 0 && size_ < buffer_.size()) buffer_[size_++] = digits[--n];
}

void FixedText::put_hex32(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[11] = "0x";
    // The top four bits come first: for 0xC0000005 the shift by 28 gives C, the last one, by 0,
    // gives 5.
    for (int i = 0; i < 8; ++i) text[2 + i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
    text[10] = '\0';
    put(text);
}

namespace {

void put_time(FixedText& out, CrashTime at) {
    out.put("\"timestamp\":");
    out.put_number(at.seconds);
    out.put(".");
    // Padded because 5 ms must read .005; .5 would be half a second.
    out.put_number(at.millis, 3);
}

}  // namespace

void put_signal_tail(FixedText& out, CrashTime at, int number, const char* name) {
    const auto n = static_cast<std::uint64_t>(number);
    put_time(out, at);
    out.put(",\"exception\":{\"values\":[{\"type\":\"");
    out.put(name);
    out.put("\",\"value\":\"Fatal signal ");
    out.put(name);
    out.put(" (");
    out.put_number(n);
    out.put(
        ")\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,"
        "\"meta\":{\"signal\":{\"number\":");
    out.put_number(n);
    out.put(",\"name\":\"");
    out.put(name);
    out.put("\"}}}}]}}");
}

void put_exception_tail(FixedText& out, CrashTime at, std::uint32_t code, const char* name) {
    put_time(out, at);
    out.put(",\"exception\":{\"values\":[{\"type\":\"");
    out.put(name);
    out.put("\",\"value\":\"Fatal exception ");
    out.put(name);
    out.put(" (");
    out.put_hex32(code);
    out.put(
        ")\",\"mechanism\":{\"type\":\"exceptionfilter\",\"handled\":false,"
        "\"data\":{\"code\":");
    out.put_number(code);
    out.put(",\"name\":\"");
    out.put(name);
    out.put("\"}}}]}}");
}

}  // namespace orvik_crash::detail
