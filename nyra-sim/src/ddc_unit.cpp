#include "nyra_sim/ddc_unit.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nyra/device/info_decode.hpp>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/usbc_unit.hpp"

namespace nyra::sim {

namespace {

using orvik_monitor::DdcError;
using orvik_monitor::VcpValue;

constexpr std::uint8_t kProbe = 0xE0;
constexpr std::uint8_t kIdentity = 0xE1;
constexpr std::uint8_t kDisplayMode = 0xE2;
constexpr std::uint8_t kScreen = 0xE4;
constexpr std::uint8_t kFlashPage = 0xE5;
constexpr std::uint8_t kEraseImage = 0xE6;
constexpr std::uint8_t kReset = 0xE7;
constexpr std::uint8_t kSlotData = 0xE8;
constexpr std::uint8_t kSlotSelect = 0xE9;
constexpr std::uint8_t kSlotSave = 0xEA;
constexpr std::uint8_t kSerial = 0xEB;
constexpr std::uint8_t kErasePage = 0xEC;
constexpr std::uint8_t kName = 0xEF;
constexpr std::uint8_t kProductId = 0xF0;
constexpr std::uint8_t kDisplayModeMarker = 0x64;
constexpr std::uint16_t kMaxTransfer = 511;
constexpr std::size_t kMaxSlotBlock = 61 + 3;
constexpr std::uint16_t kFirstImage2Page = 32;
constexpr std::uint16_t kLastImage2Page = 510;
constexpr std::uint16_t kFirstImage1Page = 512;
constexpr std::uint16_t kLastImage1Page = 990;
constexpr std::uint8_t kChecksumSeed = 0x6A;
constexpr std::uint8_t kVendorFirst = 0xE0;
constexpr std::uint8_t kVendorLast = 0xF0;
constexpr std::uint8_t kSentinel = 0xFF;

void put_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_version(std::vector<std::uint8_t>& out, std::size_t at,
                 const nyra::device::FirmwareVersion& v) {
    namespace dv = nyra::device::info::ddc_version;
    put_le(out, at + dv::kGitSha1, v.git_sha1, 4);
    out[at + dv::kMajor] = v.major;
    out[at + dv::kMinor] = v.minor;
    out[at + dv::kRevision] = v.revision;
    put_le(out, at + dv::kBuild, v.build, 4);
}

std::uint8_t image_byte(nyra::device::ActiveImage image) {
    switch (image) {
        case nyra::device::ActiveImage::Bootloader:
            return 0;
        case nyra::device::ActiveImage::Image1:
            return 1;
        case nyra::device::ActiveImage::Image2:
            return 2;
        case nyra::device::ActiveImage::Invalid:
            break;
    }
    return 0xFF;
}

bool multi_packet_write(std::uint8_t code) {
    return code == kScreen || code == kFlashPage || code == kSlotData || code == kSerial ||
           code == kName || code == kProductId;
}

DdcError refused(std::uint8_t code, std::string detail) {
    return DdcError{DdcError::Kind::InvalidReply, 0, code, std::move(detail)};
}

DdcError gone(std::uint8_t code) {
    return DdcError{DdcError::Kind::Io, 6, code, "No such device or address"};
}

std::uint32_t big_endian(const std::vector<std::uint8_t>& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

std::uint16_t big_endian16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

DdcUnit::DdcUnit(DdcUnitConfig config, std::weak_ptr<orvik_monitor::sim::SimHost> host,
                 orvik_core::Clock& clock, std::weak_ptr<ReturnTimer> timer)
    : DdcUnit(std::move(config)) {
    host_ = std::move(host);
    clock_ = &clock;
    timer_ = std::move(timer);
}

DdcUnit::DdcUnit(DdcUnitConfig config) : config_(std::move(config)) {
    // Plausible factory values of the standard controls a monitor answers.
    standard_ = {{0x10, 80}, {0x12, 50}, {0x14, 5}, {0x60, 0x11}, {0xD6, 1}, {0xDF, 0x0201}};
}

std::vector<std::uint8_t> DdcUnit::identity_block() const {
    namespace b = nyra::device::info::ddc_block;
    std::vector<std::uint8_t> out(b::kSize, 0);
    out[b::kActiveImage] = image_byte(config_.active_image);
    put_le(out, b::kSiliconId, config_.silicon_id, 4);
    put_version(out, b::kBootloaderVersion, config_.bootloader_version);
    put_version(out, b::kFwVersion0, config_.fw_version[0]);
    put_version(out, b::kFwVersion1, config_.fw_version[1]);
    for (std::size_t i = 0; i < 16; ++i) {
        out[b::kNyraId + i] = static_cast<std::uint8_t>(config_.nyra_id >> (8 * i));
    }
    out[b::kUnitType] = static_cast<std::uint8_t>(config_.unit_type);
    return out;
}

std::vector<std::uint8_t> DdcUnit::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::vector<std::pair<std::uint8_t, std::uint16_t>> DdcUnit::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<DdcTransfer> DdcUnit::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::vector<std::uint8_t> DdcUnit::slot(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < config_.slots.size() ? config_.slots[index] : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> DdcUnit::flash_page(std::uint16_t page) const {
    std::lock_guard lock(mutex_);
    auto it = flash_.find(page);
    return it != flash_.end() ? it->second : std::vector<std::uint8_t>(kFlashPageSize, 0xFF);
}

std::size_t DdcUnit::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

bool DdcUnit::present() const {
    std::lock_guard lock(mutex_);
    return !back_at_ || (clock_ != nullptr && clock_->now() >= *back_at_);
}

bool DdcUnit::present_locked() {
    if (!back_at_) return true;
    if (clock_ == nullptr || clock_->now() < *back_at_) return false;
    back_at_.reset();
    return true;
}

void DdcUnit::set_faults(DdcFaults faults) {
    std::lock_guard lock(mutex_);
    config_.faults = faults;
}

std::expected<std::vector<std::uint8_t>, std::string> DdcUnit::edid() const {
    std::lock_guard lock(mutex_);
    return edid_locked();
}

std::expected<std::vector<std::uint8_t>, std::string> DdcUnit::edid_locked() const {
    edid::EdidBuilder builder;
    auto r = builder.set_monitor_name(config_.name);
    if (r) {
        r = builder.set_vendor_data({edid::kStationManufacturerId, config_.product_id,
                                     config_.serial, 0, edid::kTestScreenYear});
    }
    if (r) {
        r = builder.set_detailed_timing({config_.screen.res.width, config_.screen.res.height,
                                         config_.screen.size.width, config_.screen.size.height,
                                         static_cast<double>(config_.screen.refresh)});
    }
    if (!r) {
        return std::unexpected(
            fmt::format("EDID of {}: {}", config_.monitor, edid::to_string(r.error())));
    }
    return std::vector<std::uint8_t>(builder.bytes().begin(), builder.bytes().end());
}

void DdcUnit::start() {
    auto host = host_.lock();
    if (!host) return;
    auto bytes = edid();
    if (!bytes) {
        ORVIK_ERROR(kLogTarget, "{}", bytes.error());
        return;
    }
    orvik_monitor::sim::SimMonitor monitor;
    monitor.name = config_.monitor;
    monitor.edid = std::move(*bytes);
    monitor.control = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        shown_ = true;
    }
    host->add_monitor(std::move(monitor));
}

void DdcUnit::show_edid() {
    auto host = host_.lock();
    auto bytes = edid();
    if (!host || !bytes) return;
    {
        std::lock_guard lock(mutex_);
        if (!shown_) return;
    }
    host->set_edid(config_.monitor, std::move(*bytes));
}

void DdcUnit::leave(orvik_core::Duration absence) {
    const auto back = (clock_ != nullptr ? clock_->now() : orvik_core::Instant{}) + absence;
    std::uint64_t leave = 0;
    {
        std::lock_guard lock(mutex_);
        back_at_ = back;
        cursor_.clear();
        incoming_.clear();
        cache_ = {};
        packets_ = 0;
        leave = ++leaves_;
        shown_ = false;
    }
    ORVIK_INFO(kLogTarget, "{}: off the bus for {} ms", config_.monitor,
               std::chrono::duration_cast<std::chrono::milliseconds>(absence).count());
    if (auto host = host_.lock()) host->remove_monitor(config_.monitor);
    if (auto timer = timer_.lock()) {
        timer->at(back, [self = weak_from_this(), leave] {
            if (auto unit = self.lock()) unit->come_back(leave);
        });
    }
}

void DdcUnit::come_back(std::uint64_t leave) {
    {
        std::lock_guard lock(mutex_);
        if (leave != leaves_ || shown_) return;
    }
    start();
}

void DdcUnit::count_packet(std::optional<orvik_core::Duration>& gone_for) {
    ++packets_;
    if (config_.faults.drop_after_packet && *config_.faults.drop_after_packet == packets_) {
        config_.faults.drop_after_packet.reset();
        ORVIK_DEBUG(kLogTarget, "{}: dropping off after packet {} as configured", config_.monitor,
                    packets_);
        gone_for = config_.reset_absence;
    }
}

std::uint16_t DdcUnit::next_word(std::uint8_t code, const std::vector<std::uint8_t>& bytes) {
    std::size_t& cursor = cursor_[code];
    const std::size_t words = bytes.size() / 2;
    std::uint16_t word = 0;
    if (cursor == 0) {
        packets_ = 0;
        word = static_cast<std::uint16_t>(bytes.size());
    } else if (cursor <= words) {
        const std::size_t at = 2 * (cursor - 1);
        word = static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
    } else {
        std::uint8_t x = 0;
        for (std::size_t i = 0; i < 2 * words; ++i) x ^= bytes[i];
        if (config_.faults.corrupt_checksum) x = static_cast<std::uint8_t>(~x);
        word = static_cast<std::uint16_t>((x << 8) | kChecksumSeed);
        cursor = 0;
        return word;
    }
    ++cursor;
    return word;
}

std::expected<VcpValue, DdcError> DdcUnit::get_vcp(std::uint8_t code) {
    std::optional<orvik_core::Duration> gone_for;
    std::expected<VcpValue, DdcError> result;
    {
        std::lock_guard lock(mutex_);
        reads_.push_back(code);
        if (!present_locked()) return std::unexpected(gone(code));
        if (code == kProbe) {
            return VcpValue{0, 0xFFFF, config_.faults.probe_answer.value_or(kProbeAnswer)};
        }
        if (code == kIdentity || code == kSlotData) {
            std::vector<std::uint8_t> block;
            if (code == kIdentity) {
                block = identity_block();
            } else if (const auto& payload = config_.slots[selected_slot_]; !payload.empty()) {
                block.push_back(static_cast<std::uint8_t>(payload.size() + 3));
                block.push_back(kSentinel);
                block.insert(block.end(), payload.begin(), payload.end());
                block.push_back(kSentinel);
            }
            result = VcpValue{0, 0xFFFF, next_word(code, block)};
            count_packet(gone_for);
        } else if (auto it = standard_.find(code); it != standard_.end()) {
            return VcpValue{0, 100, it->second};
        } else if (code >= kVendorFirst && code <= kVendorLast) {
            return VcpValue{0, 0xFFFF, 0};
        } else {
            return std::unexpected(DdcError{DdcError::Kind::UnsupportedFeature, 0, code, {}});
        }
    }
    if (gone_for) leave(*gone_for);
    return result;
}

std::expected<void, DdcError> DdcUnit::set_vcp(std::uint8_t code, std::uint16_t value) {
    std::optional<orvik_core::Duration> gone_for;
    bool edid_changed = false;
    std::expected<void, DdcError> result;
    {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(code, value);
        if (!present_locked()) return std::unexpected(gone(code));
        if (multi_packet_write(code)) {
            if (!incoming_.contains(code)) packets_ = 0;
            result = receive(code, value, edid_changed);
            count_packet(gone_for);
        } else if (code >= kVendorFirst && code <= kVendorLast) {
            result = single(code, value, gone_for);
        } else if (auto it = standard_.find(code); it != standard_.end()) {
            it->second = value;
        } else {
            result = std::unexpected(DdcError{DdcError::Kind::UnsupportedFeature, 0, code, {}});
        }
    }
    if (edid_changed) show_edid();
    if (gone_for) leave(*gone_for);
    return result;
}

std::expected<void, DdcError> DdcUnit::receive(std::uint8_t code, std::uint16_t value,
                                               bool& edid_changed) {
    auto it = incoming_.find(code);
    if (it == incoming_.end()) {
        if (value > kMaxTransfer) {
            return std::unexpected(refused(
                code, fmt::format("transfer of {} bytes, at most {}", value, kMaxTransfer)));
        }
        incoming_[code] = Incoming{value, {}};
        return {};
    }
    Incoming& in = it->second;
    if (in.bytes.size() / 2 < in.length / 2u) {
        in.bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        in.bytes.push_back(static_cast<std::uint8_t>(value));
        return {};
    }
    std::vector<std::uint8_t> bytes = std::move(in.bytes);
    const bool odd = in.length % 2 != 0;
    incoming_.erase(it);
    std::uint8_t x = 0;
    for (auto b : bytes) x ^= b;
    bool ok = false;
    if (odd) {
        const auto last = static_cast<std::uint8_t>(value >> 8);
        bytes.push_back(last);
        x ^= last;
        ok = (value & 0xFF) == x;
    } else {
        ok = value == ((x << 8) | kChecksumSeed);
    }
    if (!ok) {
        ORVIK_WARN(kLogTarget, "{}: transfer on {:#04x} refused, final word {:#06x} is wrong",
                   config_.monitor, code, value);
        transfers_.push_back({code, std::move(bytes), false});
        return std::unexpected(refused(code, "transfer checksum mismatch"));
    }
    auto r = complete(code, bytes, edid_changed);
    transfers_.push_back({code, std::move(bytes), r.has_value()});
    return r;
}

std::expected<void, DdcError> DdcUnit::complete(std::uint8_t code,
                                                const std::vector<std::uint8_t>& bytes,
                                                bool& edid_changed) {
    auto size_is = [&](std::size_t n) -> std::expected<void, DdcError> {
        if (bytes.size() == n) return {};
        return std::unexpected(
            refused(code, fmt::format("{} bytes where {} are expected", bytes.size(), n)));
    };
    const DdcUnitConfig before = config_;
    switch (code) {
        case kScreen:
            if (auto r = size_is(10); !r) return r;
            config_.screen = {{big_endian16(bytes, 4), big_endian16(bytes, 6)},
                              {big_endian16(bytes, 0), big_endian16(bytes, 2)},
                              big_endian16(bytes, 8)};
            break;
        case kSerial:
            if (auto r = size_is(4); !r) return r;
            config_.serial = big_endian(bytes);
            break;
        case kName:
            config_.name.assign(bytes.begin(), bytes.end());
            break;
        case kProductId:
            if (auto r = size_is(4); !r) return r;
            config_.product_id = static_cast<std::uint16_t>(big_endian(bytes));
            break;
        case kFlashPage: {
            if (auto r = size_is(2 + kFlashPageSize); !r) return r;
            flash_[big_endian16(bytes, 0)].assign(bytes.begin() + 2, bytes.end());
            return {};
        }
        case kSlotData: {
            if (bytes.size() < 3 || bytes.size() > kMaxSlotBlock || bytes[0] != bytes.size() ||
                bytes[1] != kSentinel || bytes.back() != kSentinel) {
                return std::unexpected(refused(code, "malformed factory-slot block"));
            }
            cache_[selected_slot_] = std::vector<std::uint8_t>(bytes.begin() + 2, bytes.end() - 1);
            return {};
        }
        default:
            return {};
    }
    if (auto image = edid_locked(); !image) {
        config_ = before;
        return std::unexpected(refused(code, image.error()));
    }
    edid_changed = true;
    return {};
}

std::expected<void, DdcError> DdcUnit::single(std::uint8_t code, std::uint16_t value,
                                              std::optional<orvik_core::Duration>& gone_for) {
    switch (code) {
        case kDisplayMode:
            if ((value & 0xFF) != kDisplayModeMarker || (value >> 8) > 2) {
                return std::unexpected(refused(code, fmt::format("display mode {:#06x}", value)));
            }
            gone_for = config_.display_absence;
            break;
        case kReset:
            ++resets_;
            gone_for = config_.reset_absence;
            break;
        case kEraseImage: {
            // The region written by an update: image 1's pages while image 2 runs, else the
            // other region.
            const bool running_image2 = config_.active_image == nyra::device::ActiveImage::Image2;
            const std::uint16_t from = running_image2 ? kFirstImage2Page : kFirstImage1Page;
            const std::uint16_t to = running_image2 ? kLastImage2Page : kLastImage1Page;
            flash_.erase(flash_.lower_bound(from), flash_.upper_bound(to));
            break;
        }
        case kSlotSelect:
            if (value >= config_.slots.size()) {
                return std::unexpected(refused(code, fmt::format("no factory slot {}", value)));
            }
            selected_slot_ = static_cast<std::uint8_t>(value);
            cursor_.erase(kSlotData);
            break;
        case kSlotSave:
            if (auto& cached = cache_[selected_slot_]) {
                config_.slots[selected_slot_] = std::move(*cached);
                cached.reset();
            }
            break;
        case kErasePage:
            flash_.erase(value);
            break;
        default:
            break;
    }
    return {};
}

ReturnTimer::ReturnTimer(orvik_core::Clock& clock) : clock_(clock) {
    thread_ = std::thread([this] { run(); });
}

ReturnTimer::~ReturnTimer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ReturnTimer::at(orvik_core::Instant when, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        due_.emplace(when, std::move(action));
    }
    cv_.notify_all();
}

void ReturnTimer::settle() {
    std::unique_lock lock(mutex_);
    run_due(lock);
}

void ReturnTimer::run_due(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::lock_guard running(run_mutex_);
    std::vector<std::function<void()>> actions;
    lock.lock();
    const auto now = clock_.now();
    while (!due_.empty() && due_.begin()->first <= now) {
        actions.push_back(std::move(due_.begin()->second));
        due_.erase(due_.begin());
    }
    lock.unlock();
    for (auto& action : actions) action();
    lock.lock();
}

void ReturnTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (due_.empty()) {
            cv_.wait(lock, [this] { return stop_ || !due_.empty(); });
            continue;
        }
        const auto deadline = due_.begin()->first;
        clock_.wait_until(lock, cv_, deadline, [this, deadline] {
            return stop_ || due_.empty() || due_.begin()->first != deadline;
        });
        if (!stop_) run_due(lock);
    }
}

std::expected<std::string, DdcError> DdcUnit::capabilities_string() {
    return std::string(
        "(prot(monitor)type(lcd)model(Nyra Zero)cmds(01 02 03 0C F3)"
        "vcp(10 12 14(05 06 08) 60(11 0F) D6(01 04) DF E0 E1 E2 E4 E5 E6 E7 E8 E9 EA EB EC EF "
        "F0)mccs_ver(2.1))");
}

}  // namespace nyra::sim
