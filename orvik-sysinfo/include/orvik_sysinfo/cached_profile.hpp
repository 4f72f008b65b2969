#pragma once
// A system profile that is cheap to ask for again and again. The machine part of a profile
// probes every monitor over DDC/CI (about seven exchanges each, 40-50 ms apiece on a real
// monitor); reports that repeat every poll period would otherwise talk to the monitors several
// times a second. The wrapper keeps the last machine profile and collects a new one only when the
// displays changed or the kept one has grown old.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <orvik_core/clock.hpp>
#include <orvik_monitor/backend.hpp>

#include "orvik_sysinfo/system_profile.hpp"

namespace orvik_sysinfo {

/// What identifies the displays a machine profile describes, read without any DDC/CI exchange.
/// Two equal signatures mean the same monitors in the same modes; none means "cannot tell".
using DisplaySignature = std::function<std::optional<std::string>()>;

/// The signature of the monitors `display` enumerates: per monitor, in output order, its output
/// and adapter names, desktop rectangle (position and current resolution) and EDID. Enumerating
/// opens no DDC/CI channel. None when the enumeration fails; a null `display` always gives the same
/// (empty) signature.
DisplaySignature display_signature(std::shared_ptr<orvik_monitor::DisplayBackend> display,
                                   orvik_core::Clock& clock = orvik_core::steady_clock());

/// How long a kept machine profile is reused while the displays stay the same.
inline constexpr std::chrono::seconds kMachineProfileMaxAge{60};

class CachedSystemProfile final : public SystemProfile {
  public:
    /// `inner` collects; `signature` is read before every use of the kept profile; `clock` ages
    /// it (and must outlive the wrapper).
    CachedSystemProfile(std::unique_ptr<SystemProfile> inner, DisplaySignature signature,
                        orvik_core::Clock& clock,
                        orvik_core::Duration max_age = kMachineProfileMaxAge);

    /// Passed through: the operating system's part reads one file and uname.
    OsInfo collect_os_info() override;
    /// The kept machine profile while it is younger than `max_age` and the display signature
    /// read now equals the one read when it was collected; otherwise a new collection, kept when
    /// it succeeds (a failure is returned and nothing is kept, so the next call tries again).
    /// An unreadable signature always collects afresh. Safe to call from several threads.
    std::expected<MachineInfo, SysinfoError> collect_machine_info() override;

  private:
    struct Kept {
        MachineInfo machine;
        std::string signature;
        orvik_core::Instant collected_at;
    };
    std::unique_ptr<SystemProfile> inner_;
    DisplaySignature signature_;
    orvik_core::Clock& clock_;
    orvik_core::Duration max_age_;
    std::mutex mutex_;
    std::optional<Kept> kept_;
};

}  // namespace orvik_sysinfo
