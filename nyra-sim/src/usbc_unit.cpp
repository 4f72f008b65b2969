#include "nyra_sim/usbc_unit.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>

namespace nyra::sim {

namespace {

using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
using nyra::device::LedMode;
using nyra::hid::HidError;

constexpr std::uint8_t kResetCommand = 0x01;
constexpr std::uint8_t kFlashModeCommand = 0x02;
constexpr std::uint8_t kFlashRowCommand = 0x03;
constexpr std::uint8_t kDisplayCommand = 0x07;
constexpr std::uint8_t kLedCommand = 0x08;
constexpr std::uint8_t kSlotSelectCommand = 0x0A;

constexpr std::uint8_t kResetMagic = 0x52;       // "R"
constexpr std::uint8_t kFlashEnterMagic = 0x50;  // "P"
constexpr std::uint8_t kFlashRowMagic = 0x46;    // "F"
constexpr std::uint8_t kEdidMagic = 0x45;        // "E"
constexpr std::uint8_t kSlotWriteMagic = 0x44;   // "D"
constexpr std::uint8_t kSlotReadMagic = 0x64;    // "d"
constexpr std::uint8_t kDisplayEnable = 0x41;    // "A"
constexpr std::uint8_t kDisplayDisable = 0x42;   // "B"
constexpr std::uint8_t kDisplayReattach = 0x52;  // "R"
constexpr std::uint8_t kSentinel = 0xFF;
constexpr std::size_t kMaxSlotPayload = 61;

// Texts of the errors a stalled or vanished device gives through hidraw.
constexpr std::string_view kGoneText = "No such device";
constexpr std::string_view kStallText = "Broken pipe";

void put_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_packed(std::span<std::uint8_t> out, std::size_t at, const FirmwareVersion& v) {
    out[at] = static_cast<std::uint8_t>(v.build & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((v.build >> 8) & 0xFF);
    out[at + 2] = v.revision;
    out[at + 3] = static_cast<std::uint8_t>(((v.major & 0x0F) << 4) | (v.minor & 0x0F));
}

std::uint8_t active_image_byte(ActiveImage image) {
    switch (image) {
        case ActiveImage::Bootloader:
            return 0;
        case ActiveImage::Image1:
            return 1;
        case ActiveImage::Image2:
            return 2;
        case ActiveImage::Invalid:
            break;
    }
    return 0xFF;
}

std::optional<LedMode> led_from_bytes(std::span<const std::uint8_t> b) {
    struct Pattern {
        LedMode mode;
        std::array<std::uint8_t, 4> bytes;
    };
    static constexpr std::array<Pattern, 3> kPatterns{{
        {LedMode::On, {0x01, 0xFF, 0x00, 0x01}},
        {LedMode::Flash, {0x01, 0x14, 0x00, 0x0A}},
        {LedMode::Off, {0x00, 0x00, 0x00, 0x00}},
    }};
    for (const auto& p : kPatterns) {
        if (std::equal(p.bytes.begin(), p.bytes.end(), b.begin(), b.end())) return p.mode;
    }
    return std::nullopt;
}

HidError stall(std::string_view what) {
    return HidError::library(fmt::format("{} ({})", kStallText, what));
}

std::optional<FirmwareVersion> meta_version(const std::vector<std::uint8_t>& row) {
    const bool blank = std::all_of(row.begin(), row.end(), [](auto b) { return b == 0; }) ||
                       std::all_of(row.begin(), row.end(), [](auto b) { return b == 0xFF; });
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) x ^= row[i];
    if (blank || row.size() != usbc::kFlashRowSize || row.back() != x) return std::nullopt;
    FirmwareVersion v;
    v.build = static_cast<std::uint32_t>(row[0] | (row[1] << 8));
    v.revision = row[2];
    v.major = static_cast<std::uint8_t>(row[3] >> 4);
    v.minor = static_cast<std::uint8_t>(row[3] & 0x0F);
    return v;
}

}  // namespace

std::vector<std::uint8_t> usbc::meta_row(const FirmwareVersion& version) {
    std::vector<std::uint8_t> row(kFlashRowSize, 0);
    put_packed(row, 0, version);
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) x ^= row[i];
    row.back() = x;
    return row;
}

UsbcUnit::UsbcUnit(UsbcUnitConfig config, std::shared_ptr<orvik_monitor::sim::SimHost> host,
                   orvik_core::Clock& clock)
    : config_(std::move(config)), host_(std::move(host)), clock_(clock) {
    display_enabled_ = config_.display_enabled;
}

nyra::hid::HidDeviceInfo UsbcUnit::hid_info() const {
    nyra::hid::HidDeviceInfo info;
    info.path = config_.path;
    info.vendor_id = config_.vendor_id;
    info.product_id = config_.product_id;
    info.serial_number = config_.serial_number;
    info.release_number = config_.release_number;
    info.manufacturer_string = config_.manufacturer;
    info.product_string = config_.product;
    info.usage_page = 0xFF00;
    info.usage = 0x0001;
    info.interface_number = 0;
    return info;
}

bool UsbcUnit::present() const {
    std::lock_guard lock(mutex_);
    return present_locked();
}

bool UsbcUnit::present_locked() const {
    if (gone_forever_) return false;
    return !back_at_ || clock_.now() >= *back_at_;
}

std::vector<std::uint8_t> UsbcUnit::identity_report() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> r(usbc::kIdentitySize, 0);
    r[0] = usbc::kIdentityReport;
    r[4] = active_image_byte(config_.active_image);
    put_u32(r, 8, config_.silicon_id);
    put_packed(r, 12, config_.bootloader_version);
    put_packed(r, 20, config_.fw_version[0]);
    put_packed(r, 28, config_.fw_version[1]);
    put_u32(r, 44, static_cast<std::uint32_t>(config_.nyra_id & 0xFFFFFFFFu));
    put_u32(r, 48, static_cast<std::uint32_t>(config_.nyra_id >> 32));
    return r;
}

std::vector<Exchange> UsbcUnit::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

void UsbcUnit::clear_exchanges() {
    std::lock_guard lock(mutex_);
    exchanges_.clear();
}

std::optional<LedMode> UsbcUnit::led_mode() const {
    std::lock_guard lock(mutex_);
    return led_;
}

ActiveImage UsbcUnit::active_image() const {
    std::lock_guard lock(mutex_);
    return config_.active_image;
}

bool UsbcUnit::display_enabled() const {
    std::lock_guard lock(mutex_);
    return display_enabled_;
}

std::vector<std::uint8_t> UsbcUnit::slot(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < config_.slots.size() ? config_.slots[index] : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> UsbcUnit::edid() const {
    std::lock_guard lock(mutex_);
    return presented_edid_locked();
}

std::vector<std::uint8_t> UsbcUnit::flash_row(std::size_t row) const {
    std::lock_guard lock(mutex_);
    auto it = flash_.find(row);
    return it != flash_.end() ? it->second : std::vector<std::uint8_t>(usbc::kFlashRowSize, 0);
}

std::size_t UsbcUnit::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

void UsbcUnit::fail_exchange(std::size_t number, std::string message) {
    std::lock_guard lock(mutex_);
    config_.fail_exchange = number;
    config_.fail_message = std::move(message);
}

void UsbcUnit::refuse_edid_page(std::optional<std::size_t> page) {
    std::lock_guard lock(mutex_);
    config_.refuse_edid_page = page;
}

void UsbcUnit::boot() {
    const auto meta = std::exchange(meta_written_, std::nullopt);
    const auto running = config_.active_image;
    std::size_t index = 0;
    ActiveImage next = ActiveImage::Image1;
    if (running == ActiveImage::Image1 && meta == usbc::kImage2MetaRow) {
        index = 1;
        next = ActiveImage::Image2;
    } else if (running == ActiveImage::Image2 && meta == usbc::kImage1MetaRow) {
        index = 0;
        next = ActiveImage::Image1;
    } else {
        return;
    }
    const auto version = meta_version(flash_[*meta]);
    if (!version) {
        ORVIK_WARN(kLogTarget, "{}: meta row {} is not valid, keeping the running image",
                   config_.path, *meta);
        return;
    }
    config_.active_image = next;
    config_.fw_version[index] = *version;
    ORVIK_INFO(kLogTarget, "{}: booting image {}", config_.path, index + 1);
}

void UsbcUnit::start() {
    if (display_enabled()) apply(HostAction::Plug);
}

std::uint64_t UsbcUnit::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::vector<std::uint8_t> UsbcUnit::presented_edid_locked() const {
    if (edid_pages_written_ > 0) {
        return {edid_.begin(), edid_.begin() + static_cast<std::ptrdiff_t>(edid_pages_written_ *
                                                                           usbc::kEdidPageSize)};
    }
    const edid::SimpleScreen screen{{config_.default_width, config_.default_height},
                                    edid::kTestScreenSizeMm,
                                    edid::kTestScreenRefreshHz};
    auto image = edid::build_usbc_edid(screen, config_.default_edid_serial, config_.product_id);
    if (!image) {
        ORVIK_ERROR(kLogTarget, "Default EDID of {} cannot be built: {}", config_.path,
                    edid::to_string(image.error()));
        return {};
    }
    return {image->begin(), image->end()};
}

std::optional<HidError> UsbcUnit::admit(std::uint64_t generation, Exchange& exchange) {
    ++exchange_count_;
    std::optional<HidError> error;
    if (!present_locked() || generation != generation_) {
        error = HidError::library(std::string(kGoneText));
    } else if (config_.fail_exchange && *config_.fail_exchange == exchange_count_) {
        error = HidError::library(config_.fail_message);
        ORVIK_DEBUG(kLogTarget, "{}: failing exchange {} as configured", config_.path,
                    exchange_count_);
    }
    exchange.failed = error.has_value();
    return error;
}

std::expected<std::size_t, HidError> UsbcUnit::write(std::uint64_t generation,
                                                     std::span<const std::uint8_t> data) {
    HostAction action = HostAction::None;
    {
        std::lock_guard lock(mutex_);
        Exchange ex{Exchange::Kind::Write, data[0], {data.begin(), data.end()}, {}, false};
        auto error = admit(generation, ex);
        exchanges_.push_back(ex);
        if (error) return std::unexpected(*error);
        if (data[0] == usbc::kCommandReport) {
            action = command(data);
        } else if (data[0] == usbc::kFlashRowReport && data.size() >= 4 &&
                   data[1] == kFlashRowMagic) {
            const auto row = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
            if (flash_mode_ && selected_row_ == row && row < usbc::kFlashRows) {
                std::vector<std::uint8_t> bytes(usbc::kFlashRowSize, 0);
                std::copy_n(data.begin() + 4, std::min(data.size() - 4, usbc::kFlashRowSize),
                            bytes.begin());
                flash_[row] = std::move(bytes);
                if (row == usbc::kImage1MetaRow || row == usbc::kImage2MetaRow) {
                    meta_written_ = row;
                }
            } else {
                ORVIK_WARN(kLogTarget, "{}: flash row {} written outside flash-write mode",
                           config_.path, row);
            }
        }
    }
    apply(action);
    return data.size();
}

UsbcUnit::HostAction UsbcUnit::command(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, usbc::kCommandSize> c{};
    std::copy_n(data.begin(), std::min(data.size(), c.size()), c.begin());
    switch (c[1]) {
        case kResetCommand:
            if (c[2] == kResetMagic) {
                ++resets_;
                ORVIK_INFO(kLogTarget, "{}: reset", config_.path);
                const bool was_enabled = display_enabled_;
                boot();
                drop_off_bus(config_.reset_absence, config_.never_return_after_reset);
                return was_enabled ? HostAction::Replug : HostAction::None;
            }
            break;
        case kFlashModeCommand:
            flash_mode_ = c[2] == kFlashEnterMagic;
            if (!flash_mode_) selected_row_.reset();
            break;
        case kFlashRowCommand:
            selected_row_ = static_cast<std::uint16_t>(c[2] | (c[3] << 8));
            break;
        case kDisplayCommand: {
            HostAction action = HostAction::None;
            if (c[2] == kDisplayEnable) {
                action = HostAction::Plug;
                display_enabled_ = true;
            } else if (c[2] == kDisplayDisable) {
                action = HostAction::Unplug;
                display_enabled_ = false;
            } else if (c[2] == kDisplayReattach) {
                action = HostAction::Replug;
                display_enabled_ = true;
            } else {
                break;
            }
            drop_off_bus(config_.display_absence, false);
            return action;
        }
        case kLedCommand:
            if (auto mode = led_from_bytes(std::span(c).subspan(2, 4))) led_ = *mode;
            break;
        case kSlotSelectCommand:
            if (c[2] < usbc::kSlotCount) selected_slot_ = c[2];
            break;
        default:
            break;
    }
    return HostAction::None;
}

void UsbcUnit::drop_off_bus(orvik_core::Duration absence, bool forever) {
    ++generation_;
    back_at_ = clock_.now() + absence;
    gone_forever_ = gone_forever_ || forever;
    flash_mode_ = false;
    selected_row_.reset();
}

void UsbcUnit::apply(HostAction action) {
    if (!host_ || action == HostAction::None) return;
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(mutex_);
        bytes = presented_edid_locked();
    }
    if (action == HostAction::Unplug || action == HostAction::Replug) {
        host_->remove_monitor(config_.monitor_name);
    }
    if (action == HostAction::Plug || action == HostAction::Replug) {
        orvik_monitor::sim::SimMonitor monitor;
        monitor.name = config_.monitor_name;
        monitor.edid = std::move(bytes);
        host_->add_monitor(std::move(monitor));
    }
}

std::expected<std::size_t, HidError> UsbcUnit::send_feature(std::uint64_t generation,
                                                            std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    Exchange ex{Exchange::Kind::SendFeature, data[0], {data.begin(), data.end()}, {}, false};
    auto error = admit(generation, ex);
    if (!error) {
        if (data[0] == usbc::kEdidPageReport) {
            if (data.size() != usbc::kEdidPageReportSize || data[1] != kEdidMagic) {
                error = stall("malformed EDID page");
            } else {
                const std::size_t page = static_cast<std::size_t>(data[2] | (data[3] << 8));
                if (page >= 2) {
                    error = stall("EDID page out of range");
                } else if (config_.refuse_edid_page == page) {
                    error = stall("EDID page refused");
                } else {
                    std::copy_n(
                        data.begin() + 4, usbc::kEdidPageSize,
                        edid_.begin() + static_cast<std::ptrdiff_t>(page * usbc::kEdidPageSize));
                    edid_pages_written_ = std::max(edid_pages_written_, page + 1);
                }
            }
        } else if (data[0] == usbc::kSlotWriteReport) {
            const std::size_t length = data.size() > 4 ? data[4] : 0;
            if (data.size() != usbc::kSlotReportSize || data[1] != kSlotWriteMagic ||
                data[2] >= usbc::kSlotCount || length > kMaxSlotPayload || data[5] != kSentinel ||
                data[6 + length] != kSentinel) {
                error = stall("malformed factory-slot write");
            } else {
                config_.slots[data[2]].assign(
                    data.begin() + 6, data.begin() + 6 + static_cast<std::ptrdiff_t>(length));
            }
        } else {
            error = stall(fmt::format("unknown feature report {:#04x}", data[0]));
        }
        ex.failed = error.has_value();
    }
    exchanges_.push_back(std::move(ex));
    if (error) return std::unexpected(*error);
    return data.size();
}

std::expected<std::size_t, HidError> UsbcUnit::get_feature(std::uint64_t generation,
                                                           std::span<std::uint8_t> buffer) {
    std::vector<std::uint8_t> request(buffer.begin(), buffer.end());
    std::vector<std::uint8_t> reply;
    if (buffer[0] == usbc::kIdentityReport) reply = identity_report();
    std::lock_guard lock(mutex_);
    Exchange ex{Exchange::Kind::GetFeature, buffer[0], std::move(request), {}, false};
    auto error = admit(generation, ex);
    if (!error) {
        if (buffer[0] == usbc::kSlotReadReport) {
            reply.assign(usbc::kSlotReportSize, 0);
            const auto& payload = config_.slots[selected_slot_];
            reply[0] = usbc::kSlotReadReport;
            reply[1] = kSlotReadMagic;
            reply[2] = selected_slot_;
            if (!payload.empty()) {
                reply[4] = static_cast<std::uint8_t>(payload.size());
                reply[5] = kSentinel;
                std::copy(payload.begin(), payload.end(), reply.begin() + 6);
                reply[6 + payload.size()] = kSentinel;
            }
        } else if (buffer[0] != usbc::kIdentityReport) {
            error = stall(fmt::format("unknown feature report {:#04x}", buffer[0]));
            ex.failed = true;
        }
    }
    std::size_t count = 0;
    if (!error) {
        count = std::min(buffer.size(), reply.size());
        std::copy_n(reply.begin(), count, buffer.begin());
        ex.reply.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(count));
    }
    exchanges_.push_back(std::move(ex));
    if (error) return std::unexpected(*error);
    return count;
}

// ---- The library -------------------------------------------------------------------------------

namespace {

class SimHidDevice final : public nyra::hid::HidDevice {
  public:
    explicit SimHidDevice(std::shared_ptr<UsbcUnit> unit)
        : unit_(std::move(unit)), generation_(unit_->generation()) {}

  protected:
    std::expected<std::size_t, HidError> do_write(std::span<const std::uint8_t> data) override {
        return unit_->write(generation_, data);
    }
    std::expected<std::size_t, HidError> do_send_feature_report(
        std::span<const std::uint8_t> data) override {
        return unit_->send_feature(generation_, data);
    }
    std::expected<std::size_t, HidError> do_get_feature_report(
        std::span<std::uint8_t> buffer) override {
        return unit_->get_feature(generation_, buffer);
    }

  private:
    std::shared_ptr<UsbcUnit> unit_;
    std::uint64_t generation_;
};

}  // namespace

void SimHidApi::add(std::shared_ptr<UsbcUnit> unit) {
    units_.push_back(std::move(unit));
}

std::expected<std::vector<nyra::hid::HidDeviceInfo>, HidError> SimHidApi::do_enumerate(
    std::uint16_t vendor_id) {
    std::vector<nyra::hid::HidDeviceInfo> out;
    for (const auto& unit : units_) {
        auto info = unit->hid_info();
        if (info.vendor_id == vendor_id && unit->present()) out.push_back(std::move(info));
    }
    return out;
}

std::expected<std::unique_ptr<nyra::hid::HidDevice>, HidError> SimHidApi::do_open_path(
    const std::string& path) {
    for (const auto& unit : units_) {
        if (unit->path() == path && unit->present()) {
            return std::make_unique<SimHidDevice>(unit);
        }
    }
    return std::unexpected(HidError::library(
        fmt::format("Failed to open a device with path '{}': No such file or directory", path)));
}

}  // namespace nyra::sim
