// The Linux collector: its parsers over real-looking file contents, and the collector over a
// prepared root folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "orvik_sysinfo/linux.hpp"

namespace orvik_sysinfo::os::linux_os {
namespace {

// One /proc/cpuinfo entry of an x86 machine.
std::string x86_entry(int processor, int package, int cores, const std::string& model) {
    // The core id wraps at cores: with 8 cores, processors 3 and 11 both get core id 3, as two
    // threads of one core. Siblings stays 16 whatever the arguments, so the logical counts
    // expected below match the number of entries, not this field. The closing blank line lets
    // entries be joined by plain concatenation.
    return "processor\t: " + std::to_string(processor) +
           "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: " + model +
           "\nphysical id\t: " + std::to_string(package) +
           "\nsiblings\t: 16\ncore id\t\t: " + std::to_string(processor % cores) +
           "\ncpu cores\t: " + std::to_string(cores) + "\nflags\t\t: fpu vme de\n\n";
}

// Integer division puts processors 0 to 15 in package 0 and 16 to 31 in package 1. The 16 cores
// expected are 2 packages times 8 "cpu cores"; the 32 logical ones are the entries. The blanks
// around the model name must be trimmed.
TEST(CpuInfoParser, TwoPackagesOfEightCoresAndSixteenThreads) {
    std::string text;
    for (int p = 0; p < 32; ++p) text += x86_entry(p, p / 16, 8, "  Intel(R) Xeon(R) Gold  ");
    const auto cpu = parse_cpuinfo(text, Architecture::X86_64);
    ASSERT_TRUE(cpu.has_value()) << debug(cpu.error());
    EXPECT_EQ(*cpu,
              (CpuInfo{"GenuineIntel", "Intel(R) Xeon(R) Gold", Architecture::X86_64, 2, 16, 32}));
}

TEST(CpuInfoParser, Shapes) {
    struct Case {
        const char* label;
        std::string text;
        CpuInfo expected;
    };
    // A name that is present but blank gives an empty string, while a missing one gives "Unknown".
    // Without topology lines the four ARM processors count as one package of four cores. The
    // architecture is the argument passed in, which is why the ARM text still yields X86_64.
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
    };
    for (const auto& c : cases) {
        // Names the case in a failure message; a failed ASSERT below leaves the test, so later
        // cases do not run.
        SCOPED_TRACE(c.label);
        const auto cpu = parse_cpuinfo(c.text, Architecture::X86_64);
        ASSERT_TRUE(cpu.has_value());
        EXPECT_EQ(*cpu, c.expected);
    }
}

// Text that reads as a proper "key: value" line is still refused when it lists no processor, so a
// successful result has at least one.
TEST(CpuInfoParser, NoProcessorIsAnError) {
    for (const char* text : {"", "flags: fpu\n", "garbage without colons"}) {
        const auto cpu = parse_cpuinfo(text, Architecture::X86);
        ASSERT_FALSE(cpu.has_value()) << text;
        EXPECT_EQ(cpu.error().kind, SysinfoError::Kind::SystemFileError);
    }
}

TEST(MemInfoParser, TotalInBytes) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    // The file counts in units of 1024 bytes: 16777216 * 1024 = 17179869184. A missing,
    // non-numeric or negative total gives 0, and so does one too large for 64 bits, instead of a
    // wrapped number.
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

TEST(OsReleaseParser, QuotingCommentsAndMalformedLines) {
    const auto values = parse_os_release(
        "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian GNU/Linux'\n"
        "VERSION_ID=\"12\"\nID=debian\nQUOTED=\"say \\\"hi\\\"\"\nno equals sign\n=empty key\n");
    EXPECT_EQ(values.at("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(values.at("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(values.at("VERSION_ID"), "12");
    EXPECT_EQ(values.at("ID"), "debian");
    EXPECT_EQ(values.at("QUOTED"), "say \"hi\"");
    // Eight lines go in and five remain: the comment, the line without an equals sign and the one
    // with an empty key add no entry.
    EXPECT_EQ(values.size(), 5u);
}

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

// Gives each test its own empty folder to stand in for the system's root, so a test decides which
// files exist by writing them.
class CollectorRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id keeps test processes running side by side apart; the counter does the
        // same for tests within one process.
        root_ = std::filesystem::temp_directory_path() /
                ("orvik_sysinfo_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::string& absolute, const std::string& content) {
        // The leading slash has to go: joining a path with an absolute one discards the left side,
        // so "/etc/os-release" would name the machine's real file instead of one under root_.
        const auto file = root_ / std::filesystem::path(absolute).relative_path();
        std::filesystem::create_directories(file.parent_path());
        // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of
        // the statement, so the content is written out before a profile reads it.
        std::ofstream(file, std::ios::binary) << content;
    }
    std::filesystem::path root_;
};

TEST_F(CollectorRoot, ReadsEveryFile) {
    write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    write("/proc/cpuinfo", x86_entry(0, 0, 2, "i5") + x86_entry(1, 0, 2, "i5"));
    write("/proc/meminfo", "MemTotal:        8192 kB\n");
    write("/sys/class/dmi/id/sys_vendor", "LENOVO\n");
    write("/sys/class/dmi/id/product_name", "20XW\n");
    // The kernel release and the machine name are passed in rather than asked of the system, so
    // the results do not depend on where the test runs.
    LinuxSystemProfile profile(root_, Uname{"6.1.0-18-amd64", "x86_64"});

    const auto collected = profile.collect();
    ASSERT_TRUE(collected.has_value()) << debug(collected.error());
    EXPECT_EQ(collected->os, (OsInfo{Platform::Linux, "Debian GNU/Linux", "12", "6.1.0-18-amd64"}));
    MachineInfo expected;
    expected.manufacturer = "LENOVO";
    expected.model = "20XW";
    expected.cpu_info = {"GenuineIntel", "i5", Architecture::X86_64, 1, 2, 2};
    // From the 8192 kB written above: 8388608 bytes.
    expected.total_memory_bytes = 8192u * 1024u;
    EXPECT_EQ(collected->machine, expected);
}

TEST_F(CollectorRoot, TextThatIsNotUtf8IsMadeValid) {
    // Firmware vendors and distribution builders put whatever bytes they like in these files.
    write("/etc/os-release", "NAME=\"Deb\xE9ian\"\nVERSION_ID=\"12\xE2\x82\"\n");
    write("/proc/cpuinfo", x86_entry(0, 0, 1, "i5 \xED\xA0\x80"));
    write("/sys/class/dmi/id/sys_vendor", "LEN\xFFOVO\n");
    // Split in two because a hex escape takes in all hex digits that follow: "\xAF20" would be
    // read as one escape.
    write("/sys/class/dmi/id/product_name",
          "\xC0\xAF"
          "20XW \xC3\xA9\n");
    LinuxSystemProfile profile(root_, Uname{"6.1\xF5-amd64", "x86_64"});

    // One replacement stands for a sequence cut short, so E2 82 gives one. Bytes that can never
    // form a character are replaced singly: the surrogate ED A0 80 gives three, the overlong C0 AF
    // two.
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(profile.collect_os_info(),
              (OsInfo{Platform::Linux, "Deb" + r + "ian", "12" + r, "6.1" + r + "-amd64"}));
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << debug(machine.error());
    EXPECT_EQ(machine->manufacturer, "LEN" + r + "OVO");
    EXPECT_EQ(machine->model, r + r + "20XW \xC3\xA9");  // valid text is kept
    EXPECT_EQ(machine->cpu_info.name, "i5 " + r + r + r);
}

// Missing vendor, model and memory files leave "Unknown" or 0 in the profile and do not make it
// fail. The processor list is the exception, so it is written here.
TEST_F(CollectorRoot, FallbacksWhenFilesAreMissing) {
    write("/usr/lib/os-release", "ID=arch\n");  // neither NAME nor VERSION_ID
    write("/proc/cpuinfo", "processor\t: 0\n");
    LinuxSystemProfile profile(root_, Uname{"", "aarch64"});

    EXPECT_EQ(profile.collect_os_info(), (OsInfo{Platform::Linux, "Linux", "Unknown", "Unknown"}));
    const auto machine = profile.collect_machine_info();
    ASSERT_TRUE(machine.has_value());
    EXPECT_EQ(machine->manufacturer, "Unknown");
    EXPECT_EQ(machine->model, "Unknown");
    EXPECT_EQ(machine->cpu_info.architecture, Architecture::Arm64);
    EXPECT_EQ(machine->total_memory_bytes, 0u);
    EXPECT_TRUE(machine->gpus.empty());
    EXPECT_TRUE(machine->monitors.empty());
}

// The root is empty, so the processor list cannot be read and collect() returns the error instead
// of a partial result. The message names the path without the temporary root.
TEST_F(CollectorRoot, UnreadableCpuInfoFailsTheMachineProfile) {
    LinuxSystemProfile profile(root_, Uname{"6.1", "x86_64"});
    const auto collected = profile.collect();
    ASSERT_FALSE(collected.has_value());
    EXPECT_EQ(collected.error(),
              (SysinfoError{SysinfoError::Kind::SystemFileError, "cannot read /proc/cpuinfo"}));
}

// Runs against the real system, so it checks bounds that hold on any Linux machine rather than
// exact values.
TEST(PlatformProfile, ReadsThisMachine) {
    auto profile = platform_system_profile();
    const auto collected = profile->collect();
    ASSERT_TRUE(collected.has_value()) << debug(collected.error());
    EXPECT_EQ(collected->os.platform, Platform::Linux);
    EXPECT_FALSE(collected->os.name.empty());
    EXPECT_GE(collected->machine.cpu_info.logical_core_count, 1u);
    EXPECT_GT(collected->machine.total_memory_bytes, 0u);
}

}  // namespace
}  // namespace orvik_sysinfo::os::linux_os
