// What an engineer looking after a bench needs besides the hardware report: the system profile
// exactly as the test reports carry it, and the EDIDs the host reads from its monitors.

#include <utility>

#include <fmt/format.h>
#include <orvik_core/json.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>
#include <orvik_sysinfo/system_profile.hpp>

#include "salvex_reporter/diagnostics.hpp"

namespace salvex_reporter::diagnostics {

namespace {

// Turns the collected system profile into a JSON file entry and the monitors' EDIDs into a
// directory of binary files. Both diagnostics take their data source from outside, through the
// factory functions at the end, so a caller can supply another collector or display backend. On
// failure the cause goes to the log, and the returned error carries just the diagnostic's name.
constexpr const char* kTarget = "salvex_reporter::diagnostics";

class SystemProfileJson final : public Diagnostic {
  public:
    explicit SystemProfileJson(
        std::function<std::unique_ptr<orvik_sysinfo::SystemProfile>()> make_profile)
        : make_profile_(std::move(make_profile)) {}

    std::string name() const override { return "SystemProfile"; }

    std::expected<Entry, ReporterError> run(const Reporter&) override {
        // An empty function selects the platform's collector without a display backend.
        // generate_report() passes a function in either case, so this fallback serves other
        // callers.
        auto collector =
            make_profile_ ? make_profile_() : orvik_sysinfo::platform_system_profile(nullptr);
        auto profile = collector->collect();
        if (!profile) {
            ORVIK_ERROR(kTarget, "could not collect the system profile: {}",
                        orvik_sysinfo::debug(profile.error()));
            // The detail is the name because the DiagnosisError text puts it into "error while
            // running the {} diagnosis".
            return std::unexpected(ReporterError{ReporterError::Kind::DiagnosisError, name()});
        }
        orvik_core::Json json;
        json["os"] = orvik_sysinfo::to_json(profile->os);
        json["machine"] = orvik_sysinfo::to_json(profile->machine);
        auto text = orvik_core::to_json_text(json, 2);
        if (!text) {
            ORVIK_ERROR(kTarget, "could not write the system profile: {}",
                        orvik_core::debug(text.error()));
            return std::unexpected(ReporterError{ReporterError::Kind::DiagnosisError, name()});
        }
        return Entry::file("system-profile.json", std::move(*text) + "\n");
    }

  private:
    // Holds the maker rather than a collector, so each run starts with a newly requested one.
    std::function<std::unique_ptr<orvik_sysinfo::SystemProfile>()> make_profile_;
};

class MonitorEdids final : public Diagnostic {
  public:
    explicit MonitorEdids(std::shared_ptr<orvik_monitor::DisplayBackend> displays)
        : displays_(std::move(displays)) {}

    std::string name() const override { return "Monitor EDIDs"; }

    std::expected<Entry, ReporterError> run(const Reporter&) override {
        auto monitors = orvik_monitor::enum_monitors(displays_);
        if (!monitors) {
            ORVIK_ERROR(kTarget, "could not list the monitors: {}",
                        orvik_monitor::debug(monitors.error()));
            return std::unexpected(ReporterError{ReporterError::Kind::DiagnosisError, name()});
        }
        std::vector<Entry> files;
        for (const auto& monitor : *monitors) {
            const auto edid = monitor.edid();
            // A monitor without an EDID still gets an entry, such as "2-none.bin", but the archive
            // writer skips empty files, so it does not show up in the zip.
            if (edid.empty()) {
                files.push_back(Entry::file(fmt::format("{}-none.bin", monitor.index()), {}));
                continue;
            }
            const auto vendor = monitor.vendor_info();
            // Index 1, vendor "ABC" and product 0x1b give "1-ABC-001b.bin"; without a vendor it is
            // "1-unknown-001b.bin". The index tells two monitors of the same model apart, which
            // matters because the archive writer replaces a file entry whose path is already
            // taken. The string carries raw bytes, not text.
            files.push_back(
                Entry::file(fmt::format("{}-{}-{:04x}.bin", monitor.index(),
                                        vendor.vendor_id.empty() ? "unknown" : vendor.vendor_id,
                                        vendor.product_id),
                            std::string(edid.begin(), edid.end())));
        }
        return Entry::directory("EDID", std::move(files));
    }

  private:
    // Shared because the profile closure in generate_report() can hold the same backend.
    std::shared_ptr<orvik_monitor::DisplayBackend> displays_;
};

}  // namespace

std::unique_ptr<Diagnostic> system_profile_json(
    std::function<std::unique_ptr<orvik_sysinfo::SystemProfile>()> make_profile) {
    return std::make_unique<SystemProfileJson>(std::move(make_profile));
}

std::unique_ptr<Diagnostic> monitor_edids(std::shared_ptr<orvik_monitor::DisplayBackend> displays) {
    return std::make_unique<MonitorEdids>(std::move(displays));
}

}  // namespace salvex_reporter::diagnostics
