/*
 * Reports a fatal error to stderr, then to an optional process-wide hook, and then throws `Panic`.
 */
#include "orvik_core/panic.hpp"

#include <cstdio>
#include <mutex>

namespace orvik_core {
namespace {
std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
PanicHook& hook_slot() {
    static PanicHook hook;
    return hook;
}
}  // namespace

void set_panic_hook(PanicHook hook) {
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(hook);
}

void panic(const std::string& message, std::source_location where) {
    PanicHook hook;
    {
        // Only the copy is made under the lock: a hook that itself calls `set_panic_hook` or
        // `panic` would otherwise lock the mutex twice.
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    std::fprintf(stderr, "panicked at %s:%u: %s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), message.c_str());
    if (hook) hook(message, where);
    throw Panic(message);
}

}  // namespace orvik_core
