// The Linux collector: its parsers over real-looking file contents, and the collector over a
// prepared root folder.

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "orvik_sysinfo/cached_profile.hpp"
#include "orvik_sysinfo/linux.hpp"
#include "orvik_sysinfo/monitors.hpp"
#include "scripted_channel.hpp"

namespace orvik_sysinfo::os::linux_os {
namespace {

using fakes::io_error;
using fakes::ScriptedChannel;
using fakes::vcp;

// One /proc/cpuinfo entry of an x86 machine.
std::string x86_entry(int processor, int package, int cores, const std::string& model) {
    // The siblings line says 16 whatever the arguments, so tests with two or four entries also
    // show that threads are counted from the entries and not taken from that line. Core IDs repeat
    // after `cores` processors.
    return "processor\t: " + std::to_string(processor) +
           "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: " + model +
           "\nphysical id\t: " + std::to_string(package) +
           "\nsiblings\t: 16\ncore id\t\t: " + std::to_string(processor % cores) +
           "\ncpu cores\t: " + std::to_string(cores) + "\nflags\t\t: fpu vme de\n\n";
}

// Processors 0 to 15 belong to package 0 and 16 to 31 to package 1. Each entry repeats its
// package's 8 cores, so the parser must add that figure once per package: 2 x 8 = 16 cores,
// against 32 threads from 32 entries. The blanks around the model name must go.
TEST(CpuInfoParser, TwoPackagesOfEightCoresAndSixteenThreads) {
    std::string text;
    for (int p = 0; p < 32; ++p) text += x86_entry(p, p / 16, 8, "  Intel(R) Xeon(R) Gold  ");
    const auto cpu = parse_cpuinfo(text, Architecture::X86_64);
    // The streamed text is evaluated just when the assertion fails, so error() is not called on a
    // result that holds a value. The same pattern recurs in the tests below.
    ASSERT_TRUE(cpu.has_value()) << debug(cpu.error());
    EXPECT_EQ(*cpu,
              (CpuInfo{"GenuineIntel", "Intel(R) Xeon(R) Gold", Architecture::X86_64, 2, 16, 32}));
}

TEST(CpuInfoParser, Shapes) {
    struct Case {
        const char* label;
        std::string text;
        // Written in the order manufacturer, name, architecture, packages, cores, threads.
        CpuInfo expected;
    };
    // "Unknown" stands for a line that is missing, an empty name for one that is there but blank.
    // Without package lines the processors form one package with a core each, so four ARM entries
    // give 1, 4, 4. In the last case each package claims 4294967295 cores, and the sum must stay
    // at that figure.
    const Case cases[] = {
        {"name of blanks only is empty",
         x86_entry(0, 0, 1, "   "),
         {"GenuineIntel", "", Architecture::X86_64, 1, 1, 1}},
        // ARM kernels list processors without vendor, model name or topology lines.
        {"arm without topology",
         "processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n\n"
         "processor\t: 1\nBogoMIPS\t: 108.00\n\nprocessor\t: 2\n\nprocessor\t: 3\n",
         {"Unknown", "Unknown", Architecture::X86_64, 1, 4, 4}},
        {"single package, two cores, four threads",
         x86_entry(0, 0, 2, "i5") + x86_entry(1, 0, 2, "i5") + x86_entry(2, 0, 2, "i5") +
             x86_entry(3, 0, 2, "i5"),
         {"GenuineIntel", "i5", Architecture::X86_64, 1, 2, 4}},
        // A damaged file must not wrap the sum over packages around to a small count.
        {"core counts past 32 bits stop at the largest count",
         "processor: 0\nphysical id: 0\ncpu cores: 4294967295\n"
         "processor: 1\nphysical id: 1\ncpu cores: 4294967295\n",
         {"Unknown", "Unknown", Architecture::X86_64, 2, 4294967295u, 2}},
    };
    for (const auto& c : cases) {
        // Adds the label to failures reported inside the loop body, which otherwise would not say
        // which case they belong to.
        SCOPED_TRACE(c.label);
        const auto cpu = parse_cpuinfo(c.text, Architecture::X86_64);
        ASSERT_TRUE(cpu.has_value());
        EXPECT_EQ(*cpu, c.expected);
    }
}

// Covers an empty text, a well-formed line with another key, and a line without a colon. None of
// them starts a processor, and a count of zero must not pass for a result.
TEST(CpuInfoParser, NoProcessorIsAnError) {
    for (const char* text : {"", "flags: fpu\n", "garbage without colons"}) {
        const auto cpu = parse_cpuinfo(text, Architecture::X86);
        ASSERT_FALSE(cpu.has_value()) << text;
        EXPECT_EQ(cpu.error().kind, SysinfoError::Kind::SystemFileError);
    }
}

// The file counts in units of 1024 bytes: 16777216 x 1024 = 17179869184, which needs more than 32
// bits. A missing line, a word, a negative number and a number too large for 64 bits each give 0
// instead of an error or a wrapped value.
TEST(MemInfoParser, TotalInBytes) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"MemTotal:       16777216 kB\nMemFree:  123 kB\n", 17179869184u},
        {"MemFree:  123 kB\n", 0},
        {"MemTotal:       lots kB\n", 0},
        {"MemTotal:       -5 kB\n", 0},
        {"MemTotal: 99999999999999999999 kB\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_meminfo_total(c.text), c.expected) << c.text;
}

// Eight lines go in and five values come out. Double quotes, single quotes and no quotes are
// accepted alike.
TEST(OsReleaseParser, QuotingCommentsAndMalformedLines) {
    const auto values = parse_os_release(
        "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian GNU/Linux'\n"
        "VERSION_ID=\"12\"\nID=debian\nQUOTED=\"say \\\"hi\\\"\"\nno equals sign\n=empty key\n");
    EXPECT_EQ(values.at("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(values.at("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(values.at("VERSION_ID"), "12");
    EXPECT_EQ(values.at("ID"), "debian");
    // Inside double quotes a backslash escapes the quote after it, so the value does not end at
    // the inner quotes.
    EXPECT_EQ(values.at("QUOTED"), "say \"hi\"");
    // The count shows that the comment, the line without an equals sign and the line with an empty
    // key left no entry behind.
    EXPECT_EQ(values.size(), 5u);
}

// The machine names are those uname reports. The 32-bit x86 names fold into one value, while a
// name outside the known set and an empty one give Unknown rather than a guess.
TEST(Architecture, FromUnameMachine) {
    struct Case {
        const char* machine;
        Architecture expected;
    };
    const Case cases[] = {
        {"x86_64", Architecture::X86_64}, {"i686", Architecture::X86},
        {"i386", Architecture::X86},      {"aarch64", Architecture::Arm64},
        {"armv7l", Architecture::Arm},    {"riscv64", Architecture::Unknown},
        {"", Architecture::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(architecture_from_machine(c.machine), c.expected) << c.machine;
}

// Gives each test an empty folder that plays the part of the file system root, so the collector
// reads prepared files instead of this machine's. Tests name files by their absolute path, and
// at() maps that path below the folder.
class CollectorRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process ID keeps test programs that run side by side apart, and the counter does the
        // same for tests within one process.
        root_ = std::filesystem::temp_directory_path() /
                ("orvik_sysinfo_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
    }
    // Removes symbolic links themselves and does not follow them, so links that lead outside the
    // folder do no harm.
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path at(const std::string& absolute) const {
        // Joining a path with an absolute one would discard the left side: root_ / "/proc/cpuinfo"
        // is "/proc/cpuinfo", the real file. relative_path() drops the leading slash first.
        return root_ / std::filesystem::path(absolute).relative_path();
    }
    void write(const std::string& absolute, const std::string& content) {
        const auto file = at(absolute);
        // Creates missing folders up to the file, root_ included, so tests may delete the whole
        // root between cases and go on writing.
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the content is on
        // disk before the collector reads it. An existing file is replaced.
        std::ofstream(file, std::ios::binary) << content;
    }
    // A symbolic link as sysfs makes them; `target` need not exist.
    void link(const std::string& absolute, const std::string& target) {
        const auto file = at(absolute);
        std::filesystem::create_directories(file.parent_path());
        // A relative target is kept as written and resolved from the folder that holds the link,
        // not from the test's working folder.
        std::filesystem::create_directory_symlink(target, file);
    }
    std::filesystem::path root_;
};

// The complete path through collect() with each text file in place. No topology is written under
// /sys/devices/system/cpu, so the counts come from cpuinfo: one package, 2 cores and 2 entries.
TEST_F(CollectorRoot, ReadsEveryFile) {
    write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    write("/proc/cpuinfo", x86_entry(0, 0, 2, "i5") + x86_entry(1, 0, 2, "i5"));
    write("/proc/meminfo", "MemTotal:        8192 kB\n");
    // Files under dmi/id end with a line feed, which must not reach the manufacturer or the model.
    write("/sys/class/dmi/id/sys_vendor", "LENOVO\n");
    write("/sys/class/dmi/id/product_name", "20XW\n");
    LinuxSystemProfile profile(root_, Uname{"6.1.0-18-amd64", "x86_64"});

    const auto collected = profile.collect();
    ASSERT_TRUE(collected.has_value()) << debug(collected.error());
    EXPECT_EQ(collected->os, (OsInfo{Platform::Linux, "Debian GNU/Linux", "12", "6.1.0-18-amd64"}));
    MachineInfo expected;
    expected.manufacturer = "LENOVO";
    expected.model = "20XW";
    expected.cpu_info = {"GenuineIntel", "i5", Architecture::X86_64, 1, 2, 2};
    // MemTotal is 8192 kB, so 8388608 bytes.
    expected.total_memory_bytes = 8192u * 1024u;
    EXPECT_EQ(collected->machine, expected);
}

// The number of replacement characters depends on how the bytes are broken. A sequence cut short,
// such as E2 82 at the end of the version, counts as one; bytes that cannot start or continue a
// valid sequence count one each.
TEST_F(CollectorRoot, TextThatIsNotUtf8IsMadeValid) {
    // Firmware vendors and distribution builders put whatever bytes they like in these files.
    write("/etc/os-release", "NAME=\"Deb\xE9ian\"\nVERSION_ID=\"12\xE2\x82\"\n");
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 does not allow. ED may not be
    // followed by A0, so the three bytes are replaced one by one.
    write("/proc/cpuinfo", x86_entry(0, 0, 1, "i5 \xED\xA0\x80"));
    write("/sys/class/dmi/id/sys_vendor", "LEN\xFFOVO\n");
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, \xAF would swallow the "20" of the model name.
    write("/sys/class/dmi/id/product_name",
          "\xC0\xAF"
          "20XW \xC3\xA9\n");
    LinuxSystemProfile profile(root_, Uname{"6.1\xF5-amd64", "x86_64"});

    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(profile.collect_os_info(),
              (OsInfo{Platform::Linux, "Deb" + r + "ian", "12" + r, "6.1" + r + "-amd64"}));
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    EXPECT_EQ(machine->manufacturer, "LEN" + r + "OVO");
    // C0 cannot occur in UTF-8 and AF cannot stand alone, hence two replacements, while the valid
    // pair C3 A9 after them stays.
    EXPECT_EQ(machine->model, r + r + "20XW \xC3\xA9");  // valid text is kept
    EXPECT_EQ(machine->cpu_info.name, "i5 " + r + r + r);
}

// With /etc/os-release missing, the file under /usr/lib is read, but it holds neither key in use,
// so the defaults apply. An empty kernel release also becomes Unknown. cpuinfo has to be written
// even here, because the machine profile fails without it.
TEST_F(CollectorRoot, FallbacksWhenFilesAreMissing) {
    write("/usr/lib/os-release", "ID=arch\n");  // neither NAME nor VERSION_ID
    write("/proc/cpuinfo", "processor\t: 0\n");
    LinuxSystemProfile profile(root_, Uname{"", "aarch64"});

    EXPECT_EQ(profile.collect_os_info(), (OsInfo{Platform::Linux, "Linux", "Unknown", "Unknown"}));
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value());
    EXPECT_EQ(machine->manufacturer, "Unknown");
    EXPECT_EQ(machine->model, "Unknown");
    // The architecture comes from the uname machine name handed to the constructor, not from
    // cpuinfo, which says nothing about it here.
    EXPECT_EQ(machine->cpu_info.architecture, Architecture::Arm64);
    EXPECT_EQ(machine->total_memory_bytes, 0u);
    EXPECT_TRUE(machine->gpus.empty());
    EXPECT_TRUE(machine->monitors.empty());
}

// Processor data is required: one unreadable file makes the whole of collect() fail. The caller
// gets a short message that names the path, while the log line also gives the reason.
TEST_F(CollectorRoot, UnreadableCpuInfoFailsTheMachineProfile) {
    LinuxSystemProfile profile(root_, Uname{"6.1", "x86_64"});
    // Has to exist before the collection starts, so that it sees the lines logged on the way.
    orvik_logger::ScopedCapture capture;
    const auto collected = profile.collect();
    ASSERT_FALSE(collected.has_value());
    EXPECT_EQ(collected.error(),
              (SysinfoError{SysinfoError::Kind::SystemFileError, "cannot read /proc/cpuinfo"}));
    EXPECT_EQ(to_string(collected.error()),
              "Error reading system information: cannot read /proc/cpuinfo");
    EXPECT_TRUE(capture.contains(kLogTarget, orvik_logger::Level::Error,
                                 "Error querying /proc/cpuinfo: File not found"));
}

// Here the file can be read but lists no processor. The kind of error is the same as for a missing
// file, and the log line carries the parser's own message in place of the file error.
TEST_F(CollectorRoot, CpuInfoWithoutProcessorFailsWithItsLine) {
    write("/proc/cpuinfo", "flags\t\t: fpu\n");
    LinuxSystemProfile profile(root_, Uname{"6.1", "x86_64"});
    orvik_logger::ScopedCapture capture;
    const auto machine = profile.collect_machine_info();
    ASSERT_FALSE(machine.has_value());
    EXPECT_EQ(machine.error().kind, SysinfoError::Kind::SystemFileError);
    EXPECT_TRUE(capture.contains(kLogTarget, orvik_logger::Level::Error,
                                 "Error querying /proc/cpuinfo: no processor in /proc/cpuinfo"));
}

// ---- Processor topology ------------------------------------------------------------------------

// One processor folder: its package and core ID, or none for an offline processor (its folder
// stays, its topology goes).
struct CpuEntry {
    int n;
    std::optional<int> package;
    // Has no effect when package is none, since then no topology file is written for the
    // processor.
    int core = 0;
};

// A core is identified by its package and core ID together, and processors are the numbered cpu
// folders that have a topology. nullopt means that none was found, which lets the caller keep the
// cpuinfo counts instead of taking zeros.
TEST_F(CollectorRoot, TopologyCounts) {
    struct Case {
        const char* label;
        std::vector<CpuEntry> cpus;
        std::optional<CpuTopology> expected;
    };
    std::vector<CpuEntry> two_packages;  // 2 packages of 8 cores with 2 threads each
    // Neighbouring processors share a core: 16 and 17 both get package 1, core 0. Core IDs 0 to 7
    // occur in both packages, so counting distinct IDs alone would give 8 cores instead of 16.
    for (int n = 0; n < 32; ++n) two_packages.push_back({n, n / 16, (n % 16) / 2});
    // Four processors with package -1 must end up in one package. Processor 2 in the offline case
    // has a folder and still must not count, which leaves 3 cores and 3 threads.
    const Case cases[] = {
        {"two packages, core IDs repeated in each", two_packages, CpuTopology{2, 16, 32}},
        // arm64 firmware without package IDs reports -1.
        {"arm without package ID",
         {{0, -1, 0}, {1, -1, 1}, {2, -1, 2}, {3, -1, 3}},
         CpuTopology{1, 4, 4}},
        {"offline processor left out",
         {{0, 0, 0}, {1, 0, 1}, {2, std::nullopt}, {3, 0, 3}},
         CpuTopology{1, 3, 3}},
        {"numbers beyond 9 are processors too", {{0, 0, 0}, {10, 0, 1}}, CpuTopology{1, 2, 2}},
        {"no processor has a topology", {{0, std::nullopt}}, std::nullopt},
        {"no processor folder", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, processor folders from the case before would remain and be counted again.
        std::filesystem::remove_all(root_);
        const std::string cpu = "/sys/devices/system/cpu/";
        // Entries beside the processors that are not processors.
        write(cpu + "cpufreq/policy0/scaling_driver", "intel_pstate\n");
        // The range is the same in each case, even with no processor at all, so counts taken from
        // this file would fail.
        write(cpu + "online", "0-31\n");
        write(cpu + "cpuidle/current_driver", "intel_idle\n");
        for (const auto& e : c.cpus) {
            const auto folder = cpu + "cpu" + std::to_string(e.n);
            write(folder + "/online", e.package ? "1\n" : "0\n");
            // The folder already exists through its online file; leaving out the topology is what
            // makes the processor offline.
            if (!e.package) continue;
            write(folder + "/topology/physical_package_id", std::to_string(*e.package) + "\n");
            write(folder + "/topology/core_id", std::to_string(e.core) + "\n");
        }
        EXPECT_EQ(read_cpu_topology(at(cpu)), c.expected);
    }
}

// The sysfs topology gives the counts; /proc/cpuinfo still names the processor. Here cpuinfo
// (as many ARM kernels write it) has no topology lines at all.
TEST_F(CollectorRoot, TopologyOverridesCpuInfoCounts) {
    // From this text alone the parser would report one package with 2 cores. The topology below
    // puts each processor into a package of its own, so the expected 2 packages can come from
    // sysfs alone.
    write("/proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\n\nprocessor\t: 1\n\n");
    for (int n = 0; n < 2; ++n) {
        const auto folder = "/sys/devices/system/cpu/cpu" + std::to_string(n) + "/topology/";
        write(folder + "physical_package_id", std::to_string(n) + "\n");
        // Both cores have ID 0 and still count as two, because their packages differ.
        write(folder + "core_id", "0\n");
    }
    LinuxSystemProfile profile(root_, Uname{"6.1", "aarch64"});
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    EXPECT_EQ(machine->cpu_info, (CpuInfo{"Unknown", "Unknown", Architecture::Arm64, 2, 2, 2}));
}

// ---- Graphics adapters -------------------------------------------------------------------------

constexpr const char* kPciIds =
    "# pci.ids excerpt\n"
    "#\tcomment line that looks like a device: 3e92  Not this\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t1638  Cezanne [Radeon Vega Series / Radeon Vega Mobile Series]\n"
    "\t\t1043 16c2  Radeon Vega 8\n"
    "8086  Intel Corporation\n"
    "\t1234  Some Intel bridge\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "\t\t3e92 1111  A subsystem with a device's number\n"
    "80ee  InnoTek Systemberatung GmbH\n"
    "\tbeef  VirtualBox Graphics Adapter\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// Indentation gives a line its level: no tab for a vendor, one for a device, two for a subsystem.
// A device is looked up just below its own vendor, and the result is the vendor name, a blank and
// the device name. An unknown vendor gives nullopt, so that the caller can build a name in another
// way.
TEST(PciNames, LookUp) {
    struct Case {
        std::uint16_t vendor;
        std::uint16_t device;
        std::optional<std::string> expected;
    };
    // The excerpt is made to mislead a plain text search: 3e92 also stands in a comment and in a
    // subsystem line, 1111 is a subsystem's number, and 1234 is a device of 8086 but not a vendor.
    const Case cases[] = {
        {0x8086, 0x3e92, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"},
        {0x80ee, 0xbeef, "InnoTek Systemberatung GmbH VirtualBox Graphics Adapter"},
        // The vendor is known, the device is not: the vendor alone.
        {0x1002, 0x73bf, "Advanced Micro Devices, Inc. [AMD/ATI]"},
        // A device ID listed under another vendor, or as a subsystem, is not this device.
        {0x1002, 0x3e92, "Advanced Micro Devices, Inc. [AMD/ATI]"},
        {0x8086, 0x1111, "Intel Corporation"},
        {0x1234, 0x1111, std::nullopt},
        // The class list is not a vendor list.
        {0x0003, 0x0000, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pci_name(kPciIds, c.vendor, c.device), c.expected)
            << std::hex << c.vendor << ":" << c.device;
    EXPECT_EQ(pci_name("", 0x8086, 0x3e92), std::nullopt);
}

// Builds a sysfs tree with six cards that differ in what their devices tell, and compares the
// adapter list as a whole, order included. The same tree is then read once more without a name
// database.
TEST_F(CollectorRoot, GraphicsAdaptersFromDrmAndPci) {
    const std::string drm = "/sys/class/drm/";
    const std::string pci = "/sys/devices/pci0000:00/";
    // sysfs links each card to its device; a card's own folder holds the "device" link.
    const auto card = [&](const std::string& name, const std::string& device) {
        // Resolved from /sys/class/drm, two steps up lead to /sys. The target folder comes into
        // being with the next call, which creates the parents of the link it writes.
        link(drm + name, "../../devices/" + device + "/drm/" + name);
        // From the card's own folder, three steps up lead past the card, drm and the device to the
        // device's parent; the last part of the device path then leads back down to the device.
        link("/sys/devices/" + device + "/drm/" + name + "/device",
             "../../../" + device.substr(device.rfind('/') + 1));
    };
    // An Intel adapter in the database.
    card("card0", "pci0000:00/0000:00:02.0");
    write(pci + "0000:00:02.0/vendor", "0x8086\n");
    write(pci + "0000:00:02.0/device", "0x3e92\n");
    write(pci + "0000:00:02.0/enable", "1\n");
    // The driver folder itself does not exist. Its name is the last part of the link's target, so
    // the link has to be read rather than followed.
    link(pci + "0000:00:02.0/driver", "../../../bus/pci/drivers/i915");
    // An AMD adapter whose device is not in the database, with more memory than 32 bits hold.
    card("card1", "pci0000:00/0000:03:00.0");
    write(pci + "0000:03:00.0/vendor", "0x1002\n");
    write(pci + "0000:03:00.0/device", "0x73bf\n");
    // The file holds a count of how often the device was enabled, so 2 means Online just as 1
    // does.
    write(pci + "0000:03:00.0/enable", "2\n");
    // The size is above 4294967295, the most that the 32-bit memory field holds, so the expected
    // value stops there instead of wrapping.
    write(pci + "0000:03:00.0/mem_info_vram_total", "17163091968\n");
    // An adapter of an unknown vendor, switched off.
    card("card2", "pci0000:00/0000:00:01.0");
    write(pci + "0000:00:01.0/vendor", "0x1234\n");
    write(pci + "0000:00:01.0/device", "0x1111\n");
    // The count of 0 outweighs the driver linked below, so this card is expected Offline.
    write(pci + "0000:00:01.0/enable", "0\n");
    link(pci + "0000:00:01.0/driver", "../../../bus/pci/drivers/bochs-drm");
    // A second AMD adapter with memory that fits.
    card("card3", "pci0000:00/0000:04:00.0");
    write(pci + "0000:04:00.0/vendor", "0x1002\n");
    write(pci + "0000:04:00.0/device", "0x1638\n");
    write(pci + "0000:04:00.0/enable", "1\n");
    write(pci + "0000:04:00.0/mem_info_vram_total", "536870912\n");
    // A card of a system-on-chip, not on PCI; numbered after card3 though "card10" < "card3".
    card("card10", "platform/gpu");
    // With no vendor or device number the driver gives the adapter its name. There is no enable
    // file either, so the bound driver makes it Online.
    link("/sys/devices/platform/gpu/driver", "../../../bus/platform/drivers/vc4-drm");
    // A card whose device says nothing.
    write(drm + "card11/dev", "226:11\n");
    // Connectors, render nodes and the class's own files are not adapters.
    write(drm + "card0-HDMI-A-1/status", "connected\n");
    write(drm + "renderD128/dev", "226:128\n");
    write(drm + "version", "drm 1.1.0 20060810\n");
    write("/usr/share/hwdata/pci.ids", kPciIds);

    // Cards come in the order of their numbers: 0, 1, 2, 3, 10, 11. Sorting by name would put
    // card10 and card11 before card2.
    const std::vector<GpuInfo> expected{
        {"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", GpuState::Online, 0},
        {"Advanced Micro Devices, Inc. [AMD/ATI]", GpuState::Online, 4294967295u},
        {"PCI 1234:1111 (bochs-drm)", GpuState::Offline, 0},
        {"Advanced Micro Devices, Inc. [AMD/ATI] Cezanne [Radeon Vega Series / Radeon Vega "
         "Mobile Series]",
         GpuState::Online, 536870912u},
        {"vc4-drm", GpuState::Online, 0},
        {"Unknown", GpuState::Unknown, 0},
    };
    // The collector looks in the Debian place first and takes the other when it is missing.
    write("/proc/cpuinfo", "processor\t: 0\n");
    LinuxSystemProfile profile(root_, Uname{"6.1", "x86_64"});
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    EXPECT_EQ(machine->gpus, expected);

    // Without a database the IDs and the driver name the adapter.
    std::filesystem::remove(at("/usr/share/hwdata/pci.ids"));
    // Called directly with a single path that does not exist; a missing database is no error. The
    // name then consists of the vendor and device IDs in hex, followed by the driver in
    // parentheses.
    const auto unnamed = read_gpus(at(drm), {at("/usr/share/misc/pci.ids")});
    // Stops the test when the list has another length, before the elements are accessed by index.
    ASSERT_EQ(unnamed.size(), expected.size());
    EXPECT_EQ(unnamed[0].name, "PCI 8086:3e92 (i915)");
    // No driver link was written for this card, so the parentheses are left out.
    EXPECT_EQ(unnamed[1].name, "PCI 1002:73bf");
}

// A machine without the folder gives an empty list, not an exception or an error.
TEST_F(CollectorRoot, NoDrmClassIsNoAdapters) {
    EXPECT_TRUE(read_gpus(at("/sys/class/drm"), {}).empty());
}

// An enable file that exists decides alone, even when it cannot be read as a number: "on" gives
// unknown although a driver is bound. The driver link counts just when that file is missing.
TEST_F(CollectorRoot, AvailabilityFromSysfs) {
    struct Case {
        const char* label;
        std::optional<std::string> enable;
        bool driver;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"enabled once", "1\n", false, kAvailabilityRunning},
        {"enabled twice", "2\n", true, kAvailabilityRunning},
        {"disabled, though a driver is bound", "0\n", true, kAvailabilityOffLine},
        {"enable count unreadable", "on\n", true, kAvailabilityUnknown},
        {"no enable file, driver bound", std::nullopt, true, kAvailabilityRunning},
        {"neither", std::nullopt, false, kAvailabilityUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(root_);
        // Created up front so that the case with neither file still looks at an existing device
        // folder.
        std::filesystem::create_directories(at("/dev0"));
        if (c.enable) write("/dev0/enable", *c.enable);
        // The target does not exist; the presence of the link is what counts as a bound driver.
        if (c.driver) link("/dev0/driver", "../bus/drivers/x");
        EXPECT_EQ(availability_from_sysfs(at("/dev0")), c.expected);
    }
}

// ---- Monitors ----------------------------------------------------------------------------------

// The emulated bench's virtual host: three monitors, one answering DDC/CI, one whose
// capabilities fail, one with neither a channel nor an EDID.
class MonitorsOnSimHost : public CollectorRoot {
  protected:
    void SetUp() override {
        // Must run first, because it creates the root folder that the next line writes to.
        CollectorRoot::SetUp();
        // The smallest file with which a machine profile succeeds; without it the tests would fail
        // before any monitor is looked at.
        write("/proc/cpuinfo", "processor\t: 0\n");
        auto made = orvik_monitor::sim::SimHost::from_json(R"({"monitors": [
          {"name": "DP-1", "adapter": "card0",
           "edid": {"vendor": "ZKR", "product_id": 500, "serial": 10001, "week": 12,
                    "year": 2024, "name": "Screen A", "width": 1920, "height": 1080,
                    "width_mm": 520, "height_mm": 290, "refresh": 60}},
          {"name": "HDMI-1", "adapter": "card0", "position": [1920, 0],
           "edid": {"vendor": "DEL", "product_id": 41300, "serial": 7, "week": 1, "year": 2019,
                    "name": "DELL U2419H", "width": 1024, "height": 768, "width_mm": 300,
                    "height_mm": 230, "refresh": 60}},
          {"name": "VIRTUAL-1", "adapter": "card1", "position": [2944, 0], "size": [800, 600],
           "modes": [[800, 600, 60]]}
        ]})");
        // A fatal failure in SetUp keeps the test body from running, so the tests may use host_
        // and the channels without checking them.
        ASSERT_TRUE(made.has_value()) << made.error();
        host_ = *made;
        answering_ = std::make_shared<ScriptedChannel>();
        failing_ = std::make_shared<ScriptedChannel>();
        // Makes the capabilities request fail, so this monitor reports no capabilities even though
        // its channel still answers most of the single codes.
        failing_->capabilities = std::unexpected(io_error());
        failing_->refused = {0x02, 0x52};
        for (const auto& [name, channel] :
             {std::pair{"DP-1", answering_}, std::pair{"HDMI-1", failing_}}) {
            auto m = host_->monitor(name);
            ASSERT_TRUE(m.has_value());
            m->control = channel;
            // The entry is taken out, given its channel and added back under its own name. This
            // replaces the old entry, as the tests still count three monitors in the same order.
            host_->add_monitor(std::move(*m));
        }
    }
    std::shared_ptr<orvik_monitor::sim::SimHost> host_;
    // The channels are shared with the host, so tests can look at what was read from them after a
    // collection.
    std::shared_ptr<ScriptedChannel> answering_;
    std::shared_ptr<ScriptedChannel> failing_;
};

// The host is given to the collector as its display backend. Identity comes from the EDID, the
// codes from the channel, and a monitor that has neither must still be listed instead of being
// dropped.
TEST_F(MonitorsOnSimHost, EveryMonitorListedWithItsProbe) {
    LinuxSystemProfile profile(root_, Uname{"6.1", "x86_64"}, host_);
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    ASSERT_EQ(machine->monitors.size(), 3u);
    const auto& a = machine->monitors[0];
    const auto& b = machine->monitors[1];
    const auto& c = machine->monitors[2];

    EXPECT_EQ(a.name, "Screen A");
    EXPECT_EQ(a.resolution, (std::array<std::uint32_t, 2>{1920, 1080}));
    EXPECT_EQ(a.adapter_name, "card0");
    EXPECT_EQ(a.vendor_info, (VendorInfo{"ZKR", 500, 10001, 12, 2024}));
    // The flag is true because the capabilities were answered, and the six codes are those that
    // could be read.
    EXPECT_EQ(a.vcp_info, vcp(true, {0x02, 0x10, 0x52, 0xC8, 0xC9, 0xDF}));

    EXPECT_EQ(b.name, "DELL U2419H");
    EXPECT_EQ(b.resolution, (std::array<std::uint32_t, 2>{1024, 768}));
    EXPECT_EQ(b.vendor_info, (VendorInfo{"DEL", 41300, 7, 1, 2019}));
    // The two refused codes, 0x02 and 0x52, are missing from the list while the other four remain:
    // one refused code does not end the probe, and neither does the failed capabilities request.
    EXPECT_EQ(b.vcp_info, vcp(false, {0x10, 0xC8, 0xC9, 0xDF}));
    EXPECT_TRUE(failing_->quiet());  // set again after the failed request
    EXPECT_FALSE(answering_->quiet());

    // Densities are the enumerator's, horizontal first; image sizes of different aspect make
    // a swap show.
    const auto listed = orvik_monitor::enum_monitors(host_);
    ASSERT_TRUE(listed.has_value());
    // Stops before the third monitor, whose density is not finite and is checked separately below.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto density = (*listed)[i].logical_density();
        EXPECT_DOUBLE_EQ(machine->monitors[i].dpi[0], density.x) << i;
        EXPECT_DOUBLE_EQ(machine->monitors[i].dpi[1], density.y) << i;
        EXPECT_TRUE(std::isfinite(density.x) && density.x > 0) << i;
        // On the first screen 1920 / 520 is about 3.69 pixels per millimetre across and 1080 / 290
        // about 3.72 down, close but not equal.
        EXPECT_NE(density.x, density.y) << i;
    }

    // No EDID: no name, no identity, no physical size, hence no density; no DDC/CI either.
    EXPECT_EQ(c.name, "Monitor 2");
    EXPECT_EQ(c.resolution, (std::array<std::uint32_t, 2>{800, 600}));
    EXPECT_EQ(c.adapter_name, "card1");
    EXPECT_EQ(c.vendor_info, VendorInfo{});
    EXPECT_EQ(c.vcp_info, VcpInfo{});
    EXPECT_FALSE(std::isfinite(c.dpi[0]));
    EXPECT_FALSE(std::isfinite(c.dpi[1]));
    // JSON has no notation for infinity or NaN, so such numbers are written as null. Readers of
    // the report must expect null in this field.
    EXPECT_EQ(to_json(c)["dpi"].dump(), "[null,null]");
}

// Monitors are optional, unlike the processor: a failed enumeration leaves its trace in the log
// and the rest of the profile is still delivered.
TEST_F(MonitorsOnSimHost, FailedEnumerationIsAnEmptyListAndItsLine) {
    host_->fail_enumeration("the X server went away");
    LinuxSystemProfile profile(root_, Uname{"6.1", "x86_64"}, host_);
    orvik_logger::ScopedCapture capture;
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    EXPECT_TRUE(machine->monitors.empty());
    EXPECT_TRUE(capture.contains(kLogTarget, orvik_logger::Level::Error,
                                 "Error querying monitors: the X server went away"));
    // Without a list there is nothing to probe, so no code was read from the channel.
    EXPECT_TRUE(answering_->reads.empty());
}

// Nothing is kept between collections: a monitor plugged in shows up in the next one.
TEST_F(MonitorsOnSimHost, EachCollectionEnumeratesAfresh) {
    LinuxSystemProfile profile(root_, Uname{"6.1", "x86_64"}, host_);
    ASSERT_EQ(profile.collect_machine_info()->monitors.size(), 3u);
    ASSERT_TRUE(host_->remove_monitor("HDMI-1"));
    const auto after = profile.collect_machine_info();
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->monitors.size(), 2u);
    // The monitor without an EDID moves up from place 2 to place 1, and its fallback name changes
    // with it. That name therefore does not identify a monitor across collections.
    EXPECT_EQ(after->monitors[1].name, "Monitor 1");
    // A probe of this monitor reads six codes, so two collections make 12.
    EXPECT_EQ(answering_->reads.size(), 12u);  // probed in both collections
}

// Reports that repeat every poll period reuse the kept profile: the monitors are enumerated
// (which opens no channel) but not probed again until the displays change or a minute passed.
TEST_F(MonitorsOnSimHost, KeptProfileProbesOnlyWhenDisplaysChangeOrAfterAMinute) {
    orvik_core::VirtualClock clock;
    // The cache and the display signature share one clock, so moving it forward acts on both.
    CachedSystemProfile profile(
        std::make_unique<LinuxSystemProfile>(root_, Uname{"6.1", "x86_64"}, host_),
        display_signature(host_, clock), clock);
    ASSERT_EQ(profile.collect_machine_info()->monitors.size(), 3u);
    // The first call has nothing to reuse and probes once. This is the base for the counts of 12
    // and 18 below.
    ASSERT_EQ(answering_->reads.size(), 6u);
    for (int report = 0; report < 10; ++report) {
        // Ten steps of 500 ms make 5 seconds, well within the minute.
        clock.sleep_for(std::chrono::milliseconds(500));
        const auto again = profile.collect_machine_info();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->monitors.size(), 3u);
    }
    EXPECT_EQ(answering_->reads.size(), 6u);

    ASSERT_TRUE(host_->remove_monitor("HDMI-1"));
    const auto unplugged = profile.collect_machine_info();
    ASSERT_TRUE(unplugged.has_value());
    EXPECT_EQ(unplugged->monitors.size(), 2u);
    // The clock was not moved between the removal and this call, so the new probe is due to the
    // changed displays and not to age.
    EXPECT_EQ(answering_->reads.size(), 12u);

    // Waiting exactly the maximum age is enough for a new probe; the displays have not changed
    // since the last one.
    clock.sleep_for(kMachineProfileMaxAge);
    ASSERT_TRUE(profile.collect_machine_info().has_value());
    EXPECT_EQ(answering_->reads.size(), 18u);
}

// This machine, checked against the kernel's own counts from other interfaces than the files
// the collector reads.
TEST(PlatformProfile, ReadsThisMachine) {
    // Passing no display backend keeps the test independent of the screens attached to the machine
    // that runs it.
    auto profile = platform_system_profile(nullptr);
    const auto collected = profile->collect();
    ASSERT_TRUE(collected.has_value()) << debug(collected.error());
    EXPECT_EQ(collected->os.platform, Platform::Linux);
    EXPECT_FALSE(collected->os.name.empty());
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(collected->os.build, names.release);

    const auto& cpu = collected->machine.cpu_info;
    // get_nprocs counts the processors that are online, which matches a collector that leaves
    // offline ones out.
    EXPECT_EQ(cpu.logical_core_count, static_cast<std::uint32_t>(::get_nprocs()));
    // The exact figures depend on the machine, so just the order that must hold is checked: at
    // least one package, a core or more per package, a thread or more per core.
    EXPECT_GE(cpu.core_count, cpu.count);
    EXPECT_LE(cpu.core_count, cpu.logical_core_count);
    EXPECT_GE(cpu.count, 1u);
    struct sysinfo memory {};
    ASSERT_EQ(::sysinfo(&memory), 0);
    EXPECT_EQ(collected->machine.total_memory_bytes,
              static_cast<std::uint64_t>(memory.totalram) * memory.mem_unit);
    EXPECT_TRUE(collected->machine.monitors.empty());  // no display backend given
}

}  // namespace
}  // namespace orvik_sysinfo::os::linux_os
