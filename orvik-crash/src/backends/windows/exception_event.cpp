/*
 * Turns the raw facts of a Windows exception into what the crash handlers write: a printable name
 * for the code, whether the code is a C++ throw in flight, and the time as Unix seconds and
 * milliseconds. The two lookups scan constant tables and the time is plain integer arithmetic, so
 * no state is kept and the functions can be called in any order, from any thread. The handlers
 * pass the name and the time on to put_exception_tail.
 */
#include "exception_event.hpp"

#include <windows.h>

#include <array>

namespace orvik_crash::detail {
namespace {

struct ExceptionName {
    std::uint32_t code;
    const char* name;
};

// The names are string literals, so a returned pointer stays valid for the life of the process.
// They go into the event's JSON unescaped: a new entry must hold no quote, backslash or control
// character.
constexpr std::array kExceptionNames{
    ExceptionName{EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
    ExceptionName{EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
    ExceptionName{EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
    ExceptionName{EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    ExceptionName{EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
    ExceptionName{EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    ExceptionName{EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
    ExceptionName{EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    ExceptionName{EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION"},
    ExceptionName{EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW"},
    ExceptionName{EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW"},
    ExceptionName{EXCEPTION_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT"},
    ExceptionName{EXCEPTION_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    ExceptionName{EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK"},
    ExceptionName{EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    ExceptionName{EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    ExceptionName{EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT"},
    ExceptionName{EXCEPTION_SINGLE_STEP, "EXCEPTION_SINGLE_STEP"},
    ExceptionName{EXCEPTION_GUARD_PAGE, "EXCEPTION_GUARD_PAGE"},
    ExceptionName{EXCEPTION_INVALID_HANDLE, "EXCEPTION_INVALID_HANDLE"},
    ExceptionName{EXCEPTION_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    ExceptionName{EXCEPTION_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION"},
    ExceptionName{0xC0000374, "STATUS_HEAP_CORRUPTION"},
    ExceptionName{0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
};

// libgcc's SEH unwinder: a throw, an unwind in progress, a forced unwind ("GCC" in the low
// bytes).
constexpr std::array<std::uint32_t, 3> kLanguageExceptions{0x20474343, 0x21474343, 0x22474343};

// 1970-01-01 as a FILETIME.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerMilli = 10'000;

}  // namespace

const char* exception_name(std::uint32_t code) {
    for (const auto& e : kExceptionNames)
        if (e.code == code) return e.name;
    return "EXCEPTION";
}

// On true the filter writes nothing and leaves g_handling unset, so that on_abort can still claim
// the crash when abort() follows.
bool is_language_exception(std::uint32_t code) {
    for (const auto c : kLanguageExceptions)
        if (c == code) return true;
    return false;
}

CrashTime crash_time_from_filetime(std::uint64_t ticks) {
    // The subtraction below is unsigned: an earlier time would wrap round to a huge value.
    if (ticks < kUnixEpochTicks) return {};
    const std::uint64_t since = ticks - kUnixEpochTicks;
    // For 15,234,567 ticks past the epoch the seconds are 1 and the remainder is 5,234,567 ticks,
    // which makes 523 ms; the rest is cut off, so millis stays within 0 to 999.
    return {since / kTicksPerSecond,
            static_cast<unsigned>((since % kTicksPerSecond) / kTicksPerMilli)};
}

}  // namespace orvik_crash::detail
