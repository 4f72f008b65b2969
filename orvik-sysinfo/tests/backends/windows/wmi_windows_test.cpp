// The Windows collector's sources against the system itself: WMI's rows checked against what
// other interfaces of the system say, the registry's names, the conversion of COM's values, and
// COM's initialisation released after each collection.
//
// Under Wine (8.0 here) the instrumentation implements the three classes, but Win32_ComputerSystem
// has no systemFamily column: the computer-system query as the profile sends it runs, and reading
// that column from its row fails; the profile then asks for the columns it uses alone. The tests
// say which of the two they ran on.

#include <windows.h>
// After windows.h:
#include <oleauto.h>

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <thread>

#include <orvik_logger/logger.hpp>

#include "backends/windows/sources.hpp"

namespace orvik_sysinfo::os::windows_os {
namespace {

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<WmiRow> query_or_fail(WmiConnection& wmi, const WmiQuery& query) {
    auto rows = wmi.query(query);
    EXPECT_TRUE(rows.has_value()) << query.text << ": " << rows.error();
    return rows.value_or(std::vector<WmiRow>{});
}

class WmiOnThisSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        sources_ = system_sources();
        auto connection = sources_->connect_wmi();
        ASSERT_TRUE(connection.has_value()) << connection.error();
        wmi_ = std::move(*connection);
    }
    std::unique_ptr<WindowsSources> sources_;
    std::unique_ptr<WmiConnection> wmi_;
};

TEST_F(WmiOnThisSystem, ProcessorRowsAgreeWithTheSystem) {
    const auto rows = query_or_fail(*wmi_, kProcessorQuery);
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_EQ(row.size(), kProcessorColumns.size());
    const auto cpu = cpu_info_from_rows(rows);
    ASSERT_TRUE(cpu.has_value());
    EXPECT_EQ(cpu->logical_core_count, ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    EXPECT_GE(cpu->core_count, cpu->count);
    EXPECT_FALSE(cpu->name.empty());
    EXPECT_NE(cpu->name, "Unknown");
    // Both number architectures the same way (0 x86, 5 ARM, 9 x64, 12 ARM64).
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    EXPECT_EQ(rows.front().at("architecture"),
              WmiValue(std::int64_t{system.wProcessorArchitecture}));
}

TEST_F(WmiOnThisSystem, ComputerSystemAgreesWithTheSystem) {
    // Without systemFamily, which Wine does not have.
    constexpr std::array<std::string_view, 4> columns{
        "manufacturer", "model", "totalPhysicalMemory", "numberOfLogicalProcessors"};
    const WmiQuery query{
        "SELECT manufacturer,model,totalPhysicalMemory,numberOfLogicalProcessors FROM "
        "Win32_ComputerSystem",
        columns, "Win32_ComputerSystem"};
    const auto rows = query_or_fail(*wmi_, query);
    ASSERT_EQ(rows.size(), 1u);
    const WmiRow& row = rows.front();
    // A 64-bit count comes as decimal text.
    ASSERT_TRUE(std::holds_alternative<std::string>(row.at("totalPhysicalMemory")));
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(::GlobalMemoryStatusEx(&memory));
    EXPECT_EQ(computer_system_from_row(row).total_memory_bytes, memory.ullTotalPhys);
    EXPECT_EQ(row.at("numberOfLogicalProcessors"),
              WmiValue(std::int64_t{::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)}));
    EXPECT_TRUE(std::holds_alternative<std::string>(row.at("manufacturer")));
}

TEST_F(WmiOnThisSystem, VideoControllerRowsAreTyped) {
    const auto rows = query_or_fail(*wmi_, kVideoControllerQuery);
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), kVideoControllerColumns.size());
        EXPECT_TRUE(std::holds_alternative<std::string>(row.at("name")) ||
                    std::holds_alternative<std::monostate>(row.at("name")));
        EXPECT_TRUE(std::holds_alternative<std::int64_t>(row.at("availability")) ||
                    std::holds_alternative<std::monostate>(row.at("availability")));
    }
    if (running_under_wine()) {
        // Wine describes one adapter, running.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(gpu_info_from_row(rows.front()).state, GpuState::Online);
    }
}

TEST_F(WmiOnThisSystem, ErrorsReadAsTheirNames) {
    constexpr std::array<std::string_view, 1> columns{"name"};
    const auto not_a_query = wmi_->query(WmiQuery{"SELEKT name", columns, "Win32_Processor"});
    ASSERT_FALSE(not_a_query.has_value());
    EXPECT_EQ(not_a_query.error(), "WBEM_E_INVALID_QUERY (0x80041017)");
    // The connection stays usable after a refused query.
    EXPECT_FALSE(query_or_fail(*wmi_, kProcessorQuery).empty());

    EXPECT_EQ(wmi_error_text(static_cast<HRESULT>(0x80041017)),
              "WBEM_E_INVALID_QUERY (0x80041017)");
    // Codes of the system come with the system's message.
    const std::string denied = wmi_error_text(E_ACCESSDENIED);
    EXPECT_TRUE(denied.ends_with(" (0x80070005)")) << denied;
    EXPECT_GT(denied.size(), std::string(" (0x80070005)").size()) << denied;
    EXPECT_EQ(wmi_error_text(static_cast<HRESULT>(0xA0001234)), "HRESULT (0xA0001234)");
}

// The profile as it is sent: a whole machine profile; under Wine the computer-system row without
// systemFamily is logged and the columns used are asked for alone.
TEST(WindowsCollectorOnThisSystem, MachineProfile) {
    WindowsSystemProfile profile(system_sources(), nullptr);
    orvik_logger::ScopedCapture capture;
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    EXPECT_EQ(machine->cpu_info.logical_core_count,
              ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    EXPECT_GT(machine->total_memory_bytes, 0u);
    EXPECT_NE(machine->manufacturer, "Unknown");
    EXPECT_EQ(
        capture.contains(kLogTarget, orvik_logger::Level::Warn,
                         "Error querying Win32_ComputerSystem: WBEM_E_NOT_FOUND (0x80041002); "
                         "asking for the columns the profile uses"),
        running_under_wine());
    // COM was released with the connection: initialising it again is a first initialisation.
    const HRESULT again = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(again, S_OK);
    if (SUCCEEDED(again)) ::CoUninitialize();
}

// A thread that already runs a single-threaded apartment keeps it and still gets its rows.
TEST(WindowsCollectorOnThisSystem, ThreadWithItsOwnApartment) {
    std::thread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            auto connection = system_sources()->connect_wmi();
            ASSERT_TRUE(connection.has_value()) << connection.error();
            auto rows = (*connection)->query(kProcessorQuery);
            ASSERT_TRUE(rows.has_value()) << rows.error();
            EXPECT_FALSE(rows->empty());
        }
        // Still the thread's apartment: the connection did not end it.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        ::CoUninitialize();
        ::CoUninitialize();
    }).join();
}

TEST(WindowsCollectorOnThisSystem, OperatingSystemFromTheRegistry) {
    WindowsSystemProfile profile(system_sources(), nullptr);
    const OsInfo os = profile.collect_os_info();
    EXPECT_EQ(os.platform, Platform::Windows);
    // The build the kernel reports.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtl_get_version, nullptr);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_EQ(rtl_get_version(&version), 0);
    EXPECT_EQ(os.build, std::to_string(version.dwBuildNumber));
    EXPECT_NE(os.name, "Windows");  // read, not the fallback
    EXPECT_NE(os.name.find("Windows"), std::string::npos) << os.name;
    if (running_under_wine()) {
        EXPECT_EQ(os.version, "Unknown");  // Wine has no ReleaseId
    }

    const auto sources = system_sources();
    EXPECT_EQ(sources->current_version_value("NoSuchValueHere"), std::nullopt);
    const auto build = sources->current_version_value("CurrentBuild");
    ASSERT_TRUE(build.has_value());
    EXPECT_EQ(build->type, static_cast<std::uint32_t>(REG_SZ));
}

TEST(ComValues, EveryTypeTheQueriesMeet) {
    struct Case {
        const char* label;
        VARTYPE type;
        void (*set)(VARIANT&);
        WmiValue expected;
    };
    const Case cases[] = {
        {"null", VT_NULL, [](VARIANT&) {}, std::monostate{}},
        {"empty", VT_EMPTY, [](VARIANT&) {}, std::monostate{}},
        {"text outside ASCII", VT_BSTR,
         [](VARIANT& v) { V_BSTR(&v) = ::SysAllocString(L"Radeon\u2122 \u00e9 \U0001F4BB"); },
         std::string("Radeon\xe2\x84\xa2 \xc3\xa9 \xf0\x9f\x92\xbb")},
        {"null text", VT_BSTR, [](VARIANT& v) { V_BSTR(&v) = nullptr; }, std::string()},
        {"32-bit negative (an unsigned count of 2^31 or more)", VT_I4,
         [](VARIANT& v) { V_I4(&v) = std::numeric_limits<LONG>::min(); },
         std::int64_t{std::numeric_limits<std::int32_t>::min()}},
        {"unsigned 32-bit", VT_UI4, [](VARIANT& v) { V_UI4(&v) = 0xFFFFFFFFu; },
         std::int64_t{0xFFFFFFFF}},
        {"16-bit", VT_I2, [](VARIANT& v) { V_I2(&v) = -2; }, std::int64_t{-2}},
        {"unsigned 16-bit", VT_UI2, [](VARIANT& v) { V_UI2(&v) = 65535; }, std::int64_t{65535}},
        {"unsigned 8-bit", VT_UI1, [](VARIANT& v) { V_UI1(&v) = 200; }, std::int64_t{200}},
        {"64-bit", VT_I8, [](VARIANT& v) { V_I8(&v) = 17179869184; }, std::int64_t{17179869184}},
        {"unsigned 64-bit past the signed range", VT_UI8,
         [](VARIANT& v) { V_UI8(&v) = 0x8000000000000000u; }, std::monostate{}},
        {"true", VT_BOOL, [](VARIANT& v) { V_BOOL(&v) = VARIANT_TRUE; }, true},
        {"false", VT_BOOL, [](VARIANT& v) { V_BOOL(&v) = VARIANT_FALSE; }, false},
        {"a double is of no use", VT_R8, [](VARIANT& v) { V_R8(&v) = 1.5; }, std::monostate{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VARIANT v;
        ::VariantInit(&v);
        V_VT(&v) = c.type;
        c.set(v);
        EXPECT_EQ(wmi_value(v), c.expected);
        ::VariantClear(&v);
    }
}

}  // namespace
}  // namespace orvik_sysinfo::os::windows_os
