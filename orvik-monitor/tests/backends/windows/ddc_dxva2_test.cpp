// DDC/CI through the monitor configuration API, on recorded answers: what a Get VCP Feature
// answer means, which physical monitor an output's channel takes and which handles are released,
// and the channel's exchanges and failures. Wine has no physical monitors; the last test shows
// what it answers.

#include <gtest/gtest.h>

#include <deque>

#include <orvik_logger/logger.hpp>

#include "backends/windows/ddc_dxva2.hpp"

namespace orvik_monitor::windows {
namespace {

using orvik_logger::Level;
using orvik_logger::ScopedCapture;

// The numbers stand in for real handles: the recorded API just stores them and the tests compare
// them, so distinct values are all that is needed.
HANDLE handle(std::uintptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

/// A monitor configuration API that answers from a script and records every call.
struct RecordedMonitorConfiguration final : MonitorConfigurationApi {
    // A default-constructed std::expected holds a value, so a test that leaves an answer unset
    // gets success: no monitors here, an accepted write below, and an empty capabilities buffer.
    std::expected<std::vector<PhysicalMonitor>, std::uint32_t> monitors;
    // Consumed from the front, one entry per get_vcp call. A test must queue an answer before each
    // read, because front() on an empty deque is undefined behaviour.
    std::deque<std::expected<VcpReply, std::uint32_t>> vcp_answers;
    std::expected<void, std::uint32_t> set_answer;
    std::expected<std::uint32_t, std::uint32_t> length_answer = 0u;
    std::expected<std::vector<char>, std::uint32_t> capabilities_answer;

    std::vector<std::uint64_t> asked_monitors;
    // Keeps order and duplicates, so comparing the whole vector catches a handle released twice as
    // well as one never released.
    std::vector<HANDLE> destroyed;
    std::vector<std::pair<HANDLE, std::uint8_t>> gets;
    std::vector<std::tuple<HANDLE, std::uint8_t, std::uint32_t>> sets;
    std::vector<std::uint32_t> capability_buffers;

    std::expected<std::vector<PhysicalMonitor>, std::uint32_t> physical_monitors(
        std::uint64_t monitor) override {
        asked_monitors.push_back(monitor);
        return monitors;
    }
    void destroy(HANDLE physical) override { destroyed.push_back(physical); }
    std::expected<VcpReply, std::uint32_t> get_vcp(HANDLE physical, std::uint8_t code) override {
        gets.emplace_back(physical, code);
        // Copied out before the pop, since pop_front destroys the element that front() refers to.
        auto answer = vcp_answers.front();
        vcp_answers.pop_front();
        return answer;
    }
    std::expected<void, std::uint32_t> set_vcp(HANDLE physical, std::uint8_t code,
                                               std::uint32_t value) override {
        // Recorded before the scripted answer is returned, so a refused write shows up in the list
        // as well.
        sets.emplace_back(physical, code, value);
        return set_answer;
    }
    std::expected<std::uint32_t, std::uint32_t> capabilities_length(HANDLE) override {
        return length_answer;
    }
    std::expected<std::vector<char>, std::uint32_t> capabilities(HANDLE,
                                                                 std::uint32_t length) override {
        // The length is noted but not applied: the scripted buffer comes back at its own size,
        // whatever was asked for.
        capability_buffers.push_back(length);
        return capabilities_answer;
    }
};

// The non-empty ddc_bus is what makes open_ddc_channel treat the output as having a legacy
// monitor; a test clears it to get the opposite case. The handle is the number expected later in
// asked_monitors.
OutputInfo output_with_legacy_monitor() {
    OutputInfo out;
    out.device_name = "\\\\.\\DISPLAY2";
    out.handle = 0x10002;
    out.ddc_bus = "\\\\.\\DISPLAY2\\Monitor0";
    return out;
}

TEST(Dxva2Decoding, VcpAnswersBecomeTheReplysTypeByteAndSixteenBitValues) {
    struct Case {
        VcpReply reply;
        VcpValue value;
    };
    // Two things change between reply and value. The types 0 and 1 swap, while the undefined 7
    // passes through as it is, and the second and third numbers trade places: {1, 50, 100} becomes
    // {0x00, 100, 50}. Each number keeps its low 16 bits, so 0x12345678 gives 0x5678.
    const Case cases[] = {
        {{1, 50, 100}, {0x00, 100, 50}},                        // set parameter
        {{0, 0x0511, 0xFFFF}, {0x01, 0xFFFF, 0x0511}},          // momentary
        {{1, 0x12345678, 0x0001FFFF}, {0x00, 0xFFFF, 0x5678}},  // cut to the low 16 bits
        {{7, 1, 2}, {0x07, 2, 1}},                              // a type the API does not define
    };
    for (const Case& c : cases) EXPECT_EQ(vcp_value_from(c.reply), c.value);
}

TEST(Dxva2Decoding, TheCapabilitiesStringEndsAtItsNul) {
    // The explicit length of 28 covers 25 characters of text, the NUL and two bytes after it.
    // Without it the string constructor would stop at the NUL and the trailing bytes would never
    // be tested.
    const std::string with_nul("(prot(monitor)vcp(10 E0))\0\x7F\x7F", 28);
    EXPECT_EQ(capabilities_from(std::span(with_nul.data(), with_nul.size())),
              "(prot(monitor)vcp(10 E0))");
    // With no NUL in the span, the span's own end bounds the text.
    const std::string without = "(vcp(10))";
    EXPECT_EQ(capabilities_from(std::span(without.data(), without.size())), "(vcp(10))");
    EXPECT_EQ(capabilities_from({}), "");
}

TEST(Dxva2Decoding, WhichPhysicalMonitorCarriesTheChannel) {
    struct Case {
        std::size_t count;
        bool legacy_monitor;
        std::optional<std::size_t> chosen;
        // Null means the choice must log nothing at all, not merely lack a certain warning.
        const char* warning;
    };
    // The last case has a physical monitor but no legacy one, which shows that a count above zero
    // is not enough. Three monitors still give index 0, with a warning.
    const Case cases[] = {
        {1, true, 0, nullptr},
        {3, true, 0, "Found more than 1 monitor on this handle, only using the first one"},
        {0, true, std::nullopt, "enum_control() got no monitors, bailing early"},
        {1, false, std::nullopt, "GDI info empty, bailing on enum_control()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.legacy_monitor);
        // Created anew for each case, so a warning logged by an earlier one cannot satisfy or
        // spoil this check.
        ScopedCapture capture;
        EXPECT_EQ(choose_physical_monitor(c.count, c.legacy_monitor), c.chosen);
        if (c.warning != nullptr) {
            EXPECT_TRUE(capture.contains("orvik_monitor::windows", Level::Warn, c.warning));
        } else {
            EXPECT_TRUE(capture.lines().empty());
        }
    }
}

TEST(Dxva2Channel, TakesTheFirstPhysicalMonitorAndReleasesEveryHandleOnce) {
    auto api = std::make_shared<RecordedMonitorConfiguration>();
    api->monitors = std::vector<PhysicalMonitor>{{handle(0x71), "Generic PnP Monitor"},
                                                 {handle(0x72), "Generic PnP Monitor"}};
    auto channel = open_ddc_channel(api, output_with_legacy_monitor());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(api->asked_monitors, std::vector<std::uint64_t>{0x10002});
    // Opening keeps 0x71 and gives back 0x72 straight away, before any exchange takes place.
    EXPECT_EQ(api->destroyed, std::vector<HANDLE>{handle(0x72)}) << "the unused one at once";

    // The read is here to reveal which handle the channel kept: the recorded call must carry 0x71.
    api->vcp_answers.push_back(VcpReply{0, 0x0511, 0xFFFF});
    ASSERT_TRUE(channel->read(0xE0).has_value());
    EXPECT_EQ(api->gets.back(), std::make_pair(handle(0x71), std::uint8_t{0xE0}));

    // Destroying the channel releases the handle it kept. The test's own shared_ptr keeps the
    // recorder alive, so it can still be inspected afterwards.
    channel.reset();
    EXPECT_EQ(api->destroyed, (std::vector<HANDLE>{handle(0x72), handle(0x71)}));
}

TEST(Dxva2Channel, NoChannelWithoutALegacyMonitorOrPhysicalMonitors) {
    auto api = std::make_shared<RecordedMonitorConfiguration>();
    api->monitors = std::vector<PhysicalMonitor>{{handle(0x71), ""}};
    OutputInfo bare = output_with_legacy_monitor();
    // An empty bus alone rules the channel out, although a physical monitor is on offer. The
    // handles have been obtained by then, so 0x71 must still be released.
    bare.ddc_bus.clear();
    EXPECT_EQ(open_ddc_channel(api, bare), nullptr);
    EXPECT_EQ(api->destroyed, std::vector<HANDLE>{handle(0x71)});

    // Emptied so that the last check sees releases from the second opening alone.
    api->destroyed.clear();
    // A failed query hands over no handles, so there must be nothing to release.
    api->monitors = std::unexpected(std::uint32_t{ERROR_CALL_NOT_IMPLEMENTED});
    EXPECT_EQ(open_ddc_channel(api, output_with_legacy_monitor()), nullptr);
    EXPECT_TRUE(api->destroyed.empty());
}

class Dxva2ChannelTest : public ::testing::Test {
  protected:
    // Declared before the channel because members are initialised in declaration order and the
    // channel is built from this pointer. GoogleTest makes a new fixture for each test, so scripts
    // and records start empty.
    std::shared_ptr<RecordedMonitorConfiguration> api =
        std::make_shared<RecordedMonitorConfiguration>();
    Dxva2DdcChannel channel{api, handle(0x71)};
};

TEST_F(Dxva2ChannelTest, ReadsAndWritesGoToTheHandleAndFailuresCarryTheLastError) {
    // The order matters: the read of 0xE2 takes the reply and the read of 0xE1 takes the failure.
    api->vcp_answers = {VcpReply{1, 0x0264, 0x0300}, std::unexpected(std::uint32_t{0xC0262582})};
    const auto value = channel.read(0xE2);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, (VcpValue{0x00, 0x0300, 0x0264}));

    const auto failed = channel.read(0xE1);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DdcError::Kind::Io);
    // Compared as unsigned 32-bit, because this code has its top bit set and would be negative as
    // a signed 32-bit number.
    EXPECT_EQ(static_cast<std::uint32_t>(failed.error().os_code), 0xC0262582u);
    EXPECT_EQ(failed.error().code, 0xE1);
    // The detail names the Windows function, not the interface's get_vcp.
    EXPECT_EQ(failed.error().detail, "GetVCPFeatureAndVCPFeatureReply");

    ASSERT_TRUE(channel.write(0xE2, 0x0264).has_value());
    api->set_answer = std::unexpected(std::uint32_t{ERROR_INVALID_HANDLE});
    const auto refused = channel.write(0xE7, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (DdcError{DdcError::Kind::Io, ERROR_INVALID_HANDLE, 0xE7, "SetVCPFeature"}));
    // Both writes are listed, the refused one too, with code and value unchanged.
    EXPECT_EQ(api->sets, (std::vector<std::tuple<HANDLE, std::uint8_t, std::uint32_t>>{
                             {handle(0x71), 0xE2, 0x0264}, {handle(0x71), 0xE7, 1}}));
}

TEST_F(Dxva2ChannelTest, CapabilitiesAreAskedWithTheLengthTheMonitorGaveAndParsed) {
    const std::string text =
        "(prot(monitor)type(lcd)cmds(01 02 03)vcp(10 12 60(01 03) E0)mccs_ver(2.2))";
    // One more than the text, for the terminating NUL that is appended to the answer below.
    api->length_answer = static_cast<std::uint32_t>(text.size() + 1);
    api->capabilities_answer = std::vector<char>(text.begin(), text.end());
    api->capabilities_answer->push_back('\0');

    // A quiet channel asks nothing.
    ASSERT_TRUE(channel.request_capabilities().has_value());
    // The recorder keeps no list of length queries, so this shows just that no capabilities string
    // was requested while the call still succeeded.
    EXPECT_TRUE(api->capability_buffers.empty());

    channel.set_quiet(false);
    ASSERT_TRUE(channel.request_capabilities().has_value());
    // A single entry: the length answer was passed on unchanged, and the earlier quiet request
    // added nothing.
    EXPECT_EQ(api->capability_buffers,
              std::vector<std::uint32_t>{static_cast<std::uint32_t>(text.size() + 1)});
    EXPECT_EQ(channel.mccs_version(), "2.2");
    ASSERT_EQ(channel.features().count(0x60), 1u);
    // The group 60(01 03) becomes feature 0x60 with the values 0x01 and 0x03.
    EXPECT_EQ(channel.features().at(0x60).values, (std::vector<std::uint8_t>{0x01, 0x03}));
}

TEST_F(Dxva2ChannelTest, CapabilityFailuresNameTheCallThatFailed) {
    channel.set_quiet(false);
    // The three stages fail in turn: the length query, the string query, then the parsing. Each
    // later stage is reached only once the one before it succeeds.
    api->length_answer = std::unexpected(std::uint32_t{ERROR_GEN_FAILURE});
    auto failed = channel.request_capabilities();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().detail, "GetCapabilitiesStringLength");
    EXPECT_EQ(failed.error().os_code, ERROR_GEN_FAILURE);

    api->length_answer = 40u;
    api->capabilities_answer = std::unexpected(std::uint32_t{ERROR_TIMEOUT});
    failed = channel.request_capabilities();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().detail, "CapabilitiesRequestAndCapabilitiesReply");

    // Both calls now succeed, but the text "(vcp(10" leaves its brackets open, so the error kind
    // is about the content and not Io.
    api->capabilities_answer = std::vector<char>{'(', 'v', 'c', 'p', '(', '1', '0'};
    failed = channel.request_capabilities();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DdcError::Kind::InvalidCapabilities);
}

TEST(Dxva2OnThisHost, WineKeepsNoPhysicalMonitorsSoNoOutputGetsAChannel) {
    const auto api = live_monitor_configuration();
    const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    ASSERT_NE(primary, nullptr);
    // Keeps the non-empty ddc_bus, so the missing legacy monitor cannot be the reason for the
    // refusal.
    OutputInfo out = output_with_legacy_monitor();
    out.handle = reinterpret_cast<std::uintptr_t>(primary);
    const auto monitors = api->physical_monitors(out.handle);
    // An error and an empty list both go on to the checks below; the test is skipped only where
    // physical monitors are really reported.
    if (monitors && !monitors->empty()) {
        GTEST_SKIP() << "this host has physical monitors: a real Windows";
    }
    ScopedCapture capture;
    EXPECT_EQ(open_ddc_channel(api, out), nullptr);
    EXPECT_TRUE(capture.contains("orvik_monitor::windows", Level::Warn,
                                 "enum_control() got no monitors, bailing early"));
}

}  // namespace
}  // namespace orvik_monitor::windows
