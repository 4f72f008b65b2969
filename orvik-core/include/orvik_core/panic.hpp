#pragma once
// Panics are programming errors: they are reported through the installed hook (the crash
// reporter) and unwind the thread they happen on as an orvik_core::Panic exception, which the
// top level of that thread catches.

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace orvik_core {

class Panic : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Called with the message and where the panic happened, before unwinding starts.
using PanicHook =
    std::function<void(const std::string& message, const std::source_location& where)>;

/// Replaces the process-wide panic hook (no chaining). Thread-safe.
void set_panic_hook(PanicHook hook);

/// Reports `message` through the hook, writes it to stderr and throws Panic.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

}  // namespace orvik_core
