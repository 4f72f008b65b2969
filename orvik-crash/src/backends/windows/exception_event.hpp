#pragma once
// What the unhandled-exception filter makes of what Windows hands it: the exception code's name,
// the time from the system clock's FILETIME, and which exceptions are not crashes (yet). Kept
// apart from the calls so that recorded values test it. Allocation-free: it runs in the crashing
// process.

#include <cstdint>

#include "crash_tail.hpp"

namespace orvik_crash::detail {

/// The name of an exception code ("EXCEPTION_ACCESS_VIOLATION" for 0xC0000005), or "EXCEPTION"
/// for a code without one.
const char* exception_name(std::uint32_t code);

/// The exceptions GCC's C++ runtime raises to find a handler for a throw: one that reaches the
/// filter is not caught, and the runtime goes on to std::terminate() and abort(), which is
/// reported as SIGABRT then.
bool is_language_exception(std::uint32_t code);

/// A FILETIME (100-ns ticks since 1601-01-01 UTC) as the time of a crash; the epoch for times
/// before 1970.
CrashTime crash_time_from_filetime(std::uint64_t ticks);

}  // namespace orvik_crash::detail
