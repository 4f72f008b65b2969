// DDC/CI over the kernel's I2C character devices (/dev/i2c-N), and the way from a DRM connector
// in sysfs to its bus.

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "orvik_monitor/ddc.hpp"
#include "orvik_monitor/linux.hpp"

namespace orvik_monitor {

namespace {

/// The one place an OS error number becomes a channel error. `what` names the operation.
DdcError os_error(int code, std::string what) {
    return DdcError{DdcError::Kind::Io, code, 0, std::move(what)};
}

class LinuxI2cDevice final : public I2cDevice {
  public:
    LinuxI2cDevice(int fd, std::string node) : fd_(fd), node_(std::move(node)) {}
    ~LinuxI2cDevice() override { close(fd_); }

    std::expected<void, DdcError> write(std::span<const std::uint8_t> bytes) override {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) return std::unexpected(os_error(errno, node_ + " write"));
        if (static_cast<std::size_t>(n) != bytes.size())
            return std::unexpected(os_error(EIO, node_ + " short write"));
        return {};
    }

    std::expected<void, DdcError> read(std::span<std::uint8_t> out) override {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n < 0) return std::unexpected(os_error(errno, node_ + " read"));
        if (static_cast<std::size_t>(n) != out.size())
            return std::unexpected(os_error(EIO, node_ + " short read"));
        return {};
    }

  private:
    int fd_;
    std::string node_;
};

/// N of a name "i2c-N", or none.
std::optional<unsigned> bus_number(std::string_view name) {
    constexpr std::string_view kPrefix = "i2c-";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return n;
}

std::filesystem::path device_node(unsigned bus) {
    return std::filesystem::path("/dev") / ("i2c-" + std::to_string(bus));
}

}  // namespace

std::expected<std::unique_ptr<I2cDevice>, DdcError> open_i2c_device(
    const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno, node.string() + " open"));
    if (ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(ddcci::kSlaveAddress)) < 0) {
        const int code = errno;
        close(fd);
        return std::unexpected(os_error(code, node.string() + " I2C_SLAVE"));
    }
    return std::make_unique<LinuxI2cDevice>(fd, node.string());
}

std::expected<std::filesystem::path, DdcError> find_ddc_bus(
    const std::filesystem::path& drm_class_root, std::string_view connector) {
    const auto dir = drm_class_root / connector;
    std::error_code ec;
    // HDMI, DVI and VGA connectors link their DDC bus as "ddc".
    const auto link = std::filesystem::read_symlink(dir / "ddc", ec);
    if (!ec) {
        if (auto n = bus_number(link.filename().string())) return device_node(*n);
    }
    // DisplayPort connectors carry their AUX channel's bus as a child "i2c-N".
    std::optional<unsigned> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (auto n = bus_number(entry.path().filename().string())) {
            if (!found || *n < *found) found = n;
        }
    }
    if (found) return device_node(*found);
    return std::unexpected(DdcError{DdcError::Kind::NoBus, 0, 0, std::string(connector)});
}

}  // namespace orvik_monitor
