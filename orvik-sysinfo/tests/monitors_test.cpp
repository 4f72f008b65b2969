// The probe of a monitor's DDC/CI channel that every platform's profile makes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvik_sysinfo/monitors.hpp"
#include "scripted_channel.hpp"

namespace orvik_sysinfo {
namespace {

using fakes::io_error;
using fakes::ScriptedChannel;
using fakes::vcp;

TEST(VcpProbe, CapabilitiesAndSixReads) {
    struct Case {
        const char* label;
        std::expected<std::string, orvik_monitor::DdcError> capabilities;
        std::vector<std::uint8_t> refused;
        VcpInfo expected;
        bool quiet_after;
    };
    const std::string good = "(prot(monitor)vcp(02 10 52 C8 C9 DF))";
    const Case cases[] = {
        {"answers everything", good, {}, vcp(true, {0x02, 0x10, 0x52, 0xC8, 0xC9, 0xDF}), false},
        {"some codes refused", good, {0x52, 0xC9}, vcp(true, {0x02, 0x10, 0xC8, 0xDF}), false},
        // A failed capabilities request does not stop the reads.
        {"capabilities refused",
         std::unexpected(io_error()),
         {0xDF},
         vcp(false, {0x02, 0x10, 0x52, 0xC8, 0xC9}),
         true},
        {"capabilities that do not parse",
         std::string("(prot(monitor)vcp(10 zz)"),
         {},
         vcp(false, {0x02, 0x10, 0x52, 0xC8, 0xC9, 0xDF}),
         true},
        {"nothing answers",
         std::unexpected(io_error()),
         {0x02, 0x10, 0x52, 0xC8, 0xC9, 0xDF},
         vcp(false, {}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedChannel channel;
        channel.capabilities = c.capabilities;
        channel.refused = c.refused;
        ASSERT_TRUE(channel.quiet());  // as every channel starts
        EXPECT_EQ(probe_vcp(&channel), c.expected);
        // The quiet mark was cleared for the request, so the monitor was really asked.
        EXPECT_EQ(channel.quiet_when_asked, std::vector<bool>{false});
        EXPECT_EQ(channel.quiet(), c.quiet_after);
        EXPECT_EQ(channel.reads, (std::vector<std::uint8_t>{0x02, 0x10, 0x52, 0xC8, 0xC9, 0xDF}));
    }
}

TEST(VcpProbe, MonitorWithoutDdcIsAllFalse) {
    EXPECT_EQ(probe_vcp(nullptr), VcpInfo{});
}

}  // namespace
}  // namespace orvik_sysinfo
