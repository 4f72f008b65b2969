/*
 * Pins the exact display and debug texts of firmware versions, test errors and 128-bit
 * identifiers, which are built by hand here with no device or runner involved.
 */
#include "nyra/device/info.hpp"
#include "nyra/device/test.hpp"

#include <gtest/gtest.h>

using namespace nyra::device;
using namespace std::chrono_literals;

TEST(FirmwareVersion, DisplayFormUsesLowercaseHexWithoutPadding) {
    EXPECT_EQ(to_string(FirmwareVersion{1, 4, 2, 187, 0x1a2b}), "1.4.2 (187) 1a2b");
    EXPECT_EQ(to_string(FirmwareVersion{}), "0.0.0 (0) 0");
}

TEST(TestError, DisplayFormCarriesKindDetailsAndWholeMilliseconds) {
    // 1234999 microseconds must print as 1234ms: the remainder is cut off, not rounded.
    test::TestError e{{test::TestErrorKind::Kind::InvalidTestResult, {}},
                      "Found monitor, resolution mismatch",
                      1234999us};
    EXPECT_EQ(to_string(e),
              "Test result invalid Details: Found monitor, resolution mismatch Duration: 1234ms");
    test::TestError dev{
        {test::TestErrorKind::Kind::DeviceError, DeviceAccessError::probe("no answer")}, "x", 0ns};
    EXPECT_EQ(to_string(dev),
              "Device error: Device probe error: no answer Details: x Duration: 0ms");
    EXPECT_EQ(debug(dev),
              "TestError { kind: DeviceError(ProbeError(\"no answer\")), details: \"x\", duration: "
              "0ns }");
}

TEST(DeviceInfo, DecimalOf128BitIdentifier) {
    // The value is 2^64 + 5, so a conversion that kept just the low 64 bits would print 5.
    u128 v = (static_cast<u128>(1) << 64) + 5;
    EXPECT_EQ(to_decimal(v), "18446744073709551621");
    EXPECT_EQ(to_decimal(0), "0");
}
