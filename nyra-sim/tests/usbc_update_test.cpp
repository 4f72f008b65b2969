/*
 * Plays a firmware update on the emulated USB-C unit row by row and checks which image it runs
 * afterwards; it also checks the fault that makes the unit refuse an EDID page. An update test
 * starts a bench with a given running image, writes rows through the open handle, resets the unit,
 * waits out the reset on the virtual clock and reads the identity through a new handle. The reset
 * has to come before the final check, because the written versions do not appear in the identity
 * until then.
 */
#include <gtest/gtest.h>

#include "identity_bytes.hpp"
#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
using nyra::sim::Bench;

// These two repeat the versions in the scenario text of `fmt_scenario`; change them together, or
// every comparison with the old versions fails.
constexpr FirmwareVersion kImage1{1, 4, 0, 12, 0};
constexpr FirmwareVersion kImage2{1, 3, 0, 9, 0};
constexpr FirmwareVersion kNew{2, 5, 3, 40000, 0};

class UsbcUpdateTest : public ::testing::Test {
  protected:
    // Can be called repeatedly in one test, each time with a new unit that has none of the rows
    // written before. `faults` is a JSON object; the default sets no fault.
    void start(std::string_view image, std::string_view faults = "{}") {
        auto made = Bench::from_scenario(fmt_scenario(image, faults), clock);
        ASSERT_TRUE(made) << to_string(made.error());
        bench.emplace(std::move(*made));
        reopen();
    }

    // Both arguments are pasted in as they are: `image` lands between quotes, while `faults` must
    // bring its own braces.
    static std::string fmt_scenario(std::string_view image, std::string_view faults) {
        return std::string(R"({"usbc": [{"active_image": ")") + std::string(image) +
               R"(", "reset_ms": 2000,
                  "firmware": [{"major": 1, "minor": 4, "revision": 0, "build": 12},
                               {"major": 1, "minor": 3, "revision": 0, "build": 9}],
                  "faults": )" +
               std::string(faults) + "}]}";
    }

    void reopen() {
        auto d = bench->hid()->open_path("/dev/hidraw-sim0");
        ASSERT_TRUE(d) << d.error().message;
        device = std::move(*d);
    }

    void command(std::uint8_t c, std::uint8_t a, std::uint8_t b = 0) {
        std::vector<std::uint8_t> report{0xE1, c, a, b, 0, 0, 0, 0};
        ASSERT_TRUE(device->write(report));
    }

    /// The row write the station makes: flash mode, row, data, leave flash mode.
    void write_row(std::uint16_t row, const std::vector<std::uint8_t>& data) {
        command(0x02, 0x50);
        // Low byte first: row 1022 is 0x03FE and goes out as FE 03. The casts cut the number down
        // to one byte each.
        command(0x03, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(row >> 8));
        std::vector<std::uint8_t> report{0xE2, 0x46, static_cast<std::uint8_t>(row),
                                         static_cast<std::uint8_t>(row >> 8)};
        report.insert(report.end(), data.begin(), data.end());
        ASSERT_TRUE(device->write(report));
        command(0x02, 0x00);
    }

    void reset_and_wait() {
        command(0x01, 0x52);
        // Equal to the scenario's `reset_ms` of 2000. Opening any earlier would fail, and the
        // handle from before the reset no longer works.
        clock.advance(2s);
        reopen();
    }

    // Asks the unit over the wire, as a host would, rather than reading the emulator's state.
    nyra::device::DeviceInfo identity() {
        std::vector<std::uint8_t> buffer(64, 0);
        buffer[0] = 0xE0;
        EXPECT_TRUE(device->get_feature_report(buffer));
        return nyra_sim_tests::usbc_identity_of(buffer).value();
    }

    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::unique_ptr<nyra::hid::HidDevice> device;
};

TEST_F(UsbcUpdateTest, ResetBootsTheWrittenImageOnlyWhenItsMetaRowIsValid) {
    // Flips a single bit in the last byte of a copy, so `valid` stays usable for the other cases.
    auto corrupt = [](std::vector<std::uint8_t> row) {
        row.back() ^= 0x01;
        return row;
    };
    struct Case {
        std::string_view running;
        // The data rows run from `first` to `last` inclusive, and `meta_row` is written after
        // them. Rows 512 to 1016 go with meta row 1022 for image 2, and rows 48 to 509 with 1023
        // for image 1.
        std::uint16_t first, last, meta_row;
        std::vector<std::uint8_t> meta;
        ActiveImage after;
        std::array<FirmwareVersion, 2> versions;
    };
    const auto valid = nyra::sim::usbc::meta_row(kNew);
    for (const Case& c : {
             Case{"image1", 512, 1016, 1022, valid, ActiveImage::Image2, {kImage1, kNew}},
             Case{"image2", 48, 509, 1023, valid, ActiveImage::Image1, {kNew, kImage2}},
             Case{"image1",
                  512,
                  1016,
                  1022,
                  corrupt(valid),
                  ActiveImage::Image1,
                  {kImage1, kImage2}},
             Case{"image1",
                  512,
                  1016,
                  1022,
                  std::vector<std::uint8_t>(128, 0xFF),
                  ActiveImage::Image1,
                  {kImage1, kImage2}},
             Case{"image1",
                  512,
                  1016,
                  1022,
                  std::vector<std::uint8_t>(128, 0x00),
                  ActiveImage::Image1,
                  {kImage1, kImage2}},
             // The rows and the meta row of the running image are not even stored.
             Case{"image1", 48, 509, 1023, valid, ActiveImage::Image1, {kImage1, kImage2}},
         }) {
        SCOPED_TRACE(testing::Message() << c.running << " meta row " << c.meta_row);
        start(c.running);
        for (std::uint16_t row = c.first; row <= c.last; ++row) {
            // Each row is filled with the low byte of its number: row 513 holds 0x01 throughout.
            write_row(row, std::vector<std::uint8_t>(128, static_cast<std::uint8_t>(row)));
        }
        write_row(c.meta_row, c.meta);
        // Rows of the running image are refused.
        const bool stored = !(c.running == "image1" && c.meta_row == 1023);
        // The damaged and blank meta rows are stored like the valid one. They are judged at the
        // reset, not when they are written.
        EXPECT_EQ(bench->usbc_units()[0]->flash_row(c.meta_row),
                  stored ? c.meta : std::vector<std::uint8_t>(128, 0));
        // Nothing changes before the reset.
        EXPECT_EQ(identity().fw_version, (std::array<FirmwareVersion, 2>{kImage1, kImage2}));

        reset_and_wait();
        const auto info = identity();
        EXPECT_EQ(info.active_image, c.after);
        EXPECT_EQ(info.fw_version, c.versions);

        // A second reset boots the same image again.
        reset_and_wait();
        EXPECT_EQ(identity().active_image, c.after);
    }
}

TEST_F(UsbcUpdateTest, MetaRowWrittenOutsideFlashModeIsIgnored) {
    start("image1");
    // Row 0x03FE is 1022, the meta row that made image 2 start in the test above. The contents are
    // valid too, so the missing flash mode is the one reason left for image 1 to stay.
    std::vector<std::uint8_t> report{0xE2, 0x46, 0xFE, 0x03};
    const auto meta = nyra::sim::usbc::meta_row(kNew);
    report.insert(report.end(), meta.begin(), meta.end());
    ASSERT_TRUE(device->write(report));
    reset_and_wait();
    EXPECT_EQ(identity().active_image, ActiveImage::Image1);
}

TEST_F(UsbcUpdateTest, RefusesTheConfiguredEdidPage) {
    start("image1", R"({"refuse_edid_page": 1})");
    auto page = [](std::uint8_t n) {
        std::vector<std::uint8_t> report{0xE5, 0x45, n, 0x00};
        // Fills the 128 data bytes with the page number, so the pages can be told apart in the
        // result.
        report.resize(4 + 128, n);
        return report;
    };
    EXPECT_TRUE(device->send_feature_report(page(0)));
    EXPECT_FALSE(device->send_feature_report(page(1)));
    // Takes the fault away on the running unit, after which the same page is accepted.
    bench->usbc_units()[0]->refuse_edid_page(std::nullopt);
    EXPECT_TRUE(device->send_feature_report(page(1)));
    // Page 0 and the page taken after the fault was cleared are what the unit presents.
    EXPECT_EQ(bench->usbc_units()[0]->edid(), [&] {
        std::vector<std::uint8_t> e(128, 0);
        e.resize(256, 1);
        return e;
    }());
}

// The EDID has pages 0 and 1, so 2 is the first number out of range. The scenario is turned down
// as a whole, and the message must name the exact field.
TEST(UsbcScenario, RefusedEdidPageIsAPageNumber) {
    orvik_core::VirtualClock clock;
    auto bench = Bench::from_scenario(R"({"usbc": [{"faults": {"refuse_edid_page": 2}}]})", clock);
    ASSERT_FALSE(bench);
    EXPECT_NE(to_string(bench.error()).find("scenario.usbc[0].faults.refuse_edid_page"),
              std::string::npos)
        << to_string(bench.error());
}

}  // namespace
