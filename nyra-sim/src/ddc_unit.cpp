/*
 * Plays a monitor with a unit inside that is driven over DDC: reads and writes of VCP codes come
 * in through get_vcp() and set_vcp(), and longer data passes word by word through the framing. One
 * mutex guards the configuration, the transfers and the record of exchanges. What a command causes
 * outside the unit, such as a new EDID, an absence or a save, is collected in an Effect or a
 * copied callback and carried out after the mutex is released, because those steps lock it again.
 * Configured faults are applied on the same paths.
 */
#include "nyra_sim/ddc_unit.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/ddc_vendor_commands.hpp"
#include "nyra_sim/log_target.hpp"

namespace nyra::sim {

namespace {

using orvik_monitor::DdcError;
using orvik_monitor::VcpValue;

// Errno 6, "no such device": the unit is off the bus, unlike transient() below, where it stays
// there.
DdcError gone(std::uint8_t code) {
    return DdcError{DdcError::Kind::Io, 6, code, "No such device or address"};
}

DdcError unsupported(std::uint8_t code) {
    return DdcError{DdcError::Kind::UnsupportedFeature, 0, code, {}};
}

// A transaction that failed on the bus while the unit stayed on it.
DdcError transient(std::uint8_t code) {
    return DdcError{DdcError::Kind::Io, 121, code, "Remote I/O error"};
}

}  // namespace

// r carries the first failure through the chain: each later step is skipped once one has failed,
// and that error is returned.
std::expected<std::vector<std::uint8_t>, edid::BuildError> monitor_edid(
    const DdcUnitConfig& config) {
    edid::EdidBuilder builder;
    auto r = builder.set_monitor_name(config.name);
    if (r) {
        // The maker's ID, week 0 of 2020, as the unit writes it.
        r = builder.set_vendor_data({"ZKR", config.product_id, config.serial, 0, 2020});
    }
    if (r) {
        r = builder.set_detailed_timing({config.screen.res.width, config.screen.res.height,
                                         config.screen.size.width, config.screen.size.height,
                                         static_cast<double>(config.screen.refresh)});
    }
    if (!r) return std::unexpected(r.error());
    return std::vector<std::uint8_t>(builder.bytes().begin(), builder.bytes().end());
}

// The other constructor runs first with no clock, so the presence is built a second time here, on
// the clock just given.
DdcUnit::DdcUnit(DdcUnitConfig config, std::weak_ptr<orvik_monitor::sim::SimHost> host,
                 orvik_core::Clock& clock)
    : DdcUnit(std::move(config)) {
    host_ = std::move(host);
    clock_ = &clock;
    presence_ = BusPresence(&clock);
}

// Works without host or clock: exchanges are then stamped with a default instant, and start() does
// nothing.
DdcUnit::DdcUnit(DdcUnitConfig config) : config_(std::move(config)), presence_(nullptr) {
    // Plausible factory values of the standard controls a monitor answers.
    standard_ = {{0x10, 80}, {0x12, 50}, {0x14, 5}, {0x60, 0x11}, {0xD6, 1}, {0xDF, 0x0201}};
}

std::vector<DdcExchange> DdcUnit::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

void DdcUnit::clear_exchanges() {
    std::lock_guard lock(mutex_);
    exchanges_.clear();
}

std::vector<std::uint8_t> DdcUnit::reads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> codes;
    for (const auto& e : exchanges_)
        if (e.op == DdcExchange::Op::Read) codes.push_back(e.code);
    return codes;
}

std::vector<std::pair<std::uint8_t, std::uint16_t>> DdcUnit::writes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint8_t, std::uint16_t>> written;
    for (const auto& e : exchanges_)
        if (e.op == DdcExchange::Op::Write) written.emplace_back(e.code, e.value);
    return written;
}

nyra::device::ActiveImage DdcUnit::active_image() const {
    std::lock_guard lock(mutex_);
    return config_.active_image;
}

std::vector<DdcTransfer> DdcUnit::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::vector<std::uint8_t> DdcUnit::slot(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An index past the last slot gives an empty vector, the same as an empty slot.
    return index < config_.slots.size() ? config_.slots[index] : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> DdcUnit::flash_page(std::uint16_t page) const {
    std::lock_guard lock(mutex_);
    auto it = flash_.find(page);
    // A page without an entry reads as all 0xFF, like erased flash.
    return it != flash_.end() ? it->second : std::vector<std::uint8_t>(kFlashPageSize, 0xFF);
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

// Everything is copied under one lock, so a save cannot mix values from before and after a
// command. Callers must not hold mutex_, which is why set_vcp() reports changes after releasing
// it.
DdcUnitState DdcUnit::state() const {
    std::lock_guard lock(mutex_);
    return DdcUnitState{config_.active_image,    config_.fw_version, config_.slots,  config_.name,
                        config_.serial,          config_.product_id, config_.screen, flash_,
                        update_complete_locked()};
}

// Neither reports a change nor shows the host a new EDID, so it belongs before start(), as
// Bench::build() has it.
void DdcUnit::restore(const DdcUnitState& st) {
    std::lock_guard lock(mutex_);
    config_.active_image = st.active_image;
    config_.fw_version = st.fw_version;
    config_.slots = st.slots;
    config_.name = st.name;
    config_.serial = st.serial;
    config_.product_id = st.product_id;
    config_.screen = st.screen;
    flash_ = st.flash;
    restore_update_locked(st.update_complete);
}

void DdcUnit::on_change(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
}

DdcFaults DdcUnit::faults() const {
    std::lock_guard lock(mutex_);
    return config_.faults;
}

// Replaces the whole set, including one-time failures that have not struck yet.
void DdcUnit::set_faults(DdcFaults faults) {
    std::lock_guard lock(mutex_);
    config_.faults = std::move(faults);
}

std::expected<std::vector<std::uint8_t>, edid::BuildError> DdcUnit::edid() const {
    std::lock_guard lock(mutex_);
    return monitor_edid(config_);
}

// ---- The channel -------------------------------------------------------------------------------

std::expected<VcpValue, DdcError> DdcUnit::get_vcp(std::uint8_t code) {
    using Op = DdcExchangeFailure::Op;
    // Filled under the lock and acted on after it, since leave() takes mutex_ itself.
    Effect effect;
    std::expected<VcpValue, DdcError> result;
    {
        std::lock_guard lock(mutex_);
        DdcExchange exchange{DdcExchange::Op::Read, code, 0, now(), false, {}};
        // An absent unit changes nothing but the record; a transfer in progress was already
        // cleared when it left.
        if (!presence_.present()) {
            exchange.failed = true;
            exchanges_.push_back(std::move(exchange));
            return std::unexpected(gone(code));
        }
        // Taken before next_word() moves the transfer on, or a failure meant for the final word
        // would be compared with the stage after it. The failure itself is applied later, once the
        // word has been used up, so a reader that tries again gets the following word and not the
        // lost one.
        const DdcPacket stage = read_stage(code);
        if (code == ddc_vcp::kProbe) {
            result = VcpValue{0, 0xFFFF, config_.faults.probe_answer.value_or(kProbeAnswer)};
        } else if (code == ddc_vcp::kIdentity || code == ddc_vcp::kSlotData) {
            result = VcpValue{0, 0xFFFF, next_word(code)};
            count_packet(effect);
        } else if (auto it = standard_.find(code); it != standard_.end()) {
            result = VcpValue{0, 100, it->second};
        } else if (code >= ddc_vcp::kVendorFirst && code <= ddc_vcp::kVendorLast) {
            // Other codes in the vendor range read as zero instead of being refused.
            result = VcpValue{0, 0xFFFF, 0};
        } else {
            result = std::unexpected(unsupported(code));
        }
        // The unit answered; the reply is lost on the way.
        if (result && take_failure(Op::Read, code, stage))
            result = std::unexpected(transient(code));
        // A failed read is recorded with value 0, even when the unit had an answer.
        exchange.value = result ? result->current : 0;
        exchange.failed = !result;
        exchanges_.push_back(std::move(exchange));
    }
    // The absence begins after this reply, so the word that triggers it still reaches the host.
    if (effect.absence) leave(*effect.absence, effect.forever);
    return result;
}

std::expected<void, DdcError> DdcUnit::set_vcp(std::uint8_t code, std::uint16_t value) {
    using Op = DdcExchangeFailure::Op;
    Effect effect;
    std::function<void()> changed;
    {
        std::lock_guard lock(mutex_);
        DdcExchange exchange{DdcExchange::Op::Write, code, value, now(), false, {}};
        if (!presence_.present()) {
            exchange.failed = true;
            exchanges_.push_back(std::move(exchange));
            return std::unexpected(gone(code));
        }
        // The write never reaches the unit.
        if (take_failure(Op::Write, code, write_stage(code))) {
            // Nothing has moved on yet, so the host can send the same word again and the transfer
            // continues. A lost read is different: its word is gone.
            exchange.failed = true;
            exchanges_.push_back(std::move(exchange));
            return std::unexpected(transient(code));
        }
        // Starts out as success, which is what a write to a standard control leaves it at.
        CommandResult result;
        // Only a whole command changes what the unit keeps, not each word of a transfer.
        const bool completes =
            write_stage(code) == DdcPacket::Any || write_stage(code) == DdcPacket::Final;
        // The stage had to be read before this: receive() ends the transfer on its final word, and
        // afterwards write_stage() would answer Length.
        if (ddc_vcp::takes_transfers(code)) {
            result = receive(code, value, effect);
            // Counts the word even if receive() refused it, so a drop-off is reached by words
            // sent, not by words accepted.
            count_packet(effect);
        } else if (code >= ddc_vcp::kVendorFirst && code <= ddc_vcp::kVendorLast) {
            result = single(code, value, effect);
        } else if (auto it = standard_.find(code); it != standard_.end()) {
            it->second = value;
        } else {
            result = std::unexpected(unsupported(code));
        }
        // Set VCP Feature has no reply: a write the unit cannot act on is dropped where the
        // host cannot see it, and only the record tells.
        if (!result) {
            // The detail says more than the general text, so that text stands in just when there
            // is no detail.
            exchange.dropped = result.error().detail.empty()
                                   ? orvik_monitor::to_string(result.error())
                                   : result.error().detail;
            ORVIK_DEBUG(kLogTarget, "{}: write {:#04x} {:#06x} dropped: {}", config_.monitor, code,
                        value, exchange.dropped);
        } else if (completes) {
            // Copied here because on_change() may replace it once the lock is gone. A dropped
            // write reports no change.
            changed = changed_;
        }
        exchanges_.push_back(std::move(exchange));
    }
    // The order matters: the host gets the new EDID before the monitor leaves, and the callback
    // comes last, when saving the state can lock the unit again.
    if (effect.edid_changed) show_edid();
    if (effect.absence) leave(*effect.absence, effect.forever);
    if (changed) changed();
    return {};
}

std::expected<std::string, DdcError> DdcUnit::capabilities_string() {
    return std::string(
        "(prot(monitor)type(lcd)model(Nyra Zero)cmds(01 02 03 0C F3)"
        "vcp(10 12 14(05 06 08) 60(11 0F) D6(01 04) DF E0 E1 E2 E4 E5 E6 E7 E8 E9 EA EB EC EF "
        "F0)mccs_ver(2.1))");
}

// ---- Framing -----------------------------------------------------------------------------------

orvik_core::Instant DdcUnit::now() const {
    return clock_ != nullptr ? clock_->now() : orvik_core::Instant{};
}

// Looks up without creating an entry, unlike next_word(). A block of four bytes passes through
// Length, Data, Data and Final; codes that carry no block are Any.
DdcPacket DdcUnit::read_stage(std::uint8_t code) const {
    if (code != ddc_vcp::kIdentity && code != ddc_vcp::kSlotData) return DdcPacket::Any;
    auto it = outgoing_.find(code);
    if (it == outgoing_.end() || it->second.at_start()) return DdcPacket::Length;
    return it->second.at_final(read_block(code)) ? DdcPacket::Final : DdcPacket::Data;
}

// An entry in incoming_ means the length word has arrived, so its absence is what marks the next
// word as a length.
DdcPacket DdcUnit::write_stage(std::uint8_t code) const {
    if (!ddc_vcp::takes_transfers(code)) return DdcPacket::Any;
    auto it = incoming_.find(code);
    if (it == incoming_.end()) return DdcPacket::Length;
    return it->second.wants_data() ? DdcPacket::Data : DdcPacket::Final;
}

// Uses up the first entry that fits, so one entry fails one exchange and two equal ones fail two.
// An entry with packet Any fits each stage. The caller holds mutex_.
bool DdcUnit::take_failure(DdcExchangeFailure::Op op, std::uint8_t code, DdcPacket stage) {
    auto& failures = config_.faults.fail_once;
    const auto it = std::ranges::find_if(failures, [&](const DdcExchangeFailure& f) {
        return f.op == op && f.code == code && (f.packet == DdcPacket::Any || f.packet == stage);
    });
    if (it == failures.end()) return false;
    failures.erase(it);
    ORVIK_DEBUG(kLogTarget, "{}: failing an exchange on {:#04x} as configured", config_.monitor,
                code);
    return true;
}

std::uint16_t DdcUnit::next_word(std::uint8_t code) {
    auto& out = outgoing_[code];
    if (out.at_start()) {
        // The count starts again with the transfer, so drop_after_packet is measured from its
        // length word.
        packets_ = 0;
        // A bogus length word; the unit starts over at the next read.
        if (auto length = std::exchange(config_.faults.length_word, std::nullopt)) return *length;
    }
    // The block is fetched anew for each word, so it has to stay the same until the final one.
    // Unlike the length fault, which exchange() clears, the checksum fault stays on.
    return out.next(read_block(code), config_.faults.corrupt_checksum);
}

// The first word opens a transfer, the following ones fill it, and the last one closes and runs
// it. Success for an early word means just that it was taken in.
DdcUnit::CommandResult DdcUnit::receive(std::uint8_t code, std::uint16_t word, Effect& effect) {
    auto it = incoming_.find(code);
    if (it == incoming_.end()) {
        packets_ = 0;
        // Refused before an entry exists, so the next word on this code is again read as a length.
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
    // Removed whether or not the bytes are intact, so a bad checksum cannot leave the code stuck
    // in an old transfer.
    incoming_.erase(it);
    if (!received.intact) {
        auto reason = fmt::format("final word {:#06x} does not match the bytes", word);
        ORVIK_WARN(kLogTarget, "{}: transfer on {:#04x} dropped, {}", config_.monitor, code,
                   reason);
        // Damaged transfers stay in the record with their bytes and the reason, though they are
        // not carried out.
        transfers_.push_back({code, std::move(received.bytes), false, reason});
        return std::unexpected(DdcError{DdcError::Kind::InvalidReply, 0, code, std::move(reason)});
    }
    // Runs before the bytes are moved into the record below.
    auto r = transfer(code, received.bytes, effect);
    transfers_.push_back(
        {code, std::move(received.bytes), r.has_value(), r ? std::string{} : r.error().detail});
    return r;
}

// With drop_after_packet at 3, a block of four bytes gets its length and two data words through,
// and the unit leaves before the final word.
void DdcUnit::count_packet(Effect& effect) {
    ++packets_;
    // An unset optional equals no number, so without the fault this is false.
    if (config_.faults.drop_after_packet == packets_) {
        config_.faults.drop_after_packet.reset();
        ORVIK_DEBUG(kLogTarget, "{}: dropping off after packet {} as configured", config_.monitor,
                    packets_);
        // Just noted here, under the lock; get_vcp() and set_vcp() call leave() once they have
        // released it.
        effect.absence = config_.reset_absence;
    }
}

// ---- On and off the bus ------------------------------------------------------------------------

void DdcUnit::start() {
    // The host is held weakly; if it is gone, or there was none, the unit stays without a monitor.
    auto host = host_.lock();
    if (!host) return;
    auto bytes = edid();
    if (!bytes) {
        ORVIK_ERROR(kLogTarget, "EDID of {} cannot be built: {}", config_.monitor,
                    edid::to_string(bytes.error()));
        // Without an EDID the monitor is not added, so the host does not see this unit.
        return;
    }
    orvik_monitor::sim::SimMonitor monitor;
    monitor.name = config_.monitor;
    monitor.edid = std::move(*bytes);
    // Needs a shared_ptr that already owns the unit, so this cannot be moved into the constructor.
    monitor.control = shared_from_this();
    if (const auto mode = faults().monitor_mode) {
        // The host drives another mode than the EDID asks for.
        monitor.modes = {orvik_monitor::OutputMode{mode->first, mode->second, 60, 1}};
        monitor.width = mode->first;
        monitor.height = mode->second;
    }
    host->add_monitor(std::move(monitor));
}

// Call it without mutex_, which edid() takes. If the new EDID cannot be built, the host keeps the
// one it has.
void DdcUnit::show_edid() {
    auto host = host_.lock();
    auto bytes = edid();
    if (!host || !bytes) return;
    host->set_edid(config_.monitor, std::move(*bytes));
}

void DdcUnit::leave(orvik_core::Duration absence, bool forever) {
    orvik_core::Instant back;
    {
        std::lock_guard lock(mutex_);
        // The unit goes silent before the host is told, so whoever reacts to the host's event
        // finds it already absent.
        back = presence_.leave(absence, forever);
        // Half-finished transfers and the cache do not survive the absence: after its return, the
        // first word on a code is a length again. The records of exchanges and transfers are kept.
        outgoing_.clear();
        incoming_.clear();
        cache_ = {};
        packets_ = 0;
    }
    auto host = host_.lock();
    if (forever) {
        ORVIK_INFO(kLogTarget, "{}: off the bus for good", config_.monitor);
        // For good means the monitor is removed, with no return planned; a limited absence goes
        // through leave_until() below.
        if (host) host->remove_monitor(config_.monitor);
        return;
    }
    ORVIK_INFO(kLogTarget, "{}: off the bus for {} ms", config_.monitor,
               std::chrono::duration_cast<std::chrono::milliseconds>(absence).count());
    // The host brings the monitor back at the instant the unit answers again, on the same clock.
    if (host) host->leave_until(config_.monitor, back);
}

}  // namespace nyra::sim
