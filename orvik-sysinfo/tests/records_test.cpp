// JSON form of the profile records: member order and value forms as the report service reads
// them.

#include <gtest/gtest.h>

#include <limits>

#include "orvik_sysinfo/error.hpp"
#include "orvik_sysinfo/records.hpp"

namespace orvik_sysinfo {
namespace {

// The values are picked to show up in the JSON text: 0x1234 must print as decimal 4660, the serial
// 4000000000 is above the signed 32-bit maximum of 2147483647, and the two densities differ so
// that swapped axes are noticed.
MonitorInfo sample_monitor() {
    MonitorInfo m;
    m.name = "Nyra Display";
    m.resolution = {1920, 1080};
    m.dpi = {96.0, 120.5};
    m.adapter_name = "card0-HDMI-A-1";
    m.vendor_info = {"ZKR", 0x1234, 4000000000u, 12, 2024};
    m.vcp_info.capabilities_success = true;
    // One code, 0xC9 (member "201"), is left false so that the output holds both results. find
    // returns a pointer to the code's member and is null for a code that is not probed, so it may
    // be dereferenced here only because the codes come from kProbedVcpCodes.
    for (auto code : kProbedVcpCodes) *m.vcp_info.opcode_successes.find(code) = code != 0xC9;
    return m;
}

// The dumped text is compared, not the parsed values, so a change in member order fails as well.
TEST(SysinfoJson, OsInfoMembersInOrder) {
    const OsInfo os{Platform::Windows, "Windows 10 Pro", "2009", "19045"};
    EXPECT_EQ(to_json(os).dump(),
              R"({"platform":"Windows","name":"Windows 10 Pro","version":"2009","build":"19045"})");
}

TEST(SysinfoJson, MachineInfoWithAllParts) {
    MachineInfo machine;
    machine.manufacturer = "LENOVO";
    machine.model = "20XW";
    machine.cpu_info = {"GenuineIntel", "Intel(R) Core(TM) i7", Architecture::X86_64, 2, 16, 32};
    // 17179869184 is 16 * 2^30 and does not fit in 32 bits, so a narrowed field would change the
    // text.
    machine.total_memory_bytes = 17179869184u;
    machine.gpus = {{"Intel UHD", GpuState::Online, 1073741824u}};
    machine.monitors = {sample_monitor()};
    EXPECT_EQ(to_json(machine).dump(),
              R"({"manufacturer":"LENOVO","model":"20XW",)"
              R"("cpu_info":{"manufacturer":"GenuineIntel","name":"Intel(R) Core(TM) i7",)"
              R"("architecture":"X86_64","count":2,"core_count":16,"logical_core_count":32},)"
              R"("total_memory_bytes":17179869184,)"
              R"("gpus":[{"name":"Intel UHD","state":"Online","video_ram_bytes":1073741824}],)"
              R"("monitors":[{"name":"Nyra Display","resolution":[1920,1080],"dpi":[96.0,120.5],)"
              R"("adapter_name":"card0-HDMI-A-1",)"
              R"("vendor_info":{"vendor_id":"ZKR","product_id":4660,"serial":4000000000,"week":12,)"
              R"("year":2024},)"
              R"("vcp_info":{"capabilities_success":true,"opcode_successes":{"2":true,"16":true,)"
              R"("82":true,"200":true,"201":false,"223":true}}}]})");
}

// Texts that were not filled in read "Unknown" rather than being empty, and lists without entries
// are written as [] rather than null or left out.
TEST(SysinfoJson, DefaultMachineHasUnknownTextsAndEmptyLists) {
    EXPECT_EQ(to_json(MachineInfo{}).dump(),
              R"({"manufacturer":"Unknown","model":"Unknown",)"
              R"("cpu_info":{"manufacturer":"Unknown","name":"Unknown","architecture":"Unknown",)"
              R"("count":0,"core_count":0,"logical_core_count":0},)"
              R"("total_memory_bytes":0,"gpus":[],"monitors":[]})");
}

// JSON has no form for NaN or the infinities. Each axis is converted by itself: in the second pair
// 144.0 stays a number beside a null.
TEST(SysinfoJson, NonFiniteDensityIsNull) {
    auto m = sample_monitor();
    m.dpi = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    EXPECT_EQ(to_json(m)["dpi"].dump(), "[null,null]");
    m.dpi = {144.0, -std::numeric_limits<double>::infinity()};
    EXPECT_EQ(to_json(m)["dpi"].dump(), "[144.0,null]");
}

TEST(SysinfoJson, MonitorWithoutDdcListsEveryCodeFalse) {
    MonitorInfo m = sample_monitor();
    // Assigning {} clears the successes that sample_monitor set, yet the six codes must still be
    // listed, as false.
    m.vcp_info = {};  // what a probe that reached nothing leaves
    EXPECT_EQ(to_json(m.vcp_info).dump(),
              R"({"capabilities_success":false,"opcode_successes":{"2":false,"16":false,)"
              R"("82":false,"200":false,"201":false,"223":false}})");
}

// Each probed code has a member of its own, named after the code in the JSON form; other codes
// have none.
TEST(SysinfoJson, EachProbedCodeSetsOnlyItsOwnMember) {
    for (const auto code : kProbedVcpCodes) {
        SCOPED_TRACE(static_cast<int>(code));
        VcpInfo v;
        bool* member = v.opcode_successes.find(code);
        // The pointer is written through next, so null has to stop the test here.
        ASSERT_NE(member, nullptr);
        *member = true;
        const auto codes = to_json(v)["opcode_successes"];
        // The size check together with the lookup of each probed code below shows that the object
        // has no further members.
        ASSERT_EQ(codes.size(), kProbedVcpCodes.size());
        for (const auto other : kProbedVcpCodes) {
            // The keys are decimal text, so 0x02 is looked up as "2" and 0xC9 as "201"; at throws
            // if a key is missing. Comparing with other == code shows that setting one member left
            // the others false.
            EXPECT_EQ(codes.at(std::to_string(other)), other == code) << int(other);
            EXPECT_EQ(v.opcode_successes.get(other), other == code) << int(other);
        }
    }
    VcpInfo v;
    // These include both ends of the byte range and 0x12, which lies close to the probed 0x10. For
    // such codes find gives null, while get answers false and so can be called with any of them.
    for (const int other : {0x00, 0x12, 0x60, 0xE0, 0xFF}) {
        const auto code = static_cast<std::uint8_t>(other);
        EXPECT_EQ(v.opcode_successes.find(code), nullptr) << other;
        EXPECT_FALSE(v.opcode_successes.get(code)) << other;
    }
}

TEST(SysinfoCodes, ArchitectureFromCode) {
    struct Case {
        std::uint16_t code;
        Architecture expected;
    };
    // Codes 1, 6 and 0xFFFF, the largest a 16-bit code can be, give Unknown rather than a failure.
    const Case cases[] = {
        {0, Architecture::X86},          {9, Architecture::X86_64},  {5, Architecture::Arm64},
        {12, Architecture::Unknown},     {1, Architecture::Unknown}, {6, Architecture::Unknown},
        {0xFFFF, Architecture::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(architecture_from_code(c.code), c.expected) << c.code;
}

TEST(SysinfoCodes, GpuStateFromAvailability) {
    struct Case {
        std::uint16_t availability;
        GpuState expected;
    };
    // Only 3 and 8 carry a state here. Their neighbours 2 and 4 give Unknown, so the mapping goes
    // by exact value and not by range.
    const Case cases[] = {
        {3, GpuState::Online},  {8, GpuState::Offline}, {2, GpuState::Unknown},
        {0, GpuState::Unknown}, {4, GpuState::Unknown}, {0xFFFF, GpuState::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpu_state_from_availability(c.availability), c.expected) << c.availability;
}

TEST(SysinfoJson, EnumerationWords) {
    struct Case {
        // Holding the word as Json means that the comparison is made on the value in the form a
        // report would carry.
        Json value;
        const char* expected;
    };
    const Case cases[] = {
        {to_string(Architecture::Unknown), "Unknown"}, {to_string(Architecture::X86), "X86"},
        {to_string(Architecture::X86_64), "X86_64"},   {to_string(Architecture::Arm), "Arm"},
        {to_string(Architecture::Arm64), "Arm64"},     {to_string(GpuState::Online), "Online"},
        {to_string(GpuState::Offline), "Offline"},     {to_string(GpuState::Unknown), "Unknown"},
        {to_string(Platform::Windows), "Windows"},     {to_string(Platform::Linux), "Linux"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
}

// to_string puts a phrase chosen by the kind before the message, while debug writes the kind's
// name with the message in quotes. The cases pair each kind with both forms, so a kind mapped to
// another's phrase fails.
TEST(SysinfoError, DisplayAndDebugForms) {
    using K = SysinfoError::Kind;
    struct Case {
        SysinfoError error;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {{K::WmiError, "access denied"},
         "Error with WMI API: access denied",
         R"(WmiError("access denied"))"},
        {{K::MonitorError, "no adapter"},
         "Error with monitor API: no adapter",
         R"(MonitorError("no adapter"))"},
        {{K::SystemFileError, "cannot read /proc/cpuinfo"},
         "Error reading system information: cannot read /proc/cpuinfo",
         R"(SystemFileError("cannot read /proc/cpuinfo"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(debug(c.error), c.debug);
    }
}

}  // namespace
}  // namespace orvik_sysinfo
