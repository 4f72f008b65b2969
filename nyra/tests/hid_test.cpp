/*
 * Checks enumeration, opening, report transfer and error texts of the HID layer against a fake
 * backend, then starts the real hidapi one. The fake-based tests register devices with hid.add
 * and, where they need a handle, open one by path. The state object that add returns has two uses:
 * it scripts behaviour, such as a failure or a canned reply, and it records what reached the
 * device. The last two tests run on the host's own HID stack, so they need no particular device
 * and branch under Wine.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "nyra/hid/hid.hpp"
#include "nyra_test_support/fake_hid.hpp"
#include "nyra_test_support/portable.hpp"

using nyra::hid::FakeHidApi;
using nyra::hid::FakeHidDeviceState;
using nyra::hid::HidDeviceInfo;
using nyra::hid::HidError;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t kVendor = 0x2E8A;

// Everything but the parameters is fixed, so two calls with the same arguments give equal records
// and a test can rebuild an expected entry instead of keeping the one it added.
HidDeviceInfo info(std::string path, std::uint16_t vendor, std::uint16_t usage_page,
                   int interface_number = 0) {
    HidDeviceInfo d;
    d.path = std::move(path);
    d.vendor_id = vendor;
    d.product_id = 0x1001;
    d.serial_number = "SN1";
    d.release_number = 0x0100;
    d.manufacturer_string = "Maker";
    d.product_string = "Unit";
    d.usage_page = usage_page;
    d.usage = 1;
    d.interface_number = interface_number;
    return d;
}

class HidFakeTest : public ::testing::Test {
  protected:
    // The ASSERT macros can't be used in a function that returns a value. A failed open is
    // therefore recorded by EXPECT_TRUE and comes back as nullptr, which callers must check before
    // they use the device.
    std::unique_ptr<nyra::hid::HidDevice> open(const std::string& path) {
        auto device = hid.open_path(path);
        EXPECT_TRUE(device.has_value());
        return device ? std::move(*device) : nullptr;
    }
    FakeHidApi hid;
};

TEST_F(HidFakeTest, EnumerationKeepsOneEntryPerPathInOrder) {
    // One hidraw node with two top-level collections, another unit, another maker's device.
    hid.add(info("/dev/hidraw3", kVendor, 0xFF00));
    hid.add(info("/dev/hidraw5", 0x046D, 0x0001));
    hid.add(info("/dev/hidraw3", kVendor, 0x000C));
    hid.add(info("/dev/hidraw1", kVendor, 0xFF00, 2));

    // Two of the four records remain: hidraw5 goes because of its vendor, and the second hidraw3
    // record because its path is already listed. The first record of a path wins, so usage page
    // 0xFF00 stays and 0x000C is lost. Order is that of adding, not of the path, so hidraw3
    // precedes hidraw1.
    auto devices = hid.enumerate(kVendor);
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0], info("/dev/hidraw3", kVendor, 0xFF00));
    EXPECT_EQ((*devices)[1], info("/dev/hidraw1", kVendor, 0xFF00, 2));
}

TEST_F(HidFakeTest, EmptyBuffersAreRefusedBeforeReachingTheDevice) {
    auto state = hid.add(info("/dev/hidraw3", kVendor, 0xFF00));
    auto device = open("/dev/hidraw3");
    ASSERT_NE(device, nullptr);
    const HidError zero{HidError::Kind::ZeroLength, {}, 0, 0};

    EXPECT_EQ(device->write({}), std::unexpected(zero));
    EXPECT_EQ(device->send_feature_report({}), std::unexpected(zero));
    std::span<std::uint8_t> none;
    EXPECT_EQ(device->get_feature_report(none), std::unexpected(zero));
    // Zero calls after three refused requests shows that the length check comes before any contact
    // with the device.
    EXPECT_EQ(state->calls(), 0u);
}

TEST_F(HidFakeTest, PartlySentFeatureReportIsAnErrorWithBothCounts) {
    auto state = hid.add(info("/dev/hidraw3", kVendor, 0xFF00));
    // The device will take 10 of the 68 bytes offered below. That short count must turn into an
    // error holding both numbers, not a success that returns 10.
    state->accept_feature_bytes(10);
    auto device = open("/dev/hidraw3");
    ASSERT_NE(device, nullptr);

    Bytes report(68, 0);
    report[0] = 0xE8;
    auto sent = device->send_feature_report(report);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), (HidError{HidError::Kind::PartialSend, {}, 10, 68}));
    EXPECT_EQ(nyra::hid::to_string(sent.error()),
              "Feature report only partly sent: 10 of 68 bytes");
    EXPECT_EQ(nyra::hid::debug(sent.error()), "PartialSend { sent: 10, total: 68 }");
}

TEST_F(HidFakeTest, ReportsReachTheDeviceAndLibraryErrorsCarryItsMessage) {
    auto state = hid.add(info("/dev/hidraw3", kVendor, 0xFF00));
    auto device = open("/dev/hidraw3");
    ASSERT_NE(device, nullptr);

    const Bytes command = {0xE1, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(device->write(command), 8u);
    EXPECT_EQ(device->send_feature_report(command), 8u);
    EXPECT_EQ(state->writes(), std::vector<Bytes>{command});
    EXPECT_EQ(state->feature_reports_sent(), std::vector<Bytes>{command});

    // Injected after the logs are compared, so the failing write can't disturb them. The text must
    // come out of to_string with nothing added.
    state->fail_next(FakeHidDeviceState::Op::Write, "hid_write: Broken pipe");
    auto failed = device->write(command);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(nyra::hid::to_string(failed.error()), "hid_write: Broken pipe");
    EXPECT_EQ(device->write(command), 8u) << "a failure is injected once";
}

TEST_F(HidFakeTest, FeatureReadCountIncludesTheReportIdByte) {
    auto state = hid.add(info("/dev/hidraw3", kVendor, 0xFF00));
    Bytes reply(68, 0);
    reply[0] = 0xE9;
    reply[67] = 0x5A;
    state->set_feature_reply(0xE9, reply);
    auto device = open("/dev/hidraw3");
    ASSERT_NE(device, nullptr);

    Bytes buffer(68, 0);
    // Byte 0 selects the report to read and is part of the returned count. The 0x64 in byte 1 is
    // stale data that the reply's 0 must overwrite, and the 0x5A in byte 67 of the reply shows
    // that the copy runs to the last byte.
    buffer[0] = 0xE9;
    buffer[1] = 0x64;
    auto n = device->get_feature_report(buffer);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 68u);
    EXPECT_EQ(buffer, reply);
}

TEST_F(HidFakeTest, EnumerateAndOpenFailuresCarryTheLibraryMessage) {
    hid.add(info("/dev/hidraw3", kVendor, 0xFF00));
    hid.fail_next_enumerate("Failed to refresh HID devices");
    auto devices = hid.enumerate(kVendor);
    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(nyra::hid::to_string(devices.error()), "Failed to refresh HID devices");

    auto missing = hid.open_path("/dev/hidraw9");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, HidError::Kind::Library);
}

// Wine 8's cfgmgr32 lacks CM_Get_Device_Interface_PropertyW, which hidapi's Windows backend looks
// up at start (its text: "resolve DLL functions"): there HID access fails at once, and every
// caller gets that answer.
constexpr const char* kWineHidError = "resolve DLL functions: (0x0000007F) Procedure not found.";

TEST(Hidapi, InitialisesAndEnumeratesWithoutDevices) {
    auto hid = nyra::hid::make_hidapi();
    // Creation is tried before this check, so under Wine the failure itself is asserted before the
    // test is skipped, and a second call must repeat the same text.
    if (nyra_test_support::running_under_wine()) {
        ASSERT_FALSE(hid.has_value());
        EXPECT_EQ(nyra::hid::to_string(hid.error()), kWineHidError);
        EXPECT_EQ(nyra::hid::to_string(nyra::hid::make_hidapi().error()), kWineHidError);
        GTEST_SKIP() << "Wine cannot start hidapi's Windows backend";
    }
    ASSERT_TRUE(hid.has_value()) << nyra::hid::to_string(hid.error());
    // A vendor ID no device carries: success with an empty list, not an error.
    auto devices = (*hid)->enumerate(0xFFFE);
    ASSERT_TRUE(devices.has_value()) << nyra::hid::to_string(devices.error());
    EXPECT_TRUE(devices->empty());
}

TEST(Hidapi, OneContextServesTheWholeProcess) {
    // Every caller, on any thread, gets the same context, so all enumerations and opens share
    // its lock.
    if (nyra_test_support::running_under_wine()) GTEST_SKIP() << kWineHidError;
    auto first = nyra::hid::make_hidapi();
    ASSERT_TRUE(first.has_value()) << nyra::hid::to_string(first.error());
    // Stays null if creation fails on the other thread, so the comparison on the main thread
    // reports it. The join makes the write visible before the pointer is read.
    std::shared_ptr<nyra::hid::HidApi> from_thread;
    std::thread([&] {
        auto other = nyra::hid::make_hidapi();
        if (other) from_thread = *other;
    }).join();
    EXPECT_EQ(from_thread, *first);
    EXPECT_EQ(nyra::hid::make_hidapi().value(), *first);
}

}  // namespace
