// The host's display facilities on Windows. This first step lets the library build for Windows:
// the backend reports that the host cannot be read yet and no notification source is started.

#include <orvik_logger/logger.hpp>

#include "orvik_monitor/platform.hpp"

namespace orvik_monitor {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows";

class UnsupportedBackend final : public DisplayBackend {
  public:
    std::expected<HostOutputs, MonitorError> read_outputs() override {
        return std::unexpected(MonitorError{MonitorError::OSNotSupported{}});
    }
    bool is_connected(std::uint64_t) override { return false; }
    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override {
        return std::unexpected(
            std::string("Monitor information querying is not yet supported on this OS"));
    }
    std::expected<void, ConfigError> apply_layout(std::span<const Placement>,
                                                  std::uint32_t) override {
        return std::unexpected(ConfigError::not_supported());
    }
};

class NoSources final : public EventSource {};

}  // namespace

std::shared_ptr<DisplayBackend> make_platform_backend(const EnvironmentLookup&,
                                                      orvik_core::Clock&) {
    return std::make_shared<UnsupportedBackend>();
}

std::unique_ptr<EventSource> start_platform_event_sources(DisplayEventListener&,
                                                          const EnvironmentLookup&) {
    ORVIK_INFO(kLogTarget, "No display notification sources on this host yet");
    return std::make_unique<NoSources>();
}

}  // namespace orvik_monitor
