/*
 * Holds the process-wide DDC tracer: a mutex guards the shared pointer to it, and an atomic flag
 * lets channels skip tracing cheaply while none is set.
 */
#include "orvik_monitor/ddc_trace.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "ddc_trace_internal.hpp"

namespace orvik_monitor {
namespace {

std::mutex tracer_mutex;
std::shared_ptr<const DdcTracer> current_tracer;

}  // namespace

namespace detail {

std::atomic<bool> ddc_trace_on{false};

void trace_ddc(const DdcTraceEvent& event) {
    std::shared_ptr<const DdcTracer> tracer;
    {
        std::lock_guard lock(tracer_mutex);
        // The copy keeps the tracer alive if it is replaced meanwhile, and calling it outside the
        // lock lets it call set_ddc_tracer without deadlock.
        tracer = current_tracer;
    }
    if (tracer && *tracer) (*tracer)(event);
}

}  // namespace detail

void set_ddc_tracer(DdcTracer tracer) {
    std::lock_guard lock(tracer_mutex);
    const bool on = static_cast<bool>(tracer);
    current_tracer = on ? std::make_shared<const DdcTracer>(std::move(tracer)) : nullptr;
    // Relaxed order is enough because the flag is only a hint; the tracer itself is read under the
    // mutex.
    detail::ddc_trace_on.store(on, std::memory_order_relaxed);
}

}  // namespace orvik_monitor
