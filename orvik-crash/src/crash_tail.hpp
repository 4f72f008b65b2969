#pragma once
// The end of a crash event, written by a crash handler in the crashing process: into a fixed
// buffer, without allocating, without locale or any call that may take a lock. The start of the
// event is prepared beforehand (signal_event_prefix in event.hpp); the tail closes it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvik_crash::detail {

/// Text in a fixed buffer; what does not fit is dropped.
class FixedText {
  public:
    void put(const char* text);
    void put_number(std::uint64_t value, int min_digits = 1);
    /// "0x" and eight upper-case hexadecimal digits.
    void put_hex32(std::uint32_t value);
    const char* data() const { return buffer_.data(); }
    std::size_t size() const { return size_; }

  private:
    std::array<char, 512> buffer_{};
    std::size_t size_ = 0;
};

/// When the crash happened, as the handler read the clock.
struct CrashTime {
    std::uint64_t seconds = 0;  // since 1970-01-01 UTC
    unsigned millis = 0;
};

/// Appends "\"timestamp\":<seconds>.<millis>,\"exception\":{...}}" for fatal signal `number`
/// named `name` ("SIGSEGV"): type `name`, value "Fatal signal SIGSEGV (11)", mechanism
/// "signalhandler" with the signal's number and name.
void put_signal_tail(FixedText& out, CrashTime at, int number, const char* name);

/// The same for an unhandled exception with code `code` named `name`
/// ("EXCEPTION_ACCESS_VIOLATION"): type `name`, value "Fatal exception
/// EXCEPTION_ACCESS_VIOLATION (0xC0000005)", mechanism "exceptionfilter" with the code.
void put_exception_tail(FixedText& out, CrashTime at, std::uint32_t code, const char* name);

}  // namespace orvik_crash::detail
