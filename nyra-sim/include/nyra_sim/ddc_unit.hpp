#pragma once
// An emulated HDMI or mDP unit behind its monitor's DDC/CI channel. It answers the standard VCP
// reads a monitor answers (brightness 0x10, contrast 0x12, ...) and the vendor codes 0xE0-0xF0:
//
// - multi-packet reads of the identity block (0xE1) and the selected factory slot (0xE8): a read
//   of the code gives the length word, then one word per two bytes, then the checksum word
//   (XOR of the bytes · 256 + 0x6A), and the next read starts over;
// - multi-packet writes (0xE4 screen, 0xE5 flash page, 0xE8 slot, 0xEB serial, 0xEF name,
//   0xF0 product id): the length word, one word per two bytes, then the final word, which the
//   unit checks (even length: XOR · 256 + 0x6A; odd length: last byte · 256 + XOR);
// - single writes: display mode (0xE2), erase of the alternate image (0xE6), reset (0xE7),
//   slot selection (0xE9), slot save (0xEA), page erase (0xEC).
//
// Choices of ours where the unit's side is not fixed by the protocol:
// - A final word that does not match the bytes received is refused with InvalidReply and the
//   transfer is dropped; so is a transfer of a code that takes none, a length word of 512 or
//   more, and a payload of the wrong size for its code (screen 10 bytes, serial and product id
//   4, slot block as length+3, 0xFF, payload, 0xFF). Every completed transfer is recorded, with
//   whether the unit accepted it.
// - A slot write lands in the cache of the slot selected at that time; 0xEA saves the cache of
//   the selected slot. Slot reads answer the saved contents.
// - Screen, serial, name and product id writes take effect at once: the monitor's EDID on the
//   host is rebuilt and replaced. The product id goes into the EDID's 16-bit product code.
// - A reset or a display-mode change (any of Disable, Enable, Reattach) takes the monitor off
//   the host; it comes back, with the same EDID, after the configured absence on the bench's
//   clock. While gone every exchange fails with an I/O error.
// - Flash pages are kept per page number; an erased or never written page reads as 0xFF bytes.
//   0xE6 erases the pages of the image that is not running.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <edid/builder.hpp>
#include <nyra/device/info.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/ddc.hpp>
#include <orvik_monitor/sim_host.hpp>

namespace nyra::sim {

class ReturnTimer;

/// Faults a DDC unit can be told to show.
struct DdcFaults {
    /// The unit drops off the bus once it has answered packet number N (from 1, the length word
    /// being the first) of a multi-packet read or write; it comes back after `reset_absence`.
    std::optional<std::size_t> drop_after_packet;
    /// Every multi-packet read answers a checksum word with its high byte inverted.
    bool corrupt_checksum = false;
    /// The probe (0xE0) answers this value instead of the unit's own.
    std::optional<std::uint16_t> probe_answer;
};

struct DdcUnitConfig {
    nyra::device::UnitType unit_type = nyra::device::UnitType::Hdmi;
    nyra::device::ActiveImage active_image = nyra::device::ActiveImage::Image1;
    std::uint32_t silicon_id = 0x2E0B1170;
    nyra::device::FirmwareVersion bootloader_version{1, 0, 0, 3, 0x1a2b};
    std::array<nyra::device::FirmwareVersion, 2> fw_version{
        nyra::device::FirmwareVersion{1, 4, 0, 12, 0x5e11}, nyra::device::FirmwareVersion{}};
    nyra::device::u128 nyra_id = 0x00C0FFEE87654321;
    std::array<std::vector<std::uint8_t>, 4> slots{};

    /// The monitor the unit sits behind and what its EDID says.
    std::string monitor = "HDMI-1";
    std::string name = "Nyra Zero";
    std::uint32_t serial = 10000;
    std::uint16_t product_id = 500;
    edid::SimpleScreen screen{{1024, 768}, edid::kTestScreenSizeMm, edid::kTestScreenRefreshHz};

    /// How long the monitor is gone after a reset, and after a display-mode change.
    orvik_core::Duration reset_absence = std::chrono::seconds(2);
    orvik_core::Duration display_absence = std::chrono::milliseconds(500);

    DdcFaults faults;
};

/// One multi-packet write the unit received, and whether it accepted it.
struct DdcTransfer {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> bytes;
    bool accepted = false;

    friend bool operator==(const DdcTransfer&, const DdcTransfer&) = default;
};

class DdcUnit final : public orvik_monitor::DdcChannel,
                      public std::enable_shared_from_this<DdcUnit> {
  public:
    static constexpr std::uint16_t kProbeAnswer = 0x0511;
    static constexpr std::size_t kFlashPageSize = 64;

    /// A unit that is not plugged into a host (its exchanges work, nothing is shown).
    explicit DdcUnit(DdcUnitConfig config);
    /// A unit whose monitor lives on `host`. `clock` must outlive the unit; `timer` brings the
    /// monitor back after an absence (without one the monitor stays gone, though the unit
    /// answers again once the absence has passed). Make the unit with std::make_shared.
    DdcUnit(DdcUnitConfig config, std::weak_ptr<orvik_monitor::sim::SimHost> host,
            orvik_core::Clock& clock, std::weak_ptr<ReturnTimer> timer);

    /// Plugs the monitor into the host with the unit's current EDID.
    void start();

    /// The 56-byte identity block the unit sends for 0xE1.
    std::vector<std::uint8_t> identity_block() const;
    /// The EDID the monitor shows now.
    std::expected<std::vector<std::uint8_t>, std::string> edid() const;
    /// Codes of every Get and Set VCP Feature received, in order.
    std::vector<std::uint8_t> reads() const;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes() const;
    /// Every multi-packet write completed, in order.
    std::vector<DdcTransfer> transfers() const;
    std::vector<std::uint8_t> slot(std::size_t index) const;
    /// A flash page's 64 bytes (0xFF when erased or never written).
    std::vector<std::uint8_t> flash_page(std::uint16_t page) const;
    std::size_t resets() const;
    /// Whether the unit answers now (false while its monitor is gone).
    bool present() const;
    const std::string& monitor_name() const { return config_.monitor; }

    void set_faults(DdcFaults faults);

  protected:
    std::expected<orvik_monitor::VcpValue, orvik_monitor::DdcError> get_vcp(
        std::uint8_t code) override;
    std::expected<void, orvik_monitor::DdcError> set_vcp(std::uint8_t code,
                                                         std::uint16_t value) override;
    std::expected<std::string, orvik_monitor::DdcError> capabilities_string() override;

  private:
    struct Incoming {
        std::uint16_t length = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::uint16_t next_word(std::uint8_t code, const std::vector<std::uint8_t>& bytes);
    std::expected<void, orvik_monitor::DdcError> receive(std::uint8_t code, std::uint16_t value,
                                                         bool& edid_changed);
    std::expected<void, orvik_monitor::DdcError> complete(std::uint8_t code,
                                                          const std::vector<std::uint8_t>& bytes,
                                                          bool& edid_changed);
    std::expected<void, orvik_monitor::DdcError> single(std::uint8_t code, std::uint16_t value,
                                                        std::optional<orvik_core::Duration>& gone);
    std::expected<std::vector<std::uint8_t>, std::string> edid_locked() const;
    bool present_locked();
    void count_packet(std::optional<orvik_core::Duration>& gone);
    void leave(orvik_core::Duration absence);
    void come_back(std::uint64_t leave);
    void show_edid();

    DdcUnitConfig config_;
    std::weak_ptr<orvik_monitor::sim::SimHost> host_;
    orvik_core::Clock* clock_ = nullptr;
    std::weak_ptr<ReturnTimer> timer_;

    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::uint16_t> standard_;
    std::map<std::uint8_t, std::size_t> cursor_;  // reads made of a transfer in progress
    std::map<std::uint8_t, Incoming> incoming_;   // writes in progress, by code
    std::uint8_t selected_slot_ = 0;
    std::array<std::optional<std::vector<std::uint8_t>>, 4> cache_{};
    std::map<std::uint16_t, std::vector<std::uint8_t>> flash_;
    std::vector<std::uint8_t> reads_;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes_;
    std::vector<DdcTransfer> transfers_;
    std::size_t packets_ = 0;  // packets of the multi-packet exchange in progress
    std::optional<orvik_core::Instant> back_at_;
    std::uint64_t leaves_ = 0;
    bool shown_ = false;
    std::size_t resets_ = 0;
};

/// Runs actions when the bench's clock reaches their instant, on a thread of its own; `settle`
/// runs those due at once on the caller's thread.
class ReturnTimer {
  public:
    explicit ReturnTimer(orvik_core::Clock& clock);
    ~ReturnTimer();
    ReturnTimer(const ReturnTimer&) = delete;
    ReturnTimer& operator=(const ReturnTimer&) = delete;

    void at(orvik_core::Instant when, std::function<void()> action);
    /// Runs every action due now; when it returns, none is running or due.
    void settle();

  private:
    void run();
    void run_due(std::unique_lock<std::mutex>& lock);

    orvik_core::Clock& clock_;
    std::mutex mutex_;
    std::mutex run_mutex_;  // held while actions run
    std::condition_variable cv_;
    std::multimap<orvik_core::Instant, std::function<void()>> due_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nyra::sim
