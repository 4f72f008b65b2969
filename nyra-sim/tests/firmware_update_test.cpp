// Firmware updates on both transports against the emulated units, on the virtual clock: the
// traffic exchange by exchange, progress, refusals, failures mid-update and the image a reset
// boots afterwards. The update images are nyra/tests/fixtures/firmware/ddc-update.fw and
// usbc-update.fw (written by scripts/make-firmware-fixtures, described in the README there).
// Expected words and bytes are spelled out here rather than taken from the protocol headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>
#include <nyra/device/ddc/firmware_update.hpp>
#include <nyra/device/ddc/nyravcp.hpp>
#include <nyra/device/usbc/firmware_update.hpp>
#include <nyra/device/usbc/usbc.hpp>
#include <nyra/firmware/encrypted.hpp>
#include <nyra_test_support/loopback.hpp>
#include <nyra_test_support/not_regular_files.hpp>
#include <orvik_core/file.hpp>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::ActiveImage;
using nyra::device::DeviceAccessError;
using nyra::device::DeviceInfo;
using nyra::device::FirmwareVersion;
using nyra::sim::Bench;
using orvik_logger::Level;
using Bytes = std::vector<std::uint8_t>;
using Kind = DeviceAccessError::Kind;
namespace ddc = nyra::device::ddc;
namespace usbc = nyra::device::usbc;
namespace vcp = nyra::device::ddc::nyravcp;

/// The version both update images carry (in the plain images' headers and in the meta rows).
constexpr FirmwareVersion kFileVersion{2, 5, 3, 40000, 0};

std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(NYRA_FIXTURE_DIR) / "firmware" / name;
}

Bytes read_fixture(std::string_view name) {
    auto bytes = orvik_core::read_whole_file_bytes(fixture(name), orvik_core::kMiB);
    EXPECT_TRUE(bytes) << name;
    return bytes ? *bytes : Bytes{};
}

/// A result as a failure message shows it: "success" or the error's debug form.
std::string outcome(const std::expected<void, DeviceAccessError>& r) {
    return r ? "success" : debug(r.error());
}

std::string_view image_name(ActiveImage image) {
    switch (image) {
        case ActiveImage::Image1:
            return "image1";
        case ActiveImage::Image2:
            return "image2";
        case ActiveImage::Bootloader:
            return "bootloader";
        case ActiveImage::Invalid:
            break;
    }
    return "invalid";
}

/// Records every percentage; checks that after each of `units` rows or pages it is the share
/// of them written before that one (0 first), and that a last call says exactly 100.
struct ProgressLog {
    std::vector<float> values;
    nyra::device::FirmwareProgress callback() {
        return [this](float percent) { values.push_back(percent); };
    }
    void expect_complete(std::size_t units) const {
        ASSERT_EQ(values.size(), units + 1);
        for (std::size_t i = 0; i < units; ++i) {
            EXPECT_FLOAT_EQ(values[i], 100.0f * static_cast<float>(i) / static_cast<float>(units))
                << "call " << i << " of " << units;
            EXPECT_LT(values[i], 100.0f) << "call " << i;
        }
        EXPECT_EQ(values.back(), 100.0f);
    }
};

/// A copy of a fixture without its last `cut` bytes, in a temporary folder.
// A copy of a fixture cut to `size` bytes, or grown to it with zeros (sparse: a file of
// gigabytes costs no disk).
class ResizedCopy {
  public:
    ResizedCopy(std::string_view name, std::uint64_t size) : folder_("nyra-resized-image") {
        path_ = folder_.path() / name;
        std::filesystem::copy_file(fixture(name), path_);
        std::filesystem::resize_file(path_, size);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    nyra_test_support::TempFolder folder_;
    std::filesystem::path path_;
};

// ---- DDC ---------------------------------------------------------------------------------------

using Write = std::pair<std::uint8_t, std::uint16_t>;

/// One page of an update as the unit received it: an erase-only command, or a 0xE5 transfer
/// with the bytes it carried (page number and 64 bytes).
struct PageCommand {
    std::uint16_t page = 0;
    bool erase_only = false;
    Bytes bytes;
};

class DdcUpdateTest : public ::testing::Test {
  protected:
    void start(ActiveImage running) {
        const std::string scenario = R"({"ddc": [{"monitor": "HDMI-7", "active_image": ")" +
                                     std::string(image_name(running)) + R"(",
            "firmware": [{"major": 1, "minor": 4, "revision": 0, "build": 12},
                         {"major": 1, "minor": 3, "revision": 0, "build": 9}],
            "reset_ms": 2000}]})";
        auto made = Bench::from_scenario(scenario, clock);
        ASSERT_TRUE(made) << to_string(made.error());
        bench.emplace(std::move(*made));
        unit = bench->ddc_units().at(0);
        info = DeviceInfo{};
        info.active_image = running;
    }

    std::expected<void, DeviceAccessError> update(const std::filesystem::path& file) {
        return ddc::firmware_update(*unit, clock, info, file, progress.callback());
    }

    /// The Set VCP Features the unit received, in order.
    std::vector<Write> unit_writes() const {
        std::vector<Write> out;
        for (const auto& e : unit->exchanges()) {
            if (e.op == nyra::sim::DdcExchange::Op::Write) out.emplace_back(e.code, e.value);
        }
        return out;
    }
    /// How many Get VCP Features the unit received.
    std::size_t unit_reads() const {
        return static_cast<std::size_t>(std::ranges::count(
            unit->exchanges(), nyra::sim::DdcExchange::Op::Read, &nyra::sim::DdcExchange::op));
    }

    /// The unit's writes after the first `from`, split into the image erase and page commands.
    std::vector<PageCommand> page_commands(std::size_t from = 0) {
        const auto all = unit_writes();
        const std::span<const Write> writes(all);
        const auto transfers = unit->transfers();
        std::vector<PageCommand> pages;
        std::size_t transfer = 0;
        for (std::size_t i = from; i < writes.size();) {
            if (writes[i].first == 0xEC) {
                pages.push_back({writes[i].second, true, {}});
                ++i;
            } else if (writes[i].first == 0xE5) {
                EXPECT_LT(transfer, transfers.size());
                if (transfer >= transfers.size()) break;
                const auto& t = transfers[transfer++];
                EXPECT_TRUE(t.accepted);
                pages.push_back(
                    {static_cast<std::uint16_t>((t.bytes[0] << 8) | t.bytes[1]), false, t.bytes});
                i += 35;  // length word, 33 data words, final word
            } else {
                ADD_FAILURE() << "unexpected write to " << int{writes[i].first};
                ++i;
            }
        }
        return pages;
    }

    DeviceInfo identity() {
        auto read = vcp::fetch_device_info(*unit, clock);
        EXPECT_TRUE(read) << debug(read.error());
        return read ? *read : DeviceInfo{};
    }

    void reset() {
        vcp::sw_reset(*unit);
        clock.advance(2s);
        ASSERT_TRUE(unit->present());
    }

    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<nyra::sim::DdcUnit> unit;
    DeviceInfo info;
    ProgressLog progress;
    orvik_logger::ScopedCapture logs;
};

TEST_F(DdcUpdateTest, WritesTheImageNotRunningPageByPage) {
    const Bytes file = read_fixture("ddc-update.fw");
    // Flash data: 2048 zero bytes, image 1 (30720 bytes, from file offset 256), image 2.
    auto flash_page = [&](std::uint16_t page) {
        const std::size_t at = 256 + std::size_t{page} * 64 - 2048;
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + 64));
    };
    // The fixture's pages of 64 × 0x00, 64 × 0xFF and 63 × 0xFF then 0x00, in flash pages.
    struct Case {
        ActiveImage running;
        std::uint16_t first, last;
        std::uint16_t zeros, ones, almost;
        std::vector<Write> almost_words;  // the full write of the 63 × 0xFF + 0x00 page
    };
    auto words = [](std::uint16_t page, std::uint16_t final_word) {
        std::vector<Write> w{{0xE5, 0x0042}, {0xE5, page}};
        w.insert(w.end(), 31, Write{0xE5, 0xFFFF});
        w.push_back({0xE5, 0xFF00});
        w.push_back({0xE5, final_word});
        return w;
    };
    const Case cases[] = {
        // Page 524 = 0x020C: XOR 0x02 ^ 0x0C ^ 0xFF (63 × 0xFF) = 0xF1.
        {ActiveImage::Image1, 512, 990, 522, 523, 524, words(0x020C, 0xF16A)},
        // Page 44 = 0x002C: XOR 0x2C ^ 0xFF = 0xD3.
        {ActiveImage::Image2, 32, 510, 42, 43, 44, words(0x002C, 0xD36A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(image_name(c.running));
        start(c.running);
        progress.values.clear();
        const auto start_time = clock.now();

        auto result = update(fixture("ddc-update.fw"));
        ASSERT_TRUE(result) << debug(result.error());

        const auto writes = unit_writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front(), (Write{0xE6, 0x0001}));
        EXPECT_EQ(unit_reads(), 0u);
        const auto pages = page_commands(1);
        ASSERT_EQ(pages.size(), std::size_t{c.last} - c.first + 1);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const auto page = static_cast<std::uint16_t>(c.first + i);
            ASSERT_EQ(pages[i].page, page) << "command " << i;
            const bool blank = page == c.zeros || page == c.ones;
            EXPECT_EQ(pages[i].erase_only, blank) << "page " << page;
            if (!blank) {
                Bytes expected{static_cast<std::uint8_t>(page >> 8),
                               static_cast<std::uint8_t>(page)};
                const auto data = flash_page(page);
                expected.insert(expected.end(), data.begin(), data.end());
                EXPECT_EQ(pages[i].bytes, expected) << "page " << page;
            }
        }
        EXPECT_EQ(std::ranges::count(writes, Write{0xEC, c.zeros}), 1);
        EXPECT_EQ(std::ranges::count(writes, Write{0xEC, c.ones}), 1);
        EXPECT_EQ(std::ranges::count(writes, Write{0xEC, c.almost}), 0);
        const auto almost = std::ranges::search(writes, c.almost_words);
        EXPECT_EQ(almost.size(), c.almost_words.size()) << "page " << c.almost << " in full";

        // The unit holds the new image; blank pages read as erased.
        EXPECT_EQ(unit->flash_page(c.zeros), Bytes(64, 0xFF));
        EXPECT_EQ(unit->flash_page(c.almost), flash_page(c.almost));
        EXPECT_EQ(unit->flash_page(c.last), flash_page(c.last));
        EXPECT_TRUE(unit->refused_pages().empty());

        // 477 full pages of 50 + 33 · 25 + 50 ms; erases and erase-only pages wait nothing.
        EXPECT_EQ(clock.now() - start_time, 477 * 925ms);
        progress.expect_complete(479);
        EXPECT_TRUE(
            logs.contains("nyra::device::ddc", Level::Info, "Firmware update took 7 minutes"));
        EXPECT_TRUE(logs.contains("nyra::device::ddc", Level::Debug,
                                  fmt::format("Page empty: {}; erase only", c.ones)));
        EXPECT_TRUE(
            logs.contains("nyra::device::ddc", Level::Info, "firmware version: (2, 5, 3, 40000)"));
    }
}

/// The messages `logs` holds for `target` at `level`, in order.
std::vector<std::string> messages(const orvik_logger::ScopedCapture& logs, std::string_view target,
                                  Level level) {
    std::vector<std::string> out;
    for (const auto& line : logs.lines()) {
        if (line.target == target && line.level == level) out.push_back(line.message);
    }
    return out;
}

/// Whether `wanted` appear in `lines` in this order (other lines between them).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const auto& w : wanted) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

TEST_F(DdcUpdateTest, LogsEachStepWithItsNumbers) {
    start(ActiveImage::Image1);
    ASSERT_TRUE(update(fixture("ddc-update.fw")));
    constexpr std::string_view kTarget = "nyra::device::ddc";

    // 2048 zero bytes, then the file's 61440 bytes of images 1 and 2.
    EXPECT_TRUE(
        in_order(messages(logs, kTarget, Level::Trace),
                 {"firmware_update", "active_image: Image1", "write_vcp_fw", "fw length: 63488",
                  "fw capacity: 63488", "Attempting to erase alternate image firmware"}));
    EXPECT_TRUE(in_order(messages(logs, kTarget, Level::Info),
                         {"firmware version: (2, 5, 3, 40000)", "Starting firmware update",
                          "Firmware update took 7 minutes"}));
    const auto debug_lines = messages(logs, kTarget, Level::Debug);
    EXPECT_TRUE(
        in_order(debug_lines, {"firmware is encrypted: false", "Number of pages to write: 479",
                               "Page empty: 522; erase only", "Page empty: 523; erase only"}));
    EXPECT_EQ(std::ranges::count_if(
                  debug_lines, [](const std::string& l) { return l.starts_with("Page empty"); }),
              2);

    // Every page, in order, with its 64 bytes and its 66-byte packet.
    std::vector<std::string> pages;
    std::size_t flash_lines = 0;
    for (const auto& line : messages(logs, kTarget, Level::Trace)) {
        if (line.starts_with("page: ")) pages.push_back(line);
        if (line == "write_flash") ++flash_lines;
    }
    ASSERT_EQ(pages.size(), 479u);
    EXPECT_EQ(pages.front(), "page: 512");
    EXPECT_EQ(pages[10], "page: 522");
    EXPECT_EQ(pages.back(), "page: 990");
    EXPECT_EQ(flash_lines, 479u);
    const auto traces = messages(logs, kTarget, Level::Trace);
    EXPECT_EQ(std::ranges::count(traces, std::string("input length: 64")), 479);
    EXPECT_EQ(std::ranges::count(traces, std::string("buffer.len(): 66")), 479);
    // After the first page, 1 of 479 pages written.
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_FLOAT_EQ(progress.values[1], 0.20876827f);
}

TEST_F(DdcUpdateTest, ResetAfterAnUpdateBootsTheOtherImageWithTheFilesVersion) {
    for (auto [running, after, index] : {std::tuple{ActiveImage::Image1, ActiveImage::Image2, 1},
                                         std::tuple{ActiveImage::Image2, ActiveImage::Image1, 0}}) {
        SCOPED_TRACE(image_name(running));
        start(running);
        const auto before = identity();
        ASSERT_TRUE(update(fixture("ddc-update.fw")));
        // Nothing changes before the reset.
        EXPECT_EQ(identity(), before);

        reset();
        const auto now = identity();
        EXPECT_EQ(now.active_image, after);
        EXPECT_EQ(now.fw_version[index], kFileVersion);
        EXPECT_EQ(now.fw_version[1 - index], before.fw_version[1 - index]);
    }
}

TEST_F(DdcUpdateTest, RefusalsComeBeforeAnyExchange) {
    // The flash data of the short file ends inside page 990 but holds page 510 whole, so a
    // unit running image 2 takes it.
    const auto short_file = fixture("ddc-update-short.fw");
    const nyra_test_support::TempFolder folder("nyra-ddc-refusals");
    const ResizedCopy huge("ddc-update.fw", nyra::firmware::container::kMaxFileSize + 1);
    const auto packet = [](const std::filesystem::path& file, std::string_view text) {
        return DeviceAccessError::packet(file.string() + ": " + std::string(text));
    };
    struct Case {
        const char* name;
        ActiveImage running;
        std::filesystem::path file;
        std::optional<DeviceAccessError> error;
    };
    std::vector<Case> cases = {
        {"boot loader", ActiveImage::Bootloader, fixture("ddc-update.fw"),
         DeviceAccessError::of(Kind::FirmwareUpdateError)},
        {"invalid image", ActiveImage::Invalid, fixture("ddc-update.fw"),
         DeviceAccessError::of(Kind::FirmwareUpdateError)},
        {"no such file", ActiveImage::Image1, fixture("no-such-file.fw"),
         packet(fixture("no-such-file.fw"), "Firmware file not found")},
        {"larger than a container can be (sparse)", ActiveImage::Image1, huge.path(),
         packet(huge.path(), "Firmware file is larger than 4294967327 bytes")},
        {"neither form", ActiveImage::Image1, fixture("container-bad-crc.fw"),
         packet(fixture("container-bad-crc.fw"), "Not a firmware container or plain file")},
        {"too short for page 990", ActiveImage::Image1, short_file,
         DeviceAccessError::of(Kind::FirmwareUpdateError)},
        {"long enough for page 510", ActiveImage::Image2, short_file, std::nullopt},
    };
    const auto specials = nyra_test_support::not_regular_files();  // the cases keep their names
    std::vector<std::shared_ptr<void>> kept;
    for (const auto& special : specials) {
        const auto file = folder.path() / (std::to_string(kept.size()) + ".fw");
        kept.push_back(special.put(file));
        cases.push_back({special.name.c_str(), ActiveImage::Image1, file,
                         packet(file, "Firmware file is not a regular file")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.running);
        progress.values.clear();
        auto result = update(c.file);
        if (c.error) {
            EXPECT_EQ(outcome(result), debug(*c.error));
            EXPECT_TRUE(unit->exchanges().empty());
            EXPECT_TRUE(progress.values.empty());
        } else {
            EXPECT_TRUE(result) << debug(result.error());
            progress.expect_complete(479);
        }
    }
}

/// Passes exchanges to the unit; the write numbered `fail_at` (from 1) fails without reaching
/// it, as a lost bus transaction does.
class FailingChannel final : public orvik_monitor::DdcChannel {
  public:
    FailingChannel(orvik_monitor::DdcChannel& unit, std::size_t fail_at)
        : unit_(unit), fail_at_(fail_at) {}
    std::size_t writes = 0;

  protected:
    std::expected<orvik_monitor::VcpValue, orvik_monitor::DdcError> get_vcp(
        std::uint8_t code) override {
        return unit_.read(code);
    }
    std::expected<void, orvik_monitor::DdcError> set_vcp(std::uint8_t code,
                                                         std::uint16_t value) override {
        if (++writes == fail_at_) {
            return std::unexpected(orvik_monitor::DdcError{orvik_monitor::DdcError::Kind::Io, 5,
                                                           code, "Input/output error"});
        }
        return unit_.write(code, value);
    }
    std::expected<std::string, orvik_monitor::DdcError> capabilities_string() override {
        return std::unexpected(
            orvik_monitor::DdcError{orvik_monitor::DdcError::Kind::UnsupportedFeature, 0, 0, {}});
    }

  private:
    orvik_monitor::DdcChannel& unit_;
    std::size_t fail_at_;
};

TEST_F(DdcUpdateTest, AFailedWriteStopsTheUpdateAndTheOldImageKeepsRunning) {
    start(ActiveImage::Image1);
    const auto before = identity();
    // The erase, pages 512-521 in full (35 writes each), the erase-only pages 522 and 523,
    // then the tenth word of page 524.
    const std::size_t fail_at = 1 + 10 * 35 + 2 + 10;
    FailingChannel channel(*unit, fail_at);

    auto result =
        ddc::firmware_update(channel, clock, info, fixture("ddc-update.fw"), progress.callback());

    EXPECT_EQ(outcome(result), "CommunicationError");
    EXPECT_EQ(channel.writes, fail_at);
    EXPECT_EQ(unit_writes().size(), fail_at - 1);
    // Progress after each of the 12 pages done, none after the failure.
    ASSERT_EQ(progress.values.size(), 12u);
    EXPECT_LT(progress.values.back(), 100.0f);

    // Pages 512-523 are written, the rest of the image is not: the unit keeps image 1.
    reset();
    const auto now = identity();
    EXPECT_EQ(now.active_image, ActiveImage::Image1);
    EXPECT_EQ(now.fw_version, before.fw_version);
}

TEST_F(DdcUpdateTest, ABenchContainerIsWrittenAsCiphertextAndBootsItsImage) {
    // ddc-update-container.fw carries images 1 and 2 of ddc-update.fw, encrypted page by page
    // with the bench key. The station sends its payload unchanged; the unit decrypts the image
    // at the reset and boots it.
    const Bytes plain = read_fixture("ddc-update.fw");
    const Bytes container = read_fixture("ddc-update-container.fw");
    ASSERT_EQ(plain.size(), 61696u);
    ASSERT_EQ(container.size(), 32u + 61440u);
    // Flash page p holds plain-file bytes from 256 + 64 · (p − 32) (image 1 from page 32, image
    // 2 from page 512), and container bytes from 32 + 64 · (p − 32).
    auto page_of = [](const Bytes& file, std::size_t start, std::uint16_t page) {
        const auto at = static_cast<std::ptrdiff_t>(start + 64 * (page - 32u));
        return Bytes(file.begin() + at, file.begin() + at + 64);
    };
    struct Case {
        ActiveImage running;
        std::uint16_t first, last;
        ActiveImage after;
        std::size_t index;
    };
    for (const Case& c : {Case{ActiveImage::Image1, 512, 990, ActiveImage::Image2, 1},
                          Case{ActiveImage::Image2, 32, 510, ActiveImage::Image1, 0}}) {
        SCOPED_TRACE(image_name(c.running));
        start(c.running);
        const auto before = identity();
        auto result = update(fixture("ddc-update-container.fw"));
        ASSERT_TRUE(result) << debug(result.error());
        EXPECT_TRUE(
            logs.contains("nyra::device::ddc", Level::Debug, "firmware is encrypted: true"));
        for (const std::uint16_t page : {c.first, std::uint16_t(c.first + 3), c.last}) {
            SCOPED_TRACE(page);
            EXPECT_EQ(unit->flash_page(page), page_of(container, 32, page));
            EXPECT_NE(unit->flash_page(page), page_of(plain, 256, page));
        }

        reset();
        const auto now = identity();
        EXPECT_EQ(now.active_image, c.after);
        EXPECT_EQ(now.fw_version[c.index], kFileVersion);
        EXPECT_EQ(now.fw_version[1 - c.index], before.fw_version[1 - c.index]);
        for (std::uint16_t page = c.first; page <= c.last; ++page)
            ASSERT_EQ(unit->flash_page(page), page_of(plain, 256, page)) << "page " << page;
    }
}

TEST_F(DdcUpdateTest, AContainerTheBenchKeyDoesNotOpenBootsNothing) {
    // The bench container with the four pages of image 1's header changed (and its CRC made
    // right again): they no longer decrypt to an image header, as ciphertext made with another
    // key would not.
    Bytes container = read_fixture("ddc-update-container.fw");
    ASSERT_GT(container.size(), 32u + 256u);
    for (std::size_t i = 32; i < 32 + 256; ++i) container[i] ^= 0x5A;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, container.data() + 32, static_cast<uInt>(container.size() - 32)));
    for (std::size_t i = 0; i < 4; ++i)
        container[24 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    nyra_test_support::TempFolder folder("nyra-other-key");
    const auto file = folder.path() / "other-key.fw";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()),
               static_cast<std::streamsize>(container.size()));

    start(ActiveImage::Image2);
    const auto before = identity();
    auto result = update(file);
    ASSERT_TRUE(result) << debug(result.error());
    reset();
    EXPECT_EQ(identity(), before);
    EXPECT_EQ(unit->active_image(), ActiveImage::Image2);
}

// ---- The DDC unit's flash ----------------------------------------------------------------------

TEST_F(DdcUpdateTest, UnitRefusesPagesOutsideTheImageNotRunningAndBootsOnlyAValidImage) {
    start(ActiveImage::Image1);
    const auto before = identity();
    const Bytes page40(64, 0x5A);
    // A 0xE5 transfer of page 40 (image 1, running) and erases of pages 5 (boot loader) and 511.
    // A write has no reply, so the host learns nothing; the unit's records show the refusals.
    Bytes packet{0x00, 0x28};
    packet.insert(packet.end(), page40.begin(), page40.end());
    ASSERT_TRUE(vcp::set_vcp_api_multi_packet(*unit, clock, 0xE5, packet));
    ASSERT_TRUE(vcp::write_single(*unit, 0xEC, 5));
    ASSERT_TRUE(vcp::write_single(*unit, 0xEC, 511));
    EXPECT_EQ(unit->refused_pages(), (std::vector<std::uint16_t>{40, 5, 511}));
    const auto exchanges = unit->exchanges();
    ASSERT_GE(exchanges.size(), 2u);
    EXPECT_NE(exchanges[exchanges.size() - 2].dropped, "");
    EXPECT_NE(exchanges.back().dropped, "");
    EXPECT_EQ(unit->flash_page(40), Bytes(64, 0xFF));
    ASSERT_FALSE(unit->transfers().empty());
    EXPECT_FALSE(unit->transfers().back().accepted);

    // A whole image 2 region erased page by page holds no image header: image 1 keeps running.
    ASSERT_TRUE(vcp::write_single(*unit, 0xE6, 1));
    for (std::uint16_t page = 512; page <= 990; ++page) {
        ASSERT_TRUE(vcp::write_single(*unit, 0xEC, page));
    }
    reset();
    EXPECT_EQ(identity().active_image, ActiveImage::Image1);
    EXPECT_EQ(identity().fw_version, before.fw_version);
    EXPECT_EQ(unit->refused_pages().size(), 3u);
}

// ---- USB-C -------------------------------------------------------------------------------------

class UsbcFlashTest : public ::testing::Test {
  protected:
    void start(ActiveImage running, std::string_view faults = "{}") {
        const std::string scenario = R"({"usbc": [{"active_image": ")" +
                                     std::string(image_name(running)) + R"(", "reset_ms": 2000,
            "firmware": [{"major": 1, "minor": 4, "revision": 0, "build": 12},
                         {"major": 1, "minor": 3, "revision": 0, "build": 9}],
            "faults": )" + std::string(faults) +
                                     "}]}";
        auto made = Bench::from_scenario(scenario, clock);
        ASSERT_TRUE(made) << to_string(made.error());
        bench.emplace(std::move(*made));
        unit = bench->usbc_units().at(0);
        reopen();
        info = DeviceInfo{};
        info.active_image = running;
    }

    void reopen() {
        auto d = bench->hid()->open_path("/dev/hidraw-sim0");
        ASSERT_TRUE(d) << d.error().message;
        device = std::move(*d);
    }

    std::expected<void, DeviceAccessError> update(const std::filesystem::path& file) {
        return usbc::write_fw(*device, info, file, progress.callback(), clock);
    }

    DeviceInfo identity() {
        auto read = usbc::read_device_info(*device);
        EXPECT_TRUE(read) << debug(read.error());
        return read ? *read : DeviceInfo{};
    }

    void reset() {
        ASSERT_TRUE(usbc::send_reset(*device));
        clock.advance(2s);
        reopen();
    }

    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<nyra::sim::UsbcUnit> unit;
    std::unique_ptr<nyra::hid::HidDevice> device;
    DeviceInfo info;
    ProgressLog progress;
    orvik_logger::ScopedCapture logs;
};

Bytes command(std::initializer_list<std::uint8_t> head) {
    Bytes c(8, 0);
    std::ranges::copy(head, c.begin());
    return c;
}

TEST_F(UsbcFlashTest, WritesTheRowsOfTheImageNotRunningThenItsMetaRow) {
    const Bytes file = read_fixture("usbc-update.fw");
    auto file_row = [&](std::size_t row) {
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(row * 128),
                     file.begin() + static_cast<std::ptrdiff_t>(row * 128 + 128));
    };
    // The meta rows of the fixture: build 40000 = 0x9C40, revision 3, 2.5 as 0x25, zeros, XOR.
    Bytes meta(128, 0);
    meta[0] = 0x40;
    meta[1] = 0x9C;
    meta[2] = 0x03;
    meta[3] = 0x25;
    meta[127] = 0xFA;
    ASSERT_EQ(file_row(1022), meta);
    ASSERT_EQ(file_row(1023), meta);

    struct Case {
        ActiveImage running;
        std::uint16_t first, last, meta_row;
        Bytes first_select, meta_select, meta_head;  // spelled out for the first and meta rows
        ActiveImage after;
        std::size_t index;
    };
    const Case cases[] = {
        {ActiveImage::Image1,
         512,
         1016,
         1022,
         command({0xE1, 0x03, 0x00, 0x02}),
         command({0xE1, 0x03, 0xFE, 0x03}),
         {0xE2, 0x46, 0xFE, 0x03},
         ActiveImage::Image2,
         1},
        {ActiveImage::Image2,
         48,
         509,
         1023,
         command({0xE1, 0x03, 0x30, 0x00}),
         command({0xE1, 0x03, 0xFF, 0x03}),
         {0xE2, 0x46, 0xFF, 0x03},
         ActiveImage::Image1,
         0},
    };
    const Bytes enter = command({0xE1, 0x02, 0x50});
    const Bytes leave = command({0xE1, 0x02, 0x00});
    for (const Case& c : cases) {
        SCOPED_TRACE(image_name(c.running));
        start(c.running);
        progress.values.clear();
        const auto before = identity();
        unit->clear_exchanges();

        auto result = update(fixture("usbc-update.fw"));
        ASSERT_TRUE(result) << debug(result.error());

        const auto ex = unit->exchanges();
        const std::size_t rows = std::size_t{c.last} - c.first + 1;
        ASSERT_EQ(ex.size(), 4 * (rows + 1));
        for (std::size_t i = 0; i <= rows; ++i) {
            const std::size_t row = i < rows ? c.first + i : c.meta_row;
            SCOPED_TRACE(testing::Message() << "row " << row);
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_EQ(ex[4 * i + k].kind, nyra::sim::Exchange::Kind::Write);
                EXPECT_FALSE(ex[4 * i + k].failed);
            }
            EXPECT_EQ(ex[4 * i].bytes, enter);
            EXPECT_EQ(ex[4 * i + 1].bytes, command({0xE1, 0x03, static_cast<std::uint8_t>(row),
                                                    static_cast<std::uint8_t>(row >> 8)}));
            Bytes data{0xE2, 0x46, static_cast<std::uint8_t>(row),
                       static_cast<std::uint8_t>(row >> 8)};
            const auto content = file_row(row);
            data.insert(data.end(), content.begin(), content.end());
            EXPECT_EQ(ex[4 * i + 2].bytes, data);
            EXPECT_EQ(ex[4 * i + 3].bytes, leave);
        }
        EXPECT_EQ(ex[1].bytes, c.first_select);
        EXPECT_EQ(ex[4 * rows + 1].bytes, c.meta_select);
        Bytes meta_report = c.meta_head;
        meta_report.insert(meta_report.end(), meta.begin(), meta.end());
        EXPECT_EQ(ex.back().kind, nyra::sim::Exchange::Kind::Write);
        EXPECT_EQ(ex.back().bytes, leave);
        EXPECT_FALSE(ex.back().failed);
        EXPECT_EQ(ex[4 * rows + 2].bytes, meta_report);
        EXPECT_TRUE(unit->refused_rows().empty());
        progress.expect_complete(rows);
        EXPECT_TRUE(
            logs.contains("nyra::device::usbc", Level::Info, "Firmware update took 0 seconds"));
        EXPECT_TRUE(logs.contains("nyra::device::usbc", Level::Debug,
                                  fmt::format("Number of rows to write: {}", rows)));

        // Nothing changes before the reset; afterwards the new image runs with the meta row's
        // version.
        EXPECT_EQ(identity(), before);
        reset();
        const auto now = identity();
        EXPECT_EQ(now.active_image, c.after);
        EXPECT_EQ(now.fw_version[c.index], kFileVersion);
        EXPECT_EQ(now.fw_version[1 - c.index], before.fw_version[1 - c.index]);
    }
}

TEST_F(UsbcFlashTest, LogsEachStepWithItsNumbers) {
    constexpr std::string_view kTarget = "nyra::device::usbc";
    struct Case {
        ActiveImage running;
        std::vector<std::string> traces;
        std::string rows;
        std::size_t count;
        std::string took;
        float second;  // the progress after the first row
    };
    // Each row takes the unit 100 ms here: the update's time is logged in whole seconds,
    // truncated.
    const Case cases[] = {
        {ActiveImage::Image1,
         {"write_fw", "total size: 131072 bytes", "fw vector length: 131072",
          "fw vector capacity: 131072", "fw length: 131072", "fw capacity: 131072", "row_size: 128",
          "starting row: 512 => byte: 65536", "ending row: 1017 => byte: 130176",
          "meta row: 1022 => byte: 130816"},
         "Number of rows to write: 505",
         505,
         "Firmware update took 50 seconds",
         0.19801980f},
        {ActiveImage::Image2,
         {"write_fw", "total size: 131072 bytes", "fw vector length: 131072",
          "fw vector capacity: 131072", "fw length: 131072", "fw capacity: 131072", "row_size: 128",
          "starting row: 48 => byte: 6144", "ending row: 510 => byte: 65280",
          "meta row: 1023 => byte: 130944"},
         "Number of rows to write: 462",
         462,
         "Firmware update took 46 seconds",
         0.21645022f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(image_name(c.running));
        start(c.running);
        orvik_logger::ScopedCapture case_logs;
        std::vector<float> values;
        auto result = usbc::write_fw(
            *device, info, fixture("usbc-update.fw"),
            [&](float percent) {
                values.push_back(percent);
                clock.advance(100ms);
            },
            clock);
        ASSERT_TRUE(result) << debug(result.error());

        const auto traces = messages(case_logs, kTarget, Level::Trace);
        EXPECT_TRUE(in_order(traces, c.traces));
        // The meta row of the fixture: build 40000 = 0x9C40, revision 3, 2.5 as 0x25, zeros,
        // the XOR 0xFA.
        std::string meta = "meta data row: [64, 156, 3, 37";
        for (int i = 4; i < 127; ++i) meta += ", 0";
        meta += ", 250]";
        EXPECT_EQ(std::ranges::count(traces, meta), 1);
        EXPECT_EQ(messages(case_logs, kTarget, Level::Info),
                  (std::vector<std::string>{"Starting firmware update", c.took}));
        EXPECT_EQ(messages(case_logs, kTarget, Level::Debug), std::vector<std::string>{c.rows});
        ASSERT_EQ(values.size(), c.count + 1);
        EXPECT_FLOAT_EQ(values[1], c.second);
    }
}

TEST_F(UsbcFlashTest, RefusalsComeBeforeAnyReport) {
    // An image is the whole flash: one row short, one byte more or gigabytes more are refused
    // alike, whatever rows the update would write.
    const ResizedCopy short_image("usbc-update.fw", 1023 * 128);
    const ResizedCopy long_image("usbc-update.fw", 128 * 1024 + 1);
    const ResizedCopy huge_image("usbc-update.fw", std::uint64_t{2} << 30);
    const nyra_test_support::TempFolder folder("nyra-usbc-refusals");
    const auto packet = [](const std::filesystem::path& file, std::string_view text) {
        return DeviceAccessError::packet(file.string() + ": " + std::string(text));
    };
    const auto wrong_size = [](const std::filesystem::path& file, std::string_view size) {
        return DeviceAccessError::packet(
            fmt::format("{} has {} bytes; a USB-C image has exactly 131072, the unit's flash",
                        file.string(), size));
    };
    struct Case {
        const char* name;
        ActiveImage running;
        std::filesystem::path file;
        DeviceAccessError error;
    };
    std::vector<Case> cases = {
        {"boot loader", ActiveImage::Bootloader, fixture("usbc-update.fw"),
         DeviceAccessError::of(Kind::FirmwareUpdateError)},
        {"invalid image", ActiveImage::Invalid, fixture("usbc-update.fw"),
         DeviceAccessError::of(Kind::FirmwareUpdateError)},
        {"no such file", ActiveImage::Image1, fixture("no-such-file.fw"),
         packet(fixture("no-such-file.fw"), "File not found")},
        {"a folder", ActiveImage::Image1, fixture(""),
         packet(fixture(""), "Is a folder, not a file")},
        {"one row short, image 2 running", ActiveImage::Image2, short_image.path(),
         wrong_size(short_image.path(), "130944")},
        {"one row short, image 1 running", ActiveImage::Image1, short_image.path(),
         wrong_size(short_image.path(), "130944")},
        {"one byte more", ActiveImage::Image1, long_image.path(),
         wrong_size(long_image.path(), "131073")},
        {"2 GiB (sparse)", ActiveImage::Image1, huge_image.path(),
         wrong_size(huge_image.path(), "2147483648")},
    };
    const auto specials = nyra_test_support::not_regular_files();  // the cases keep their names
    std::vector<std::shared_ptr<void>> kept;
    for (const auto& special : specials) {
        const auto file = folder.path() / (std::to_string(kept.size()) + ".fw");
        kept.push_back(special.put(file));
        cases.push_back(
            {special.name.c_str(), ActiveImage::Image1, file, packet(file, "Not a regular file")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.running);
        progress.values.clear();
        auto result = update(c.file);
        EXPECT_EQ(outcome(result), debug(c.error));
        EXPECT_TRUE(unit->exchanges().empty());
        EXPECT_TRUE(progress.values.empty());
    }
}

TEST_F(UsbcFlashTest, AFailedRowStopsTheUpdateAndTheOldImageKeepsRunning) {
    // Exchange 44 is the data report of the eleventh row (row 522): the identity read, then
    // four reports per row.
    start(ActiveImage::Image1, R"({"fail_exchange": 44, "message": "pipe error"})");
    const auto before = identity();  // exchange 1

    auto result = update(fixture("usbc-update.fw"));

    EXPECT_EQ(outcome(result), R"(UsbcError(HidError("pipe error")))");
    const auto ex = unit->exchanges();
    ASSERT_EQ(ex.size(), 44u);
    EXPECT_TRUE(ex.back().failed);
    EXPECT_EQ(ex.back().report_id, 0xE2);
    EXPECT_EQ(ex.back().bytes[2], 10);  // row 522 = 0x020A
    ASSERT_EQ(progress.values.size(), 10u);
    EXPECT_LT(progress.values.back(), 100.0f);

    reset();
    const auto now = identity();
    EXPECT_EQ(now.active_image, ActiveImage::Image1);
    EXPECT_EQ(now.fw_version, before.fw_version);
}

TEST_F(UsbcFlashTest, ARefusedFlashModeIsLoggedAndTheUpdateRunsToItsLastRow) {
    // Every E1 02 'P' fails: each row still gets its row selection, its row report and the
    // closing E1 02 00; the unit, never in flash-write mode, drops every row, and the reset
    // boots nothing new.
    start(ActiveImage::Image1, R"({"refuse_flash_mode": true})");
    const auto before = identity();
    unit->clear_exchanges();

    auto result = update(fixture("usbc-update.fw"));
    ASSERT_TRUE(result) << debug(result.error());

    const auto ex = unit->exchanges();
    const std::size_t rows = 1016 - 512 + 1;
    ASSERT_EQ(ex.size(), 4 * (rows + 1));
    std::vector<std::size_t> reported;
    for (std::size_t i = 0; i <= rows; ++i) {
        SCOPED_TRACE(testing::Message() << "row report " << i);
        EXPECT_EQ(ex[4 * i].bytes, command({0xE1, 0x02, 0x50}));
        EXPECT_TRUE(ex[4 * i].failed);
        EXPECT_FALSE(ex[4 * i + 1].failed);
        EXPECT_EQ(ex[4 * i + 2].report_id, 0xE2);
        EXPECT_FALSE(ex[4 * i + 2].failed);
        reported.push_back(ex[4 * i + 2].bytes[2] | (ex[4 * i + 2].bytes[3] << 8));
        EXPECT_EQ(ex[4 * i + 3].bytes, command({0xE1, 0x02, 0x00}));
    }
    EXPECT_EQ(reported.front(), 512u);
    EXPECT_EQ(reported[rows - 1], 1016u);
    EXPECT_EQ(reported.back(), 1022u);
    progress.expect_complete(rows);
    EXPECT_TRUE(logs.contains("nyra::device::usbc", Level::Error,
                              "Error setting flash mode: Broken pipe (flash-write mode refused)"));
    EXPECT_EQ(unit->flash_row(512), Bytes(128, 0));
    EXPECT_EQ(unit->flash_row(1022), Bytes(128, 0));

    reset();
    EXPECT_EQ(identity(), before);
}

// ---- The USB-C unit's flash --------------------------------------------------------------------

TEST_F(UsbcFlashTest, UnitRefusesRowsOutsideTheImageNotRunningAndNeedsEveryRow) {
    start(ActiveImage::Image1);
    const auto before = identity();
    const Bytes data(128, 0x5A);
    // Image 1's rows and meta row (running), a boot loader row: written, dropped, recorded.
    for (std::uint16_t row : std::initializer_list<std::uint16_t>{100, 1023, 10}) {
        ASSERT_TRUE(usbc::write_flash_row(*device, row, data));
        EXPECT_EQ(unit->flash_row(row), Bytes(128, 0)) << row;
    }
    EXPECT_EQ(unit->refused_rows(), (std::vector<std::uint16_t>{100, 1023, 10}));

    // Every row of image 2 but one, and a valid meta row: image 1 keeps running.
    const Bytes file = read_fixture("usbc-update.fw");
    for (std::uint16_t row = 512; row <= 1016; ++row) {
        if (row == 700) continue;
        ASSERT_TRUE(usbc::write_flash_row(*device, row,
                                          std::span(file).subspan(std::size_t{row} * 128, 128)));
    }
    ASSERT_TRUE(usbc::write_flash_row(*device, 1022, std::span(file).subspan(1022 * 128, 128)));
    reset();
    EXPECT_EQ(identity().active_image, ActiveImage::Image1);
    EXPECT_EQ(identity().fw_version, before.fw_version);
}

}  // namespace
