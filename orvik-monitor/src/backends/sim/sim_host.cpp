/*
 * Keeps a set of simulated monitors in memory and answers the same calls as the XRandR backend
 * from them. Monitors come from a JSON scenario or add_monitor, and complete() fills in what they
 * leave out. Monitors, listeners, the record of applies and the failures to inject are shared
 * under mutex_. A call that changes the monitors does so under the lock, releases it and then
 * tells the listeners. A monitor sent away returns when a later read or apply finds its time
 * reached, so those calls first bring back what is due.
 */
#include "orvik_monitor/sim_host.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <edid/builder.hpp>
#include <edid/parse.hpp>
#include <nlohmann/json.hpp>

#include "orvik_core/file.hpp"
#include "orvik_core/hex.hpp"
#include "orvik_monitor/events.hpp"

namespace orvik_monitor::sim {

namespace {

using nlohmann::json;

constexpr std::uint32_t kNoScalingDpi = 96;
constexpr double kMmPerInch = 25.4;

// 2560 pixels over 597 mm are 108.9 per inch, returned as 109. Zero means that the pixels or the
// millimetres are unknown.
std::uint32_t dpi_of(std::uint32_t pixels, std::uint32_t mm) {
    if (pixels == 0 || mm == 0) return 0;
    return static_cast<std::uint32_t>(std::lround(pixels * kMmPerInch / mm));
}

// Simulated rates are whole hertz, hence the denominator of 1.
OutputMode mode_at(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
    return OutputMode{width, height, refresh_hz, 1};
}

// complete() and read_layout_locked take the last entry as the largest mode, so the list has to be
// sorted again after an insertion. unique drops only neighbours that are equal, which is why it
// follows the sort.
void sort_modes(std::vector<OutputMode>& modes) {
    const auto key = [](const OutputMode& m) {
        const double hz = m.refresh_denominator == 0
                              ? 0.0
                              : static_cast<double>(m.refresh_numerator) / m.refresh_denominator;
        return std::tuple{m.width, m.height, hz};
    };
    std::ranges::sort(modes,
                      [&](const OutputMode& a, const OutputMode& b) { return key(a) < key(b); });
    const auto dup = std::ranges::unique(modes);
    modes.erase(dup.begin(), dup.end());
}

// Fills what a scenario or a caller left out: modes from the EDID's timing, the current size
// from the largest mode, the physical size from the EDID.
void complete(SimMonitor& m) {
    std::optional<edid::Edid> parsed;
    // An EDID that does not parse is no error: parsed stays empty and the steps below work with
    // the values given.
    if (auto p = edid::parse(m.edid)) parsed = std::move(*p);
    // A list that was given is not extended. Otherwise the EDID's timing goes before the monitor's
    // own size, with its rate rounded: 59.94 becomes 60.
    if (m.modes.empty()) {
        if (parsed && parsed->has_preferred_timing()) {
            const auto& t = parsed->preferred_timing;
            m.modes.push_back(mode_at(t.h_active, t.v_active,
                                      static_cast<std::uint32_t>(std::lround(t.refresh_hz()))));
        } else if (m.width != 0 && m.height != 0) {
            m.modes.push_back(mode_at(m.width, m.height, m.refresh_hz));
        }
    }
    sort_modes(m.modes);
    // Has to follow the sort, which puts the largest mode last. If either dimension is 0 both are
    // replaced, so that width and height belong to one mode.
    if ((m.width == 0 || m.height == 0) && !m.modes.empty()) {
        m.width = m.modes.back().width;
        m.height = m.modes.back().height;
    }
    // Width and height are filled as a pair, with width_mm deciding.
    if (m.width_mm == 0 && parsed) {
        m.width_mm = parsed->preferred_timing.width_mm;
        m.height_mm = parsed->preferred_timing.height_mm;
    }
}

// Turns builder errors into text that names the part of the scenario at fault. A member of the
// wrong type throws instead, and from_json catches that.
std::expected<std::vector<std::uint8_t>, std::string> edid_from_json(const json& j) {
    edid::EdidBuilder builder;
    const std::string vendor = j.value("vendor", std::string(edid::kStationManufacturerId));
    if (auto r = builder.set_vendor_data(edid::VendorData{
            vendor, j.value<std::uint16_t>("product_id", 0), j.value<std::uint32_t>("serial", 0),
            j.value<std::uint8_t>("week", 0), j.value<std::uint16_t>("year", 2020)});
        !r) {
        return std::unexpected(fmt::format("edid: {}", edid::to_string(r.error())));
    }
    if (j.contains("name")) {
        if (auto r = builder.set_monitor_name(j.at("name").get<std::string>()); !r) {
            return std::unexpected(fmt::format("edid.name: {}", edid::to_string(r.error())));
        }
    }
    // Giving a width makes the height required, as at() throws without it. The physical size
    // defaults to 0 and the rate to 60.
    if (j.contains("width")) {
        if (auto r = builder.set_detailed_timing(edid::TimingRequest{
                j.at("width").get<std::uint16_t>(), j.at("height").get<std::uint16_t>(),
                j.value<std::uint16_t>("width_mm", 0), j.value<std::uint16_t>("height_mm", 0),
                j.value("refresh", 60.0)});
            !r) {
            return std::unexpected(fmt::format("edid.width: {}", edid::to_string(r.error())));
        }
    }
    const auto bytes = builder.bytes();
    // Copies the first block alone, whatever else the builder's buffer holds.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + edid::kBlockSize);
}

std::expected<std::vector<std::uint8_t>, std::string> edid_from_hex(const std::string& hex) {
    auto bytes = orvik_core::decode_hex(hex);
    if (!bytes) return std::unexpected("edid_hex: " + std::string(to_string(bytes.error())));
    return std::move(*bytes);
}

// Reads an array such as [96, 96]; a shorter one makes at() throw instead of giving 0.
DpiPair pair_of(const json& j) {
    return DpiPair{j.at(0).get<std::uint32_t>(), j.at(1).get<std::uint32_t>()};
}

// Copies what the entry says and leaves the gaps to complete(), which from_json calls next. A
// missing name is refused, because later calls find a monitor by it. Other members that are left
// out keep the defaults of SimMonitor.
std::expected<SimMonitor, std::string> monitor_from_json(const json& j) {
    SimMonitor m;
    if (!j.contains("name")) return std::unexpected("monitor without a name");
    m.name = j.at("name").get<std::string>();
    m.adapter = j.value("adapter", m.adapter);
    // The described form wins when both are present. With neither, the EDID stays as SimMonitor
    // sets it.
    if (j.contains("edid")) {
        auto bytes = edid_from_json(j.at("edid"));
        if (!bytes) return std::unexpected(m.name + ": " + bytes.error());
        m.edid = std::move(*bytes);
    } else if (j.contains("edid_hex")) {
        auto bytes = edid_from_hex(j.at("edid_hex").get<std::string>());
        if (!bytes) return std::unexpected(m.name + ": " + bytes.error());
        m.edid = std::move(*bytes);
    }
    for (const json& mode : j.value("modes", json::array())) {
        // [1920, 1080] gets 60 Hz and [1920, 1080, 75] gets 75.
        m.modes.push_back(mode_at(mode.at(0).get<std::uint32_t>(), mode.at(1).get<std::uint32_t>(),
                                  mode.size() > 2 ? mode.at(2).get<std::uint32_t>() : 60));
    }
    if (j.contains("position")) {
        m.x = j.at("position").at(0).get<std::int32_t>();
        m.y = j.at("position").at(1).get<std::int32_t>();
    }
    if (j.contains("size")) {
        m.width = j.at("size").at(0).get<std::uint32_t>();
        m.height = j.at("size").at(1).get<std::uint32_t>();
    }
    if (j.contains("size_mm")) {
        m.width_mm = j.at("size_mm").at(0).get<std::uint32_t>();
        m.height_mm = j.at("size_mm").at(1).get<std::uint32_t>();
    }
    m.refresh_hz = j.value("refresh", m.refresh_hz);
    m.rotation = j.value("rotation", m.rotation);
    m.active = j.value("active", m.active);
    m.connected = j.value("connected", m.connected);
    if (j.contains("dpi")) {
        const json& d = j.at("dpi");
        // Once dpi is present, effective is required and the other three fall back to it. Without
        // dpi, read_outputs_locked calculates the values.
        Dpi dpi;
        dpi.effective = pair_of(d.at("effective"));
        dpi.angular = d.contains("angular") ? pair_of(d.at("angular")) : dpi.effective;
        dpi.raw = d.contains("raw") ? pair_of(d.at("raw")) : dpi.effective;
        dpi.default_dpi = d.contains("default") ? pair_of(d.at("default")) : dpi.effective;
        m.dpi = dpi;
    }
    return m;
}

}  // namespace

std::expected<std::shared_ptr<SimHost>, std::string> SimHost::from_json(std::string_view text) {
    // Bad syntax gives a discarded value here instead of an exception, while wrong member types
    // further down still throw; hence both the test and the try block.
    const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected("not a JSON object");
    auto host = std::make_shared<SimHost>();
    try {
        host->awareness_ = doc.value("dpi_awareness", host->awareness_);
        for (const json& entry : doc.value("monitors", json::array())) {
            auto monitor = monitor_from_json(entry);
            if (!monitor) return std::unexpected(monitor.error());
            complete(*monitor);
            // The empty last member means that the monitor is present. The handle counter only
            // goes up, so a returning monitor gets a number that no earlier one had.
            host->entries_.push_back(Entry{host->next_handle_++, std::move(*monitor), {}});
        }
    } catch (const json::exception& e) {
        // A member of the wrong type; nlohmann reports it by exception, which stops here.
        return std::unexpected(std::string("scenario: ") + e.what());
    }
    return host;
}

std::expected<std::shared_ptr<SimHost>, std::string> SimHost::from_file(
    const std::filesystem::path& file) {
    // A scenario is a few monitors: some kilobytes.
    const auto text = orvik_core::read_whole_file(file, orvik_core::kMiB);
    if (!text)
        return std::unexpected("cannot read " + file.string() + ": " + to_string(text.error()));
    return from_json(*text);
}

// Also finds a monitor that is away, which the calls that change the set need. The pointer leads
// into entries_, so it is good only while mutex_ is held and no entry is added or erased.
SimHost::Entry* SimHost::find_any(std::string_view name) {
    const auto it =
        std::ranges::find(entries_, name, [](const Entry& e) { return e.monitor.name; });
    return it == entries_.end() ? nullptr : &*it;
}

// Treats a monitor that is away as unknown. It goes by back_at without looking at the clock, so
// bring_back_due has to run first for a due return to count.
SimHost::Entry* SimHost::find(std::string_view name) {
    Entry* entry = find_any(name);
    return entry != nullptr && !entry->back_at ? entry : nullptr;
}

const SimHost::Entry* SimHost::find(std::string_view name) const {
    const auto it = std::ranges::find_if(
        entries_, [&](const Entry& e) { return e.monitor.name == name && !e.back_at; });
    return it == entries_.end() ? nullptr : &*it;
}

// Listeners run without mutex_ held, so they may call the host themselves; callers must have
// released it. The list is copied anew for each change, so a listener added meanwhile hears from
// the next one. With times at 2, the whole sequence of changes is sent twice.
void SimHost::announce(std::initializer_list<SimChange> changes, std::size_t times) const {
    for (std::size_t i = 0; i < times; ++i) {
        for (const SimChange change : changes) {
            std::vector<std::shared_ptr<const Listener>> listeners;
            {
                std::lock_guard lock(mutex_);
                listeners = listeners_;
            }
            for (const auto& listener : listeners) {
                {
                    // Removed since the copy was taken: never called again.
                    std::lock_guard lock(mutex_);
                    if (std::ranges::find(listeners_, listener) == listeners_.end()) continue;
                    // Marked in the same locked step as the check, so remove_change_listener
                    // either takes the listener out before this call starts or sees it in running_
                    // and waits.
                    running_.emplace(listener->id, std::this_thread::get_id());
                }
                listener->call(change);
                {
                    std::lock_guard lock(mutex_);
                    // A listener can be running on several threads, or nested on one, with an
                    // entry for each call. Only one entry of this thread is erased, so an outer
                    // call stays marked.
                    const auto [first, last] = running_.equal_range(listener->id);
                    for (auto it = first; it != last; ++it) {
                        if (it->second == std::this_thread::get_id()) {
                            running_.erase(it);
                            break;
                        }
                    }
                }
                // Wakes waiting removals, which then look at running_ again.
                listener_done_.notify_all();
            }
        }
    }
}

// Needs mutex_ held and therefore just counts the returns; the caller passes the count to
// announce_returns after unlocking. Without a clock no monitor comes back this way. One due at 5 s
// is back for a call at exactly 5 s.
std::size_t SimHost::bring_back_due() const {
    if (clock_ == nullptr) return 0;
    const auto now = clock_->now();
    std::size_t returned = 0;
    for (Entry& e : entries_) {
        if (e.back_at && *e.back_at <= now) {
            e.back_at.reset();
            // The old handle matches no entry from here on, so whoever still holds it sees that
            // monitor as gone.
            e.handle = next_handle_++;  // plugged in again
            ++returned;
        }
    }
    return returned;
}

void SimHost::announce_returns(std::size_t returned) const {
    if (returned > 0) announce({SimChange::Devices, SimChange::DisplayConfiguration}, returned);
}

// A monitor of the same name is replaced in place and keeps its handle, unless it was away: then
// it counts as plugged in again and gets a new one. complete() works on the caller's copy and
// needs no lock.
void SimHost::add_monitor(SimMonitor monitor) {
    complete(monitor);
    {
        std::lock_guard lock(mutex_);
        if (Entry* existing = find_any(monitor.name)) {
            existing->monitor = std::move(monitor);
            if (existing->back_at) existing->handle = next_handle_++;
            existing->back_at.reset();
        } else {
            entries_.push_back(Entry{next_handle_++, std::move(monitor), {}});
        }
    }
    announce({SimChange::Devices, SimChange::DisplayConfiguration});
}

// The entry stays in the list with back_at set, and a clock is needed for its return. A return
// that is due but not yet noticed by a read still counts as away, so it is moved without an
// announcement. False means that the name is unknown.
bool SimHost::leave_until(std::string_view name, orvik_core::Instant back) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = find_any(name);
        if (entry == nullptr) return false;
        const bool was_here = !entry->back_at;
        entry->back_at = back;
        if (!was_here) return true;  // already away: only its return moves
    }
    announce({SimChange::Devices, SimChange::DisplayConfiguration});
    return true;
}

// Keeps a pointer, so the clock has to live as long as the host uses it.
void SimHost::set_clock(const orvik_core::Clock& clock) {
    std::lock_guard lock(mutex_);
    clock_ = &clock;
}

bool SimHost::remove_monitor(std::string_view name) {
    bool was_here = false;
    {
        std::lock_guard lock(mutex_);
        const Entry* entry = find_any(name);
        if (entry == nullptr) return false;
        // Has to be read before the erase, which leaves entry dangling.
        was_here = !entry->back_at;
        std::erase_if(entries_, [&](const Entry& e) { return e.monitor.name == name; });
    }
    // A monitor already away was announced gone when it left.
    if (was_here) announce({SimChange::Devices, SimChange::DisplayConfiguration});
    return true;
}

// Swaps just the bytes: modes, sizes and handle stay, as complete() is not run again. It is
// announced as a device change alone, since the layout is untouched.
bool SimHost::set_edid(std::string_view name, std::vector<std::uint8_t> edid) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = find_any(name);
        if (entry == nullptr) return false;
        entry->monitor.edid = std::move(edid);
    }
    announce({SimChange::Devices});
    return true;
}

void SimHost::set_dpi_awareness(std::string awareness) {
    std::lock_guard lock(mutex_);
    awareness_ = std::move(awareness);
}

// Brings back due monitors before the search, so one whose time has come is found by this very
// call. The result is a copy.
std::optional<SimMonitor> SimHost::monitor(std::string_view name) const {
    std::optional<SimMonitor> found;
    std::size_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        returned = bring_back_due();
        if (const Entry* entry = find(name)) found = entry->monitor;
    }
    announce_returns(returned);
    return found;
}

std::vector<SimMonitor> SimHost::monitors() const {
    std::vector<SimMonitor> all;
    std::size_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        returned = bring_back_due();
        for (const Entry& e : entries_) {
            if (!e.back_at) all.push_back(e.monitor);
        }
    }
    announce_returns(returned);
    return all;
}

// Lasts for all later output reads until it is set again; an empty text ends the failure.
void SimHost::fail_enumeration(std::string text) {
    std::lock_guard lock(mutex_);
    enumeration_failure_ = std::move(text);
}

// Good for one apply, which clears it. It goes before a lasting failure from fail_applies, which
// takes over with the apply after that.
void SimHost::fail_next_apply(std::int32_t code) {
    std::lock_guard lock(mutex_);
    next_apply_failure_ = code;
}

// Lasts until it is called with nullopt.
void SimHost::fail_applies(std::optional<std::int32_t> code) {
    std::lock_guard lock(mutex_);
    apply_failure_ = code;
}

// An empty text switches the failure off.
void SimHost::fail_layout_reads(std::string text) {
    std::lock_guard lock(mutex_);
    layout_failure_ = std::move(text);
}

// Concerns applies alone; monitors that are added, leave or return are announced either way.
void SimHost::set_announce_changes(bool announce) {
    std::lock_guard lock(mutex_);
    announce_changes_ = announce;
}

SimHost::ListenerId SimHost::add_change_listener(ChangeListener listener) {
    std::lock_guard lock(mutex_);
    const ListenerId id = next_listener_++;
    listeners_.push_back(std::make_shared<const Listener>(Listener{id, std::move(listener)}));
    return id;
}

// Taking the listener off the list stops new calls, and the wait lets running ones finish, so that
// the caller can then destroy what the listener uses. The caller must not hold a lock that a
// running listener needs, or both wait forever.
void SimHost::remove_change_listener(ListenerId id) {
    std::unique_lock lock(mutex_);
    std::erase_if(listeners_, [&](const auto& l) { return l->id == id; });
    // Wait for calls on other threads; a listener removing itself is not waited for.
    listener_done_.wait(lock, [&] {
        const auto [first, last] = running_.equal_range(id);
        return std::all_of(first, last,
                           [](const auto& r) { return r.second == std::this_thread::get_id(); });
    });
}

// The lambda keeps a reference, so listener has to outlive the subscription. The host must be
// owned by a shared_ptr: otherwise weak_from_this() is empty and the subscription could not remove
// the listener.
SimHost::Subscription SimHost::announce_to(DisplayEventListener& listener) {
    const auto id = add_change_listener([&listener](SimChange change) {
        listener.raise(change == SimChange::Devices ? DisplayEvent::DeviceConfigurationChanged
                                                    : DisplayEvent::MonitorConfigurationChanged);
        // The listener's callbacks have seen the change when the changing call returns: a
        // configurator waiting for it never waits out its time-out because of thread timing.
        listener.sync();
    });
    return Subscription(weak_from_this(), id);
}

// Ends the subscription held so far, which would otherwise stay registered with no owner. Setting
// the other id to 0 keeps a later reset there from removing the listener taken over.
SimHost::Subscription& SimHost::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        host_ = std::move(other.host_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// May block until a running call has ended, as remove_change_listener does. If the host is gone or
// the id is 0 there is nothing to remove, so a second reset has no effect.
void SimHost::Subscription::reset() {
    if (auto host = host_.lock(); host && id_ != 0) host->remove_change_listener(id_);
    host_.reset();
    id_ = 0;
}

// Includes applies that failed, as each is recorded before it is checked.
std::vector<SimHost::Apply> SimHost::applies() const {
    std::lock_guard lock(mutex_);
    return applies_;
}

// 0 stands for no apply yet as well as for an apply with options 0; apply_count tells them apart.
std::uint32_t SimHost::last_apply_options() const {
    std::lock_guard lock(mutex_);
    return applies_.empty() ? 0 : applies_.back().options;
}

std::size_t SimHost::apply_count() const {
    std::lock_guard lock(mutex_);
    return applies_.size();
}

std::expected<HostOutputs, MonitorError> SimHost::read_outputs() {
    std::size_t returned = 0;
    // The lambda limits the lock to the read, so it is released before listeners are called.
    // Returns are announced even when the read fails.
    auto outputs = [&]() -> std::expected<HostOutputs, MonitorError> {
        std::lock_guard lock(mutex_);
        returned = bring_back_due();
        return read_outputs_locked();
    }();
    announce_returns(returned);
    return outputs;
}

// Needs mutex_ held. Monitors that are disconnected or away are left out and take up no index.
std::expected<HostOutputs, MonitorError> SimHost::read_outputs_locked() const {
    if (!enumeration_failure_.empty()) {
        return std::unexpected(MonitorError::enumeration_failure(enumeration_failure_));
    }
    HostOutputs host;
    host.dpi_awareness = awareness_;
    std::vector<std::string> adapters;
    std::vector<std::uint32_t> per_adapter;
    for (const Entry& e : entries_) {
        const SimMonitor& m = e.monitor;
        if (!m.connected || e.back_at) continue;
        // index runs over the whole host and output_index over one adapter. Three monitors on
        // adapters A, B and A get the indexes 0, 1, 2 and the output indexes 0, 0, 1.
        auto adapter = std::ranges::find(adapters, m.adapter);
        if (adapter == adapters.end()) {
            adapters.push_back(m.adapter);
            per_adapter.push_back(0);
            // push_back can move the elements, so the iterator is taken anew.
            adapter = adapters.end() - 1;
        }
        OutputInfo out;
        out.adapter = m.adapter;
        out.device_name = m.name;
        out.handle = e.handle;
        out.modes = m.modes;
        out.index = static_cast<std::uint32_t>(host.outputs.size());
        out.output_index = per_adapter[static_cast<std::size_t>(adapter - adapters.begin())]++;
        out.width_mm = m.width_mm;
        out.height_mm = m.height_mm;
        out.edid = m.edid;
        out.rotation = m.rotation;
        // An inactive monitor is listed without a rectangle or current mode. For an active one at
        // x 1920 with width 1920 the rectangle ends at 3840.
        if (m.active) {
            out.attached_to_desktop = true;
            out.desktop_rect = Rect{m.x, m.y, m.x + static_cast<std::int32_t>(m.width),
                                    m.y + static_cast<std::int32_t>(m.height)};
            out.current_mode = CurrentMode{m.width, m.height, m.refresh_hz, 32};
        }
        // A DPI given for the monitor replaces all four pairs; otherwise they are derived as in
        // the XRandR backend, with 96 as the effective value.
        if (m.dpi) {
            out.dpi = *m.dpi;
        } else {
            out.dpi.raw = {dpi_of(m.width, m.width_mm), dpi_of(m.height, m.height_mm)};
            out.dpi.angular = out.dpi.raw;
            out.dpi.effective = {kNoScalingDpi, kNoScalingDpi};
            out.dpi.default_dpi = out.dpi.effective;
        }
        host.outputs.push_back(std::move(out));
    }
    return host;
}

// A handle from before a monitor's return gives false although the monitor is back, since the
// return changed its handle.
bool SimHost::is_connected(std::uint64_t handle) {
    bool connected = false;
    std::size_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        returned = bring_back_due();
        const auto it = std::ranges::find(entries_, handle, &Entry::handle);
        connected = it != entries_.end() && !it->back_at && it->monitor.connected;
    }
    announce_returns(returned);
    return connected;
}

std::shared_ptr<DdcChannel> SimHost::open_control(const OutputInfo& output) {
    std::shared_ptr<DdcChannel> control;
    std::size_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        returned = bring_back_due();
        const auto it = std::ranges::find(entries_, output.handle, &Entry::handle);
        if (it != entries_.end() && !it->back_at) control = it->monitor.control;
    }
    announce_returns(returned);
    return control;
}

std::expected<std::vector<LayoutOutput>, std::string> SimHost::read_layout() {
    std::vector<LayoutOutput> layout;
    std::string failure;
    std::size_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        returned = bring_back_due();
        // Copied under the lock and returned after the announcement, so listeners hear of returns
        // even if the read fails.
        if (!layout_failure_.empty()) failure = layout_failure_;
        layout = read_layout_locked();
    }
    announce_returns(returned);
    if (!failure.empty()) return std::unexpected(std::move(failure));
    return layout;
}

// Needs mutex_ held. Unlike read_outputs_locked it keeps disconnected monitors, but does not show
// them as active whatever their own flag says.
std::vector<LayoutOutput> SimHost::read_layout_locked() const {
    std::vector<LayoutOutput> layout;
    for (const Entry& e : entries_) {
        if (e.back_at) continue;
        const SimMonitor& m = e.monitor;
        LayoutOutput out;
        out.name = m.name;
        out.handle = e.handle;
        out.connected = m.connected;
        out.active = m.connected && m.active;
        out.x = m.x;
        out.y = m.y;
        out.width = m.width;
        out.height = m.height;
        out.refresh_hz = m.refresh_hz;
        // The largest mode stands for the preferred one, unlike in the XRandR backend, which takes
        // the first that the output lists.
        if (!m.modes.empty()) {
            out.preferred_width = m.modes.back().width;
            out.preferred_height = m.modes.back().height;
        }
        layout.push_back(std::move(out));
    }
    return layout;
}

std::expected<void, ConfigError> SimHost::apply_layout(std::span<const Placement> placements,
                                                       std::uint32_t options) {
    std::size_t returned = 0;
    // The value tells whether the change is to be announced, which can be done only after the
    // lambda has released the lock.
    auto applied = [&]() -> std::expected<bool, ConfigError> {
        std::lock_guard lock(mutex_);
        returned = bring_back_due();
        return apply_layout_locked(placements, options);
    }();
    // Returns this apply saw come before the apply's own change.
    announce_returns(returned);
    if (!applied) return std::unexpected(applied.error());
    if (*applied) announce({SimChange::DisplayConfiguration});
    return {};
}

std::expected<bool, ConfigError> SimHost::apply_layout_locked(std::span<const Placement> placements,
                                                              std::uint32_t options) {
    applies_.push_back(Apply{options, clock_ != nullptr ? clock_->now() : orvik_core::Instant{}});
    if (next_apply_failure_) {
        const std::int32_t code = *std::exchange(next_apply_failure_, std::nullopt);
        return std::unexpected(ConfigError::from_code(code));
    }
    if (apply_failure_) return std::unexpected(ConfigError::from_code(*apply_failure_));
    // Check everything first: an apply changes all or nothing.
    for (const Placement& p : placements) {
        // A monitor that is away counts as an unknown name. Disabling asks for nothing more, so a
        // disconnected monitor can be switched off but not on.
        const Entry* entry = find(p.name);
        if (entry == nullptr) return std::unexpected(ConfigError::invalid_parameter());
        if (!p.enabled) continue;
        if (p.width == 0 || p.height == 0) {
            return std::unexpected(ConfigError::invalid_parameter());
        }
        if (!entry->monitor.connected) {
            return std::unexpected(ConfigError::bad_configuration());
        }
    }
    for (const Placement& p : placements) {
        // The pointer cannot be null: the loop above found each name, and mutex_ has been held
        // since.
        SimMonitor& m = find(p.name)->monitor;
        m.active = p.enabled;
        if (!p.enabled) continue;
        // A size the monitor lacks joins its modes at the present rate, much as the XRandR backend
        // adds or creates one. Sorting keeps the largest last for read_layout_locked.
        const bool has_mode = std::ranges::any_of(m.modes, [&](const OutputMode& mode) {
            return mode.width == p.width && mode.height == p.height;
        });
        if (!has_mode) {
            m.modes.push_back(mode_at(p.width, p.height, m.refresh_hz));
            sort_modes(m.modes);
        }
        m.x = p.x;
        m.y = p.y;
        m.width = p.width;
        m.height = p.height;
    }
    return announce_changes_;
}

}  // namespace orvik_monitor::sim
