#pragma once
// Starts a private X server for a test or benchmark: Xvfb, or Xorg with the dummy video driver.
// The server chooses a free display number itself and reports it on a pipe once it accepts
// clients (-displayfd), so nothing polls or sleeps while it starts.

#include <sys/types.h>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvik_monitor::test_support {

class XServer {
  public:
    /// Xvfb with one 1024x768x24 screen.
    static std::expected<XServer, std::string> start_xvfb(const std::string& binary);
    /// Xorg with the dummy driver and a 4096x2048 virtual screen; its config and log go to a
    /// temporary folder that is removed with the server.
    static std::expected<XServer, std::string> start_xorg_dummy(const std::string& binary);

    XServer(XServer&& other) noexcept;
    XServer& operator=(XServer&&) = delete;
    XServer(const XServer&) = delete;
    ~XServer();

    /// ":N".
    const std::string& display() const { return display_; }

  private:
    XServer() = default;
    static std::expected<XServer, std::string> start(const std::string& binary,
                                                     const std::vector<std::string>& args,
                                                     std::filesystem::path folder);
    pid_t pid_ = -1;
    std::string display_;
    std::filesystem::path folder_;
};

}  // namespace orvik_monitor::test_support
