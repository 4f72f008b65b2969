/*
 * Wraps another profile and reuses its last machine record while a signature of the attached
 * monitors stays equal and the record is younger than a maximum age. The signature is a callable
 * that runs on every machine request, before the kept record is considered. Operating system facts
 * bypass the cache.
 */
#include "orvik_sysinfo/cached_profile.hpp"

#include <utility>

#include <fmt/format.h>
#include <orvik_monitor/display_enumerator.hpp>

namespace orvik_sysinfo {

DisplaySignature display_signature(std::shared_ptr<orvik_monitor::DisplayBackend> display,
                                   orvik_core::Clock& clock) {
    // The callable shares ownership of the backend but only refers to the clock, which must
    // outlive it. Without a backend the signature is empty yet valid, so caching still works; a
    // failed enumeration gives nullopt, which rules it out.
    return [display = std::move(display), &clock]() -> std::optional<std::string> {
        if (!display) return std::string();
        const auto monitors = orvik_monitor::enum_monitors(display, clock);
        if (!monitors) return std::nullopt;
        std::string signature;
        for (const auto& m : *monitors) {
            // The desktop rectangle carries the current resolution; with the EDID (name,
            // identity, image size) it fixes everything a monitor's record holds but the probe.
            const auto rect = m.desktop_rect();
            signature += fmt::format("{}|{}|{},{},{},{}|", m.device_name(), m.adapter_name(),
                                     rect.left, rect.top, rect.right, rect.bottom);
            for (const auto byte : m.edid()) signature += fmt::format("{:02x}", byte);
            signature += '\n';
        }
        return signature;
    };
}

CachedSystemProfile::CachedSystemProfile(std::unique_ptr<SystemProfile> inner,
                                         DisplaySignature signature, orvik_core::Clock& clock,
                                         orvik_core::Duration max_age)
    : inner_(std::move(inner)),
      signature_(std::move(signature)),
      clock_(clock),
      max_age_(max_age) {}

OsInfo CachedSystemProfile::collect_os_info() {
    return inner_->collect_os_info();
}

std::expected<MachineInfo, SysinfoError> CachedSystemProfile::collect_machine_info() {
    // Held during the collection too, so concurrent callers wait and can then reuse the fresh
    // record.
    const std::lock_guard lock(mutex_);
    const auto signature = signature_();
    const auto now = clock_.now();
    if (kept_ && signature && *signature == kept_->signature &&
        now - kept_->collected_at < max_age_)
        return kept_->machine;
    auto machine = inner_->collect_machine_info();
    // Signature and time both predate the collection, so a monitor changed meanwhile mismatches
    // next time. A failure is not kept.
    if (machine && signature)
        kept_ = Kept{*machine, *signature, now};
    else
        kept_.reset();
    return machine;
}

}  // namespace orvik_sysinfo
