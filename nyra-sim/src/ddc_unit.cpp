#include "nyra_sim/ddc_unit.hpp"

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/ddc_vendor_commands.hpp"
#include "nyra_sim/log_target.hpp"

namespace nyra::sim {

namespace {

using orvik_monitor::DdcError;
using orvik_monitor::VcpValue;

DdcError gone(std::uint8_t code) {
    return DdcError{DdcError::Kind::Io, 6, code, "No such device or address"};
}

DdcError unsupported(std::uint8_t code) {
    return DdcError{DdcError::Kind::UnsupportedFeature, 0, code, {}};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, edid::BuildError> monitor_edid(
    const DdcUnitConfig& config) {
    edid::EdidBuilder builder;
    auto r = builder.set_monitor_name(config.name);
    if (r) {
        r = builder.set_vendor_data({edid::kStationManufacturerId, config.product_id, config.serial,
                                     0, edid::kTestScreenYear});
    }
    if (r) {
        r = builder.set_detailed_timing({config.screen.res.width, config.screen.res.height,
                                         config.screen.size.width, config.screen.size.height,
                                         static_cast<double>(config.screen.refresh)});
    }
    if (!r) return std::unexpected(r.error());
    return std::vector<std::uint8_t>(builder.bytes().begin(), builder.bytes().end());
}

DdcUnit::DdcUnit(DdcUnitConfig config, std::weak_ptr<orvik_monitor::sim::SimHost> host,
                 orvik_core::Clock& clock, std::weak_ptr<ReturnTimer> timer)
    : DdcUnit(std::move(config)) {
    host_ = std::move(host);
    timer_ = std::move(timer);
    presence_ = BusPresence(&clock);
}

DdcUnit::DdcUnit(DdcUnitConfig config) : config_(std::move(config)), presence_(nullptr) {
    // Plausible factory values of the standard controls a monitor answers.
    standard_ = {{0x10, 80}, {0x12, 50}, {0x14, 5}, {0x60, 0x11}, {0xD6, 1}, {0xDF, 0x0201}};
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

nyra::device::ActiveImage DdcUnit::active_image() const {
    std::lock_guard lock(mutex_);
    return config_.active_image;
}

std::vector<std::uint16_t> DdcUnit::refused_pages() const {
    std::lock_guard lock(mutex_);
    return refused_pages_;
}

std::size_t DdcUnit::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

bool DdcUnit::present() const {
    std::lock_guard lock(mutex_);
    return presence_.present();
}

void DdcUnit::set_faults(DdcFaults faults) {
    std::lock_guard lock(mutex_);
    config_.faults = faults;
}

std::expected<std::vector<std::uint8_t>, edid::BuildError> DdcUnit::edid() const {
    std::lock_guard lock(mutex_);
    return monitor_edid(config_);
}

// ---- The channel -------------------------------------------------------------------------------

std::expected<VcpValue, DdcError> DdcUnit::get_vcp(std::uint8_t code) {
    Effect effect;
    std::expected<VcpValue, DdcError> result;
    {
        std::lock_guard lock(mutex_);
        reads_.push_back(code);
        if (!presence_.present()) return std::unexpected(gone(code));
        if (code == ddc_vcp::kProbe) {
            return VcpValue{0, 0xFFFF, config_.faults.probe_answer.value_or(kProbeAnswer)};
        }
        if (code == ddc_vcp::kIdentity || code == ddc_vcp::kSlotData) {
            result = VcpValue{0, 0xFFFF, next_word(code)};
            count_packet(effect);
        } else if (auto it = standard_.find(code); it != standard_.end()) {
            return VcpValue{0, 100, it->second};
        } else if (code >= ddc_vcp::kVendorFirst && code <= ddc_vcp::kVendorLast) {
            return VcpValue{0, 0xFFFF, 0};
        } else {
            return std::unexpected(unsupported(code));
        }
    }
    if (effect.absence) leave(*effect.absence);
    return result;
}

std::expected<void, DdcError> DdcUnit::set_vcp(std::uint8_t code, std::uint16_t value) {
    Effect effect;
    CommandResult result;
    {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(code, value);
        if (!presence_.present()) return std::unexpected(gone(code));
        if (ddc_vcp::takes_transfers(code)) {
            result = receive(code, value, effect);
            count_packet(effect);
        } else if (code >= ddc_vcp::kVendorFirst && code <= ddc_vcp::kVendorLast) {
            result = single(code, value, effect);
        } else if (auto it = standard_.find(code); it != standard_.end()) {
            it->second = value;
        } else {
            result = std::unexpected(unsupported(code));
        }
    }
    if (effect.edid_changed) show_edid();
    if (effect.absence) leave(*effect.absence);
    return result;
}

std::expected<std::string, DdcError> DdcUnit::capabilities_string() {
    return std::string(
        "(prot(monitor)type(lcd)model(Nyra Zero)cmds(01 02 03 0C F3)"
        "vcp(10 12 14(05 06 08) 60(11 0F) D6(01 04) DF E0 E1 E2 E4 E5 E6 E7 E8 E9 EA EB EC EF "
        "F0)mccs_ver(2.1))");
}

// ---- Framing -----------------------------------------------------------------------------------

std::uint16_t DdcUnit::next_word(std::uint8_t code) {
    auto& out = outgoing_[code];
    if (out.at_start()) packets_ = 0;
    return out.next(read_block(code), config_.faults.corrupt_checksum);
}

DdcUnit::CommandResult DdcUnit::receive(std::uint8_t code, std::uint16_t word, Effect& effect) {
    auto it = incoming_.find(code);
    if (it == incoming_.end()) {
        packets_ = 0;
        if (word > ddc_framing::kMaxTransfer) {
            return std::unexpected(DdcError{
                DdcError::Kind::InvalidReply, 0, code,
                fmt::format("transfer of {} bytes, at most {}", word, ddc_framing::kMaxTransfer)});
        }
        incoming_.emplace(code, ddc_framing::Incoming(word));
        return {};
    }
    if (it->second.wants_data()) {
        it->second.take_data(word);
        return {};
    }
    auto received = std::move(it->second).finish(word);
    incoming_.erase(it);
    if (!received.intact) {
        ORVIK_WARN(kLogTarget, "{}: transfer on {:#04x} refused, final word {:#06x} is wrong",
                   config_.monitor, code, word);
        transfers_.push_back({code, std::move(received.bytes), false});
        return std::unexpected(
            DdcError{DdcError::Kind::InvalidReply, 0, code, "transfer checksum mismatch"});
    }
    auto r = transfer(code, received.bytes, effect);
    transfers_.push_back({code, std::move(received.bytes), r.has_value()});
    return r;
}

void DdcUnit::count_packet(Effect& effect) {
    ++packets_;
    if (config_.faults.drop_after_packet == packets_) {
        config_.faults.drop_after_packet.reset();
        ORVIK_DEBUG(kLogTarget, "{}: dropping off after packet {} as configured", config_.monitor,
                    packets_);
        effect.absence = config_.reset_absence;
    }
}

// ---- On and off the bus ------------------------------------------------------------------------

void DdcUnit::start() {
    auto host = host_.lock();
    if (!host) return;
    auto bytes = edid();
    if (!bytes) {
        ORVIK_ERROR(kLogTarget, "EDID of {} cannot be built: {}", config_.monitor,
                    edid::to_string(bytes.error()));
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
    orvik_core::Instant back;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        back = presence_.leave(absence);
        generation = presence_.generation();
        outgoing_.clear();
        incoming_.clear();
        cache_ = {};
        packets_ = 0;
        shown_ = false;
    }
    ORVIK_INFO(kLogTarget, "{}: off the bus for {} ms", config_.monitor,
               std::chrono::duration_cast<std::chrono::milliseconds>(absence).count());
    if (auto host = host_.lock()) host->remove_monitor(config_.monitor);
    if (auto timer = timer_.lock()) {
        timer->at(back, [self = weak_from_this(), generation] {
            if (auto unit = self.lock()) unit->come_back(generation);
        });
    }
}

void DdcUnit::come_back(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        // A later departure has its own return.
        if (generation != presence_.generation() || shown_) return;
    }
    start();
}

}  // namespace nyra::sim
