/*
 * Simulates a USB-C unit that a host drives through HID reports and that shows up as a monitor on
 * a simulated host. Writes, feature reports and feature reads all pass through admit, which counts
 * and timestamps them and decides whether they fail, and they are then logged in exchanges_. The
 * unit's state is shared between threads and is changed under mutex_. Work that leaves the object,
 * such as plugging the monitor or calling the change callback, is done after the mutex is
 * released. state and restore carry the lasting part of the unit from one instance to another.
 */
#include "nyra_sim/usbc_unit.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/log_target.hpp"

namespace nyra::sim {

namespace {

using nyra::device::ActiveImage;
using nyra::device::LedMode;
using nyra::hid::HidError;

// The error text of a vanished device through hidraw.
constexpr std::string_view kGoneText = "No such device";

}  // namespace

UsbcUnit::UsbcUnit(UsbcUnitConfig config, std::shared_ptr<orvik_monitor::sim::SimHost> host,
                   orvik_core::Clock& clock)
    : config_(std::move(config)), host_(std::move(host)), clock_(clock), presence_(&clock) {
    // The configured value is only the starting point; queries, snapshots and start() look at
    // display_enabled_ from here on.
    display_enabled_ = config_.display_enabled;
}

// Takes no lock: it reads descriptive fields of config_ that neither restore nor the fault setters
// change.
nyra::hid::HidDeviceInfo UsbcUnit::hid_info() const {
    nyra::hid::HidDeviceInfo info;
    info.path = config_.path;
    info.vendor_id = config_.vendor_id;
    info.product_id = config_.product_id;
    info.serial_number = config_.serial_number;
    info.release_number = config_.release_number;
    info.manufacturer_string = config_.manufacturer;
    info.product_string = config_.product;
    // Usage pages from 0xFF00 up are the range HID leaves to vendors.
    info.usage_page = 0xFF00;
    info.usage = 0x0001;
    info.interface_number = 0;
    return info;
}

bool UsbcUnit::present() const {
    std::lock_guard lock(mutex_);
    return presence_.present();
}

std::vector<std::uint8_t> UsbcUnit::identity_report() const {
    std::lock_guard lock(mutex_);
    return identity_report_locked();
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

// An index past the last slot yields an empty vector, which a caller cannot tell from an empty
// slot.
std::vector<std::uint8_t> UsbcUnit::slot(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < config_.slots.size() ? config_.slots[index] : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> UsbcUnit::edid() const {
    std::lock_guard lock(mutex_);
    return presented_edid_locked();
}

// A row that was never written reads as kFlashRowSize zeros. The lookup uses find, so that reading
// does not add an entry that state() would then copy.
std::vector<std::uint8_t> UsbcUnit::flash_row(std::size_t row) const {
    std::lock_guard lock(mutex_);
    auto it = flash_.find(row);
    return it != flash_.end() ? it->second : std::vector<std::uint8_t>(usbc::kFlashRowSize, 0);
}

std::vector<std::uint16_t> UsbcUnit::refused_rows() const {
    std::lock_guard lock(mutex_);
    return refused_rows_;
}

std::size_t UsbcUnit::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

// The number is compared with a running count that clear_exchanges does not reset. With the count
// at 5, passing 6 fails the next exchange, while 3 no longer matches anything.
void UsbcUnit::fail_exchange(std::size_t number, std::string message) {
    std::lock_guard lock(mutex_);
    config_.fail_exchange = number;
    config_.fail_message = std::move(message);
}

void UsbcUnit::refuse_edid_page(std::optional<std::size_t> page) {
    std::lock_guard lock(mutex_);
    config_.refuse_edid_page = page;
}

// Goes through the locking getter instead of holding the mutex over the call, because apply takes
// the mutex itself.
void UsbcUnit::start() {
    if (display_enabled()) apply(HostAction::Plug);
}

// Copies everything under one lock, so the parts belong to the same moment. The exchange log, the
// configured faults and the presence on the bus are not part of the snapshot.
UsbcUnitState UsbcUnit::state() const {
    std::lock_guard lock(mutex_);
    UsbcUnitState st;
    st.active_image = config_.active_image;
    st.fw_version = config_.fw_version;
    st.slots = config_.slots;
    st.led = led_;
    st.display_enabled = display_enabled_;
    // Only written pages are saved, and the length doubles as the page count: two written pages
    // give 2 * kEdidPageSize bytes, from which restore gets the 2 back by division.
    st.edid.assign(edid_.begin(), edid_.begin() + static_cast<std::ptrdiff_t>(edid_pages_written_ *
                                                                              usbc::kEdidPageSize));
    st.flash = flash_;
    st.meta_written = complete_update_locked();
    return st;
}

// Replaces the unit's memory only. The host is not touched and the change callback is not called,
// so a monitor appears only with a later start() or command.
void UsbcUnit::restore(const UsbcUnitState& st) {
    std::lock_guard lock(mutex_);
    config_.active_image = st.active_image;
    config_.fw_version = st.fw_version;
    config_.slots = st.slots;
    led_ = st.led;
    display_enabled_ = st.display_enabled;
    // Cleared first, so that nothing of the previous EDID remains behind the restored pages.
    edid_ = {};
    // Rounds down to whole pages and caps at the buffer, so the copy neither reads past the
    // snapshot nor writes past edid_. A trailing partial page is dropped.
    const std::size_t pages =
        std::min(st.edid.size() / usbc::kEdidPageSize, edid_.size() / usbc::kEdidPageSize);
    std::copy_n(st.edid.begin(), pages * usbc::kEdidPageSize, edid_.begin());
    edid_pages_written_ = pages;
    flash_ = st.flash;
    restore_update_locked(st.meta_written);
}

// Replaces an earlier callback; an empty function turns notification off. The callback runs
// without the mutex held, so it may call state().
void UsbcUnit::on_change(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
}

// An absent unit refuses before the counter is looked at, so it does not use up a configured
// failure. With open_failures at 2, the first two opens of a present unit fail and the third
// succeeds.
bool UsbcUnit::admit_open() {
    std::lock_guard lock(mutex_);
    if (!presence_.present()) return false;
    if (config_.open_failures == 0) return true;
    --config_.open_failures;
    ORVIK_DEBUG(kLogTarget, "{}: failing an open as configured", config_.path);
    return false;
}

std::uint64_t UsbcUnit::generation() const {
    std::lock_guard lock(mutex_);
    return presence_.generation();
}

// ---- Exchanges ---------------------------------------------------------------------------------

std::optional<HidError> UsbcUnit::admit(std::uint64_t generation, Exchange& exchange) {
    // Counted before any check, so attempts on a vanished unit also move the number that
    // fail_exchange is compared with.
    ++exchange_count_;
    exchange.time = clock_.now();
    std::optional<HidError> error;
    // A handle with an outdated generation gets the same error as an absent unit, even when the
    // unit is back on the bus. This check comes first, so a configured failure whose number falls
    // here is passed over.
    if (!presence_.present() || generation != presence_.generation()) {
        error = HidError::library(std::string(kGoneText));
    } else if (config_.fail_exchange == exchange_count_) {
        error = HidError::library(config_.fail_message);
        ORVIK_DEBUG(kLogTarget, "{}: failing exchange {} as configured", config_.path,
                    exchange_count_);
    }
    exchange.failed = error.has_value();
    return error;
}

// Admits, logs and carries out one output report, then updates the host and notifies. The data
// must hold at least the report number, which is read from its first byte.
std::expected<std::size_t, HidError> UsbcUnit::write(std::uint64_t generation,
                                                     std::span<const std::uint8_t> data) {
    // Declared outside the locked block because the host action is decided under the mutex but
    // performed after it.
    HostAction action = HostAction::None;
    {
        std::lock_guard lock(mutex_);
        Exchange ex{Exchange::Kind::Write, data[0], {data.begin(), data.end()}, {}, false, {}};
        auto error = admit(generation, ex);
        if (!error && data[0] == usbc::kCommandReport) {
            // Asked before logging and before command runs, so a refused command is logged as
            // failed and has no effect.
            error = refused_command(data);
            ex.failed = error.has_value();
        }
        // Logged ahead of the early return, so failed writes appear in the record too.
        exchanges_.push_back(ex);
        if (error) return std::unexpected(*error);
        // Reports with any other number are accepted and logged without further effect.
        if (data[0] == usbc::kCommandReport) {
            action = command(data);
        } else if (data[0] == usbc::kFlashRowReport) {
            flash_row_written(data);
        }
    }
    // Must follow the locked block: apply takes the mutex itself and then calls into the host.
    apply(action);
    // Flash-mode, row and slot selections are forgotten at a restart anyway.
    const bool selection =
        data[0] == usbc::kCommandReport && data.size() > 1 &&
        (data[1] == usbc::command::kFlashMode || data[1] == usbc::command::kFlashRow ||
         data[1] == usbc::command::kSelectSlot);
    if (!selection) notify_changed();
    return data.size();
}

std::expected<std::size_t, HidError> UsbcUnit::send_feature(std::uint64_t generation,
                                                            std::span<const std::uint8_t> data) {
    auto sent = send_feature_locked(generation, data);
    // A report cut short by the partial_send fault still returns a byte count, so it counts as
    // sent and notifies as well.
    if (sent) notify_changed();
    return sent;
}

// Copies the callback under the mutex and calls the copy without it. The callback can then query
// the unit without a deadlock, even while on_change replaces the original.
void UsbcUnit::notify_changed() {
    std::function<void()> changed;
    {
        std::lock_guard lock(mutex_);
        changed = changed_;
    }
    if (changed) changed();
}

// Despite the suffix, this takes the mutex itself, so a caller must not hold it. It is split from
// send_feature so that the lock is gone before the notification.
std::expected<std::size_t, HidError> UsbcUnit::send_feature_locked(
    std::uint64_t generation, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    Exchange ex{Exchange::Kind::SendFeature, data[0], {data.begin(), data.end()}, {}, false, {}};
    auto error = admit(generation, ex);
    if (!error) {
        // The exchange with nullopt makes the fault fire once. It is reached only after admit
        // succeeds, so a failed exchange leaves it armed.
        if (auto part = std::exchange(config_.partial_send, std::nullopt)) {
            // Cut short on the way: the unit never sees a whole report and ignores it.
            const std::size_t taken = std::min(*part, data.size());
            ORVIK_DEBUG(kLogTarget, "{}: feature report {:#04x} cut at {} bytes as configured",
                        config_.path, data[0], taken);
            // The log keeps just the bytes that arrived: a cut at 10 of 64 bytes records 10 and
            // returns 10.
            ex.bytes.resize(taken);
            exchanges_.push_back(std::move(ex));
            return taken;
        }
        error = feature_sent(data);
        ex.failed = error.has_value();
    }
    exchanges_.push_back(std::move(ex));
    if (error) return std::unexpected(*error);
    return data.size();
}

// On entry the first byte of the buffer names the wanted report, so the buffer must not be empty.
// On success the reply overwrites it from the start.
std::expected<std::size_t, HidError> UsbcUnit::get_feature(std::uint64_t generation,
                                                           std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    Exchange ex{
        Exchange::Kind::GetFeature, buffer[0], {buffer.begin(), buffer.end()}, {}, false, {}};
    if (auto error = admit(generation, ex)) {
        exchanges_.push_back(std::move(ex));
        return std::unexpected(*error);
    }
    auto reply = feature_reply(buffer[0]);
    if (!reply) {
        ex.failed = true;
        exchanges_.push_back(std::move(ex));
        return std::unexpected(reply.error());
    }
    // The reply is cut to the buffer, and a fault can shorten it further but not lengthen it. With
    // a 64-byte buffer and a 61-byte reply, a fault of 10 gives 10 and a fault of 100 still gives
    // 61.
    std::size_t count = std::min(buffer.size(), reply->size());
    // These two faults are not cleared after use, unlike partial_send, so they shorten each
    // matching read.
    const std::optional<std::size_t> short_by_fault =
        buffer[0] == usbc::kIdentityReport   ? config_.short_identity
        : buffer[0] == usbc::kSlotReadReport ? config_.short_slot_read
                                             : std::nullopt;
    if (short_by_fault) count = std::min(count, *short_by_fault);
    std::copy_n(reply->begin(), count, buffer.begin());
    // The log holds the shortened reply that the host received, next to the request bytes copied
    // before the buffer was overwritten.
    ex.reply.assign(reply->begin(), reply->begin() + static_cast<std::ptrdiff_t>(count));
    exchanges_.push_back(std::move(ex));
    return count;
}

// ---- On and off the bus ------------------------------------------------------------------------

void UsbcUnit::drop_off_bus(orvik_core::Duration absence, bool forever) {
    presence_.leave(absence, forever);
    // Flash mode and the selected row do not survive leaving the bus. Slots, EDID and written
    // flash rows are left as they are.
    flash_mode_ = false;
    selected_row_.reset();
}

// Copies what it needs under the mutex and calls the host without it. With no host the unit is a
// HID device only and this does nothing.
void UsbcUnit::apply(HostAction action) {
    if (!host_ || action == HostAction::None) return;
    std::vector<std::uint8_t> bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> mode;
    bool no_monitor = false;
    {
        std::lock_guard lock(mutex_);
        bytes = presented_edid_locked();
        mode = config_.monitor_mode;
        no_monitor = config_.no_monitor;
    }
    // A replug removes first and adds afterwards, so the host sees the monitor under this name
    // leave and come back.
    if (action == HostAction::Unplug || action == HostAction::Replug) {
        host_->remove_monitor(config_.monitor_name);
    }
    // no_monitor holds back the plugging only; an unplug still goes to the host.
    if ((action == HostAction::Plug || action == HostAction::Replug) && !no_monitor) {
        orvik_monitor::sim::SimMonitor monitor;
        monitor.name = config_.monitor_name;
        monitor.edid = std::move(bytes);
        if (mode) {
            // The host drives another mode than the EDID asks for.
            monitor.modes = {orvik_monitor::OutputMode{mode->first, mode->second, 60, 1}};
            monitor.width = mode->first;
            monitor.height = mode->second;
        }
        host_->add_monitor(std::move(monitor));
    }
}

}  // namespace nyra::sim
