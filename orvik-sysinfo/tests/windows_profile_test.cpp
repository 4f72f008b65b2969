// The Windows collector over recorded answers: the decoding of WMI rows and registry values
// into the profile's records, and the collection's order, failures and log lines. Runs on every
// platform; tests/backends/windows/ checks the sources against the system itself.
//
// Two kinds of answers appear here:
// - recorded under Wine 8.0 on an x86-64 build machine (marked "Wine"): what its instrumentation
//   and registry really gave, including the column it does not have;
// - rows typed the way the instrumentation types them on Windows (64-bit integers as decimal
//   text, 16- and 32-bit unsigned integers as signed 32-bit values, null for what a driver left
//   out), with values chosen for the case.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvik_logger/logger.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "orvik_sysinfo/windows.hpp"

namespace orvik_sysinfo::os::windows_os {
namespace {

using orvik_logger::Level;
using Rows = std::vector<WmiRow>;
// A column that is present but null. This differs from a column missing from the row, which the
// tests make with erase or by leaving the key out.
constexpr WmiValue kNull{};

// ---- Recorded answers --------------------------------------------------------------------------

// Wine: Win32_Processor.
WmiRow wine_processor() {
    // The decoding tests copy this row and change single columns, so its values are their
    // baseline: unchanged, it decodes to X86_64 with one package, 2 cores and 2 logical
    // processors.
    return {{"name", "Intel(R) Xeon(R) Processor @ 2.00GHz"},
            {"manufacturer", "GenuineIntel"},
            {"architecture", std::int64_t{9}},
            {"numberOfCores", std::int64_t{2}},
            {"numberOfLogicalProcessors", std::int64_t{2}}};
}

// Wine: Win32_ComputerSystem, asked without systemFamily. Wine has no such column: the query
// that names it runs, and reading the column from its row fails with kWineNoSystemFamily; the
// query of the columns used alone answers.
WmiRow wine_computer_system() {
    // The memory size is text because it is a 64-bit integer, whereas the processor counts are
    // integers. The decoder relies on that difference: an integer in the memory column gives 0.
    return {{"manufacturer", "The Wine Project"},    {"model", "Wine"},
            {"totalPhysicalMemory", "25275928576"},  {"numberOfLogicalProcessors", std::int64_t{2}},
            {"numberOfProcessors", std::int64_t{1}}, {"systemType", "x64 based PC"}};
}
// Used as the error of the query that names systemFamily, and expected again inside the logged
// line.
constexpr const char* kWineNoSystemFamily = "WBEM_E_NOT_FOUND (0x80041002)";

// Wine: Win32_VideoController.
WmiRow wine_video_controller() {
    // Availability 3 decodes to Online and 536870912 bytes is 512 MiB. The driver columns do not
    // appear in the expected GpuInfo.
    return {{"name", "VideoController1"},
            {"driverVersion", "30.0.14023.3004"},
            {"driverDate", "20220118000000.000000-000"},
            {"availability", std::int64_t{3}},
            {"adapterRam", std::int64_t{536870912}}};
}

// Windows-typed: one package of a two-package server.
WmiRow xeon_package() {
    // The blanks around the name are deliberate, since the expected records hold it trimmed. Two
    // such rows add up to 16 cores and 32 logical processors.
    return {{"name", "  Intel(R) Xeon(R) Silver 4208 CPU @ 2.10GHz  "},
            {"manufacturer", "GenuineIntel"},
            {"architecture", std::int64_t{9}},
            {"numberOfCores", std::int64_t{8}},
            {"numberOfLogicalProcessors", std::int64_t{16}}};
}

// Only the three columns that the GpuInfo cases vary are parameters; the driver columns are fixed
// filler. Passing kNull makes a column that the driver left out.
WmiRow controller(WmiValue name, WmiValue availability, WmiValue adapter_ram) {
    return {{"name", std::move(name)},
            {"driverVersion", "31.0.101.4502"},
            {"driverDate", "20230601000000.000000-000"},
            {"availability", std::move(availability)},
            {"adapterRam", std::move(adapter_ram)}};
}

// Registry values as stored: UTF-16LE with the terminating NUL.
RegistryValue reg_sz(std::u16string_view text, std::uint32_t type = kRegSz) {
    RegistryValue v{type, {}};
    // Each unit is stored low byte first, so U+00C9 becomes C9 00. A character beyond 16 bits is
    // already two units in the literal: U+1F4BB is D83D DCBB and is stored as 3D D8 BB DC.
    for (const char16_t unit : text) {
        v.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        v.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    // Two zero bytes make one UTF-16 NUL. Tests that want an unterminated value cut exactly these
    // two off again.
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

// ---- Decoding --------------------------------------------------------------------------------

TEST(WmiDecoding, ProcessorRows) {
    struct Case {
        const char* label;
        Rows rows;
        CpuInfo expected;
    };
    WmiRow blank_name = wine_processor();
    // A name that is present but blank is trimmed to an empty text. It does not fall back to
    // "Unknown" as a null name does.
    blank_name["name"] = "   ";
    WmiRow arm = wine_processor();
    arm["architecture"] = std::int64_t{5};
    arm["manufacturer"] = kNull;
    arm["name"] = kNull;
    WmiRow itanium = wine_processor();
    itanium["architecture"] = std::int64_t{6};
    WmiRow code12 = wine_processor();
    code12["architecture"] = std::int64_t{12};
    WmiRow x86 = wine_processor();
    x86["architecture"] = std::int64_t{0};
    WmiRow no_counts = wine_processor();
    // One count is null and the other is missing from the row; both must decode to 0 without
    // failing the row.
    no_counts["numberOfCores"] = kNull;
    no_counts.erase("numberOfLogicalProcessors");
    no_counts["architecture"] = kNull;
    WmiRow huge = xeon_package();
    // Two of these rows would sum to 8589934590 cores, which does not fit in 32 bits, so the sum
    // is held at 4294967295. The logical processors are added separately and still give 16 + 16 =
    // 32.
    huge["numberOfCores"] = std::int64_t{-1};  // 2^32 - 1 as WMI hands it over
    // The package count is the number of rows, the core counts are sums over the rows, and the
    // texts come from the first row. With the Wine row before the Xeon row that gives 2 packages,
    // 2 + 8 = 10 cores, 2 + 16 = 18 logical processors and the Wine name.
    const Case cases[] = {
        {"Wine",
         {wine_processor()},
         {"GenuineIntel", "Intel(R) Xeon(R) Processor @ 2.00GHz", Architecture::X86_64, 1, 2, 2}},
        {"two packages of 8 cores and 16 logical processors, name trimmed",
         {xeon_package(), xeon_package()},
         {"GenuineIntel", "Intel(R) Xeon(R) Silver 4208 CPU @ 2.10GHz", Architecture::X86_64, 2, 16,
          32}},
        {"name of blanks only", {blank_name}, {"GenuineIntel", "", Architecture::X86_64, 1, 2, 2}},
        {"Arm64 without names", {arm}, {"Unknown", "Unknown", Architecture::Arm64, 1, 2, 2}},
        {"code 0 is X86",
         {x86},
         {"GenuineIntel", "Intel(R) Xeon(R) Processor @ 2.00GHz", Architecture::X86, 1, 2, 2}},
        {"code 6 is Unknown",
         {itanium},
         {"GenuineIntel", "Intel(R) Xeon(R) Processor @ 2.00GHz", Architecture::Unknown, 1, 2, 2}},
        {"code 12 is Unknown",
         {code12},
         {"GenuineIntel", "Intel(R) Xeon(R) Processor @ 2.00GHz", Architecture::Unknown, 1, 2, 2}},
        {"counts and architecture absent",
         {no_counts},
         {"GenuineIntel", "Intel(R) Xeon(R) Processor @ 2.00GHz", Architecture::Unknown, 1, 0, 0}},
        {"first row names, every row counts",
         {wine_processor(), xeon_package()},
         {"GenuineIntel", "Intel(R) Xeon(R) Processor @ 2.00GHz", Architecture::X86_64, 2, 10, 18}},
        {"sums stop at the largest count",
         {huge, huge},
         {"GenuineIntel", "Intel(R) Xeon(R) Silver 4208 CPU @ 2.10GHz", Architecture::X86_64, 2,
          4294967295u, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto cpu = cpu_info_from_rows(c.rows);
        // The record is dereferenced below, so an error has to end the test here; its debug form
        // goes into the failure message.
        ASSERT_TRUE(cpu.has_value()) << debug(cpu.error());
        EXPECT_EQ(*cpu, c.expected) << debug(*cpu);
    }
}

// With no row there is nothing to take the names from, so the decoder reports an error that names
// the class instead of returning a record of defaults.
TEST(WmiDecoding, NoProcessorRowIsAWmiError) {
    const auto cpu = cpu_info_from_rows({});
    ASSERT_FALSE(cpu.has_value());
    EXPECT_EQ(to_string(cpu.error()), "Error with WMI API: Win32_Processor returned no rows");
}

TEST(WmiDecoding, ComputerSystemRow) {
    struct Case {
        const char* label;
        WmiRow row;
        ComputerSystem expected;
    };
    // Copies the Wine row and replaces one column, so that each case differs from the baseline in
    // a single value.
    const auto with = [](std::string column, WmiValue value) {
        WmiRow row = wine_computer_system();
        row[std::move(column)] = std::move(value);
        return row;
    };
    // A bad memory value costs only that field: it becomes 0 and the names are kept. Null names
    // become "Unknown", while an empty model stays empty, because a value that is present is used
    // as it is.
    const Case cases[] = {
        {"Wine", wine_computer_system(), {"The Wine Project", "Wine", 25275928576u}},
        {"16 GiB",
         with("totalPhysicalMemory", "17179869184"),
         {"The Wine Project", "Wine", 17179869184u}},
        {"memory absent", with("totalPhysicalMemory", kNull), {"The Wine Project", "Wine", 0}},
        {"memory not a number",
         with("totalPhysicalMemory", "16 GB"),
         {"The Wine Project", "Wine", 0}},
        {"memory as an integer, not text",
         with("totalPhysicalMemory", std::int64_t{1024}),
         {"The Wine Project", "Wine", 0}},
        {"manufacturer absent", with("manufacturer", kNull), {"Unknown", "Wine", 25275928576u}},
        {"model absent", with("model", kNull), {"The Wine Project", "Unknown", 25275928576u}},
        {"model empty", with("model", ""), {"The Wine Project", "", 25275928576u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(computer_system_from_row(c.row), c.expected);
    }
}

TEST(WmiDecoding, TotalMemoryText) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    // The whole text must be decimal digits: blanks at either end, a sign, a fraction or a hex
    // prefix give 0. 18446744073709551615 is 2^64 - 1, the largest value that fits; one more gives
    // 0 as a failure, not as a wrapped result.
    const Case cases[] = {
        {"17179869184", 17179869184u},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", 0},
        {"", 0},
        {" 17179869184", 0},
        {"17179869184 ", 0},
        {"-1", 0},
        {"+1", 0},
        {"1.5", 0},
        {"0x400", 0},
    };
    // Zero is the only sign of failure, so a caller cannot tell unreadable text from a reported
    // size of 0.
    for (const auto& c : cases) EXPECT_EQ(total_memory_from_text(c.text), c.expected) << c.text;
}

TEST(WmiDecoding, VideoControllerRows) {
    struct Case {
        const char* label;
        WmiRow row;
        GpuInfo expected;
    };
    // A negative size is the unsigned 32-bit value read as signed, so 2^32 is added back:
    // -2147483648 becomes 2147483648 and -1048576 becomes 4293918720. Availability 65539 is 65536
    // + 3; cut to 16 bits it would read as 3 and Online, so the expected Unknown shows that the
    // range is checked before narrowing.
    const Case cases[] = {
        {"Wine", wine_video_controller(), {"VideoController1", GpuState::Online, 536870912u}},
        {"availability 8",
         controller("Intel(R) UHD Graphics 630", std::int64_t{8}, std::int64_t{1073741824}),
         {"Intel(R) UHD Graphics 630", GpuState::Offline, 1073741824u}},
        {"availability 2",
         controller("Microsoft Basic Display Adapter", std::int64_t{2}, std::int64_t{0}),
         {"Microsoft Basic Display Adapter", GpuState::Unknown, 0}},
        {"name absent",
         controller(kNull, std::int64_t{3}, std::int64_t{268435456}),
         {"Unknown", GpuState::Online, 268435456u}},
        // 2 GiB and 4 GiB less 1 MiB arrive as negative 32-bit values.
        {"2 GiB",
         controller("NVIDIA GeForce GTX 1060", std::int64_t{3}, std::int64_t{-2147483648}),
         {"NVIDIA GeForce GTX 1060", GpuState::Online, 2147483648u}},
        {"4 GiB less 1 MiB",
         controller("AMD Radeon RX 6600", std::int64_t{3}, std::int64_t{-1048576}),
         {"AMD Radeon RX 6600", GpuState::Online, 4293918720u}},
        {"memory and availability absent",
         controller("Remote Display Adapter", kNull, kNull),
         {"Remote Display Adapter", GpuState::Unknown, 0}},
        {"values wider than their column",
         controller("Odd", std::int64_t{65539}, std::int64_t{4294967296}),
         {"Odd", GpuState::Unknown, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(gpu_info_from_row(c.row), c.expected) << debug(gpu_info_from_row(c.row));
    }
}

TEST(RegistryDecoding, TextValues) {
    struct Case {
        const char* label;
        RegistryValue value;
        std::optional<std::string> expected;
    };
    RegistryValue unterminated = reg_sz(u"19045");
    // Cuts off the two bytes of the terminating NUL; the text must then end where the data ends.
    unterminated.data.resize(unterminated.data.size() - 2);
    RegistryValue odd = reg_sz(u"22H2");
    // The terminator is replaced by a single byte, which leaves 9 bytes: four whole units and half
    // of a fifth. Only the whole units may be decoded.
    odd.data.resize(odd.data.size() - 2);
    odd.data.push_back(0x41);
    RegistryValue after_nul = reg_sz(u"2009");
    // Adds "xy" and a second NUL after the first one, so a decoder that only strips a NUL at the
    // end would return more than "2009".
    after_nul.data.insert(after_nul.data.end(), {'x', 0, 'y', 0, 0, 0});
    // Text types give a string even when there is no data, and other types give nullopt, so an
    // empty value and an unreadable one stay apart. A surrogate without its partner becomes
    // U+FFFD, the bytes EF BF BD. Some literals are split because a hex escape would otherwise
    // take the following b or d as one more digit.
    const Case cases[] = {
        {"Wine", reg_sz(u"Microsoft Windows 7"), "Microsoft Windows 7"},
        {"expandable string, not expanded", reg_sz(u"%SystemRoot%", kRegExpandSz), "%SystemRoot%"},
        {"without its terminating NUL", unterminated, "19045"},
        {"odd last byte left out", odd, "22H2"},
        {"up to the first NUL", after_nul, "2009"},
        {"empty", reg_sz(u""), ""},
        {"no data at all", RegistryValue{kRegSz, {}}, ""},
        {"outside ASCII", reg_sz(u"Windows 10 \u00c9ducation \U0001F4BB"),
         "Windows 10 \xc3\x89"
         "ducation \xf0\x9f\x92\xbb"},
        {"unpaired surrogate",
         reg_sz(u"a\xd800"
                u"b"),
         "a\xef\xbf\xbd"
         "b"},
        {"a number (REG_DWORD) is not text", RegistryValue{4, {0x5d, 0x4a, 0, 0}}, std::nullopt},
        {"binary is not text", RegistryValue{3, {0x31, 0, 0x32, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(registry_text(c.value), c.expected);
    }
}

TEST(RegistryDecoding, OsInfoFallbacks) {
    struct Case {
        const char* label;
        std::optional<std::string> product_name, release_id, current_build;
        OsInfo expected;
    };
    // A missing product name falls back to "Windows", and a missing release or build to "Unknown".
    // The last case shows that the fallback depends on the value being absent, not on its being
    // empty.
    const Case cases[] = {
        {"Windows 10",
         "Windows 10 Pro",
         "2009",
         "19045",
         {Platform::Windows, "Windows 10 Pro", "2009", "19045"}},
        // Wine: no ReleaseId.
        {"Wine",
         "Microsoft Windows 7",
         std::nullopt,
         "7601",
         {Platform::Windows, "Microsoft Windows 7", "Unknown", "7601"}},
        {"nothing readable",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {Platform::Windows, "Windows", "Unknown", "Unknown"}},
        {"empty values are used", "", "", "", {Platform::Windows, "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(os_info_from_registry(c.product_name, c.release_id, c.current_build), c.expected);
    }
}

// Each query's column list is what its text asks for, in the same order.
TEST(WmiQueries, ColumnsAreThoseTheTextSelects) {
    // The text and the column list of a query are separate constants, so a column added to one of
    // them alone is caught here.
    for (const WmiQuery* q : {&kProcessorQuery, &kComputerSystemQuery, &kVideoControllerQuery}) {
        SCOPED_TRACE(q->text);
        std::string selected;
        // A comma goes before each column except the first, with no space after it. The comparison
        // is exact, so the query text has to be written the same way.
        for (const auto column : q->columns)
            selected += (selected.empty() ? "" : ",") + std::string(column);
        EXPECT_EQ(q->text, "SELECT " + selected + " FROM " + std::string(q->class_name));
    }
}

// ---- The collection ----------------------------------------------------------------------------

// Recorded answers for each query by class, what the registry holds, and what was asked.
struct Recorded {
    // When set, connect_wmi fails with this text and no connection is made, so no query can be
    // recorded.
    std::optional<std::string> connect_error;
    // The transparent comparator lets the map be searched with a string view, without building a
    // std::string for the lookup. A class without an entry makes its query fail.
    std::map<std::string, std::expected<Rows, std::string>, std::less<>> answers;
    // Answers to a query's very text, before those by class.
    std::map<std::string, std::expected<Rows, std::string>, std::less<>> answers_to_text;
    // A name without an entry reads as a value that the registry does not have.
    std::map<std::string, RegistryValue, std::less<>> registry;
    // A class appears once for each query made, so a second attempt on the same class shows as a
    // repeated entry.
    std::vector<std::string> asked;  // classes, in query order
    // Raised and lowered by the connection's constructor and destructor; 0 after a collection
    // shows that the connection was released.
    int open_connections = 0;
};

// Answers from the Recorded it refers to and writes back what was asked, so the test can inspect
// its own object after the collection. The lookup goes from the query's exact text to its class
// and then to an error.
class RecordedConnection final : public WmiConnection {
  public:
    explicit RecordedConnection(Recorded& recorded) : recorded_(recorded) {
        ++recorded_.open_connections;
    }
    ~RecordedConnection() override { --recorded_.open_connections; }
    std::expected<Rows, std::string> query(const WmiQuery& query) override {
        // Noted before an answer is looked up, so queries that fail are listed too.
        recorded_.asked.emplace_back(query.class_name);
        // The two computer-system queries share a class, and only their texts tell them apart.
        // Looking here first lets one of them fail while the other still gets the answer by class.
        if (const auto by_text = recorded_.answers_to_text.find(query.text);
            by_text != recorded_.answers_to_text.end())
            return by_text->second;
        const auto it = recorded_.answers.find(query.class_name);
        // An unplanned query fails instead of returning no rows, because an empty result is a case
        // of its own with another error text.
        if (it == recorded_.answers.end()) return std::unexpected("no answer recorded");
        return it->second;
    }

  private:
    // Held by reference, so the Recorded has to outlive the connection. The tests declare it
    // before the profile, which is therefore destroyed first.
    Recorded& recorded_;
};

class RecordedSources final : public WindowsSources {
  public:
    explicit RecordedSources(Recorded& recorded) : recorded_(recorded) {}
    std::expected<std::unique_ptr<WmiConnection>, std::string> connect_wmi() override {
        // Returns before a connection object exists, so open_connections stays at 0 on this path.
        if (recorded_.connect_error) return std::unexpected(*recorded_.connect_error);
        return std::make_unique<RecordedConnection>(recorded_);
    }
    std::optional<RegistryValue> current_version_value(std::string_view name) override {
        const auto it = recorded_.registry.find(name);
        if (it == recorded_.registry.end()) return std::nullopt;
        return it->second;
    }

  private:
    Recorded& recorded_;
};

// A machine on which each query succeeds; the failure cases start from it and break one thing. It
// has two processor packages, 16 GiB of memory and three adapters, one for each GpuState.
Recorded windows_machine() {
    Recorded r;
    r.answers["Win32_Processor"] = Rows{xeon_package(), xeon_package()};
    WmiRow system = wine_computer_system();
    system["manufacturer"] = "LENOVO";
    system["model"] = "20XW";
    system["totalPhysicalMemory"] = "17179869184";
    // The first computer-system query names this column, so a full answer carries it, although the
    // expected MachineInfo has no value from it.
    system["systemFamily"] = "ThinkPad X1 Carbon Gen 9";
    r.answers["Win32_ComputerSystem"] = Rows{system};
    r.answers["Win32_VideoController"] =
        Rows{controller("Intel(R) Iris(R) Xe Graphics", std::int64_t{3}, std::int64_t{1073741824}),
             controller(kNull, std::int64_t{8}, kNull),
             controller("Virtual Display", std::int64_t{2}, std::int64_t{0})};
    return r;
}

std::shared_ptr<orvik_monitor::sim::SimHost> one_monitor() {
    auto host = orvik_monitor::sim::SimHost::from_json(R"({"monitors": [
        {"name": "DISPLAY1", "adapter": "Intel(R) Iris(R) Xe Graphics",
         "edid": {"vendor": "ZKR", "product_id": 500, "serial": 10001, "week": 12, "year": 2024,
                  "name": "Screen A", "width": 1920, "height": 1080}}]})");
    // A fatal assertion cannot be used in a function that returns a value. The failure is noted
    // here and a null pointer returned, which the callers check before using the host.
    EXPECT_TRUE(host.has_value()) << host.error();
    return host ? *host : nullptr;
}

TEST(WindowsCollector, EveryPartFromItsSource) {
    Recorded r = windows_machine();
    auto host = one_monitor();
    ASSERT_NE(host, nullptr);
    // The sources keep only a reference to r, so the test can still read asked and
    // open_connections from it after ownership of the sources has passed to the profile.
    WindowsSystemProfile profile(std::make_unique<RecordedSources>(r), host);
    // Has to exist before the collection starts, since the lines logged during the collection are
    // examined below.
    orvik_logger::ScopedCapture capture;
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());

    MachineInfo expected;
    expected.manufacturer = "LENOVO";
    expected.model = "20XW";
    expected.cpu_info = {"GenuineIntel",
                         "Intel(R) Xeon(R) Silver 4208 CPU @ 2.10GHz",
                         Architecture::X86_64,
                         2,
                         16,
                         32};
    expected.total_memory_bytes = 17179869184u;
    expected.gpus = {{"Intel(R) Iris(R) Xe Graphics", GpuState::Online, 1073741824u},
                     {"Unknown", GpuState::Offline, 0},
                     {"Virtual Display", GpuState::Unknown, 0}};
    ASSERT_EQ(machine->monitors.size(), 1u);
    // Taken from the result itself, so the comparison of the whole record covers the other parts
    // only. The monitor's name, adapter and vendor data are checked one by one after it.
    expected.monitors = machine->monitors;
    EXPECT_EQ(*machine, expected) << debug(*machine);
    EXPECT_EQ(machine->monitors[0].name, "Screen A");
    EXPECT_EQ(machine->monitors[0].adapter_name, "Intel(R) Iris(R) Xe Graphics");
    EXPECT_EQ(machine->monitors[0].vendor_info, (VendorInfo{"ZKR", 500, 10001, 12, 2024}));

    // Compares the order as well as the set: processor, computer system, video controllers, each
    // asked once when nothing fails.
    EXPECT_EQ(r.asked, (std::vector<std::string>{"Win32_Processor", "Win32_ComputerSystem",
                                                 "Win32_VideoController"}));
    EXPECT_EQ(r.open_connections, 0);
    // More severe levels compare lower, so this picks out warnings and errors; a collection in
    // which each source answers must log neither.
    for (const auto& line : capture.lines())
        if (line.level <= Level::Warn) ADD_FAILURE() << line.target << ": " << line.message;
}

TEST(WindowsCollector, FailuresAndWhatTheyLeave) {
    struct Case {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing: they use only
        // their argument and constants of namespace scope.
        void (*change)(Recorded&);
        std::optional<std::string> error;  // the collection's error text, none: success
        std::vector<std::string> asked;    // the queries run
        std::vector<std::string> lines;    // the warning and error lines logged
    };
    const std::vector<std::string> all{"Win32_Processor", "Win32_ComputerSystem",
                                       "Win32_VideoController"};
    // Failures end differently by source. No connection, a failed processor query or no
    // computer-system row ends the collection at once, so the later classes are missing from
    // asked. A failed computer-system query is logged and tried again with fewer columns, and only
    // the second failure is final. A failed video-controller query just leaves the adapter list
    // empty. An empty processor result is noticed only after the three queries have run.
    const Case cases[] = {
        {"WMI cannot be reached",
         [](Recorded& r) { r.connect_error = "WBEM_E_INVALID_NAMESPACE (0x8004100E)"; },
         "Error with WMI API: WBEM_E_INVALID_NAMESPACE (0x8004100E)",
         {},
         {}},
        {"processor query fails",
         [](Recorded& r) {
             r.answers["Win32_Processor"] = std::unexpected("WBEM_E_FAILED (0x80041001)");
         },
         "Error with WMI API: WBEM_E_FAILED (0x80041001)",
         {"Win32_Processor"},
         {"Error querying Win32_Processor: WBEM_E_FAILED (0x80041001)"}},
        // What Wine answers to the computer-system query, which names systemFamily: the columns
        // used, asked for alone, make the profile.
        {"computer-system row without systemFamily (Wine)",
         [](Recorded& r) {
             // Keyed by the text of the first query alone, so the narrower second query still
             // finds the row stored under the class name.
             r.answers_to_text[std::string(kComputerSystemQuery.text)] =
                 std::unexpected(kWineNoSystemFamily);
         },
         std::nullopt,
         {"Win32_Processor", "Win32_ComputerSystem", "Win32_ComputerSystem",
          "Win32_VideoController"},
         {std::string("Error querying Win32_ComputerSystem: ") + kWineNoSystemFamily +
          "; asking for the columns the profile uses"}},
        {"both computer-system queries fail",
         [](Recorded& r) {
             r.answers_to_text[std::string(kComputerSystemQuery.text)] =
                 std::unexpected(kWineNoSystemFamily);
             // With both texts answered by errors the row stored under the class is not reached,
             // and the collection's error carries the second failure, not the first.
             r.answers_to_text[std::string(kComputerSystemUsedQuery.text)] =
                 std::unexpected("WBEM_E_FAILED (0x80041001)");
         },
         "Error with WMI API: WBEM_E_FAILED (0x80041001)",
         {"Win32_Processor", "Win32_ComputerSystem", "Win32_ComputerSystem"},
         {std::string("Error querying Win32_ComputerSystem: ") + kWineNoSystemFamily +
              "; asking for the columns the profile uses",
          "Error querying Win32_ComputerSystem: WBEM_E_FAILED (0x80041001)"}},
        {"computer system without a row",
         [](Recorded& r) { r.answers["Win32_ComputerSystem"] = Rows{}; },
         "Error with WMI API: Win32_ComputerSystem returned no rows",
         {"Win32_Processor", "Win32_ComputerSystem"},
         {}},
        {"video-controller query fails: no adapters, no line",
         [](Recorded& r) {
             r.answers["Win32_VideoController"] = std::unexpected("WBEM_E_FAILED (0x80041001)");
         },
         std::nullopt,
         all,
         {}},
        {"processor without a row, found after the other queries",
         [](Recorded& r) { r.answers["Win32_Processor"] = Rows{}; },
         "Error with WMI API: Win32_Processor returned no rows",
         all,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh machine, so neither the change nor the list of queries carries
        // over from the case before.
        Recorded r = windows_machine();
        c.change(r);
        // Without a monitor host the collection still succeeds and adds no warning or error line,
        // which keeps the expected lines down to those about WMI.
        WindowsSystemProfile profile(std::make_unique<RecordedSources>(r), nullptr);
        orvik_logger::ScopedCapture capture;
        const auto machine = profile.collect_machine_info();
        if (c.error) {
            ASSERT_FALSE(machine.has_value());
            EXPECT_EQ(machine.error().kind, SysinfoError::Kind::WmiError);
            EXPECT_EQ(to_string(machine.error()), *c.error);
        } else {
            ASSERT_TRUE(machine.has_value()) << debug(machine.error());
            EXPECT_EQ(machine->cpu_info.count, 2u);
            EXPECT_EQ(machine->manufacturer, "LENOVO");
            EXPECT_EQ(machine->total_memory_bytes, 17179869184u);
            // The recorded answer converts to true when it holds rows, so the three adapters are
            // expected unless this case made their query fail.
            EXPECT_EQ(machine->gpus.size(), r.answers.at("Win32_VideoController") ? 3u : 0u);
        }
        EXPECT_EQ(r.asked, c.asked);
        // Checked while the profile still exists, so the connection must be released by the end of
        // the collection, on success and on failure alike.
        EXPECT_EQ(r.open_connections, 0);
        std::vector<std::string> lines;
        for (const auto& line : capture.lines())
            if (line.level <= Level::Warn) lines.push_back(line.message);
        // Comparing the whole list makes an extra or repeated line fail as well as a missing one.
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(WindowsCollector, FailedMonitorEnumerationIsAnEmptyListAndItsLine) {
    Recorded r = windows_machine();
    auto host = one_monitor();
    ASSERT_NE(host, nullptr);
    // Set before collecting, on the same host object that the profile shares.
    host->fail_enumeration("EnumDisplayDevicesW found no adapter");
    WindowsSystemProfile profile(std::make_unique<RecordedSources>(r), host);
    orvik_logger::ScopedCapture capture;
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    // A monitor failure does not fail the collection: the list is empty, the three adapters from
    // WMI are kept, and the reason appears only in the log.
    EXPECT_TRUE(machine->monitors.empty());
    EXPECT_EQ(machine->gpus.size(), 3u);
    EXPECT_TRUE(capture.contains(kLogTarget, Level::Error,
                                 "Error querying monitors: EnumDisplayDevicesW found no adapter"));
}

TEST(WindowsCollector, OsInfoFromTheRegistry) {
    struct Case {
        const char* label;
        std::map<std::string, RegistryValue, std::less<>> registry;
        OsInfo expected;
    };
    // A value of the wrong type ends up like a missing one. The bytes D9 07 00 00 are the number
    // 2009, but registry_text gives nothing for type 4, so the version falls back to "Unknown"
    // instead of being formatted from the number.
    const Case cases[] = {
        {"Windows 10",
         {{"ProductName", reg_sz(u"Windows 10 Pro")},
          {"ReleaseId", reg_sz(u"2009")},
          {"CurrentBuild", reg_sz(u"19045")}},
         {Platform::Windows, "Windows 10 Pro", "2009", "19045"}},
        {"Wine",
         {{"ProductName", reg_sz(u"Microsoft Windows 7")}, {"CurrentBuild", reg_sz(u"7601")}},
         {Platform::Windows, "Microsoft Windows 7", "Unknown", "7601"}},
        {"key missing", {}, {Platform::Windows, "Windows", "Unknown", "Unknown"}},
        {"a value of another type cannot be read as text",
         {{"ProductName", reg_sz(u"Windows 11 Home")},
          {"ReleaseId", RegistryValue{4, {0xd9, 0x07, 0, 0}}},
          {"CurrentBuild", reg_sz(u"22631")}},
         {Platform::Windows, "Windows 11 Home", "Unknown", "22631"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Recorded r;
        r.registry = c.registry;
        // No WMI answers are recorded here, so any query would fail; the registry alone has to be
        // enough for the result.
        WindowsSystemProfile profile(std::make_unique<RecordedSources>(r), nullptr);
        EXPECT_EQ(profile.collect_os_info(), c.expected);
        EXPECT_TRUE(r.asked.empty());  // the operating system needs no WMI
    }
}

}  // namespace
}  // namespace orvik_sysinfo::os::windows_os
