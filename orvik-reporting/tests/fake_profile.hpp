#pragma once
// A system profile with fixed values, or one that fails, for building reports in tests.

#include "orvik_sysinfo/system_profile.hpp"

namespace orvik_reporting::testing {

class FakeProfile final : public orvik_sysinfo::SystemProfile {
  public:
    orvik_sysinfo::OsInfo os{orvik_sysinfo::Platform::Windows, "Windows 10 Pro", "2009", "19045"};
    orvik_sysinfo::MachineInfo machine = [] {
        orvik_sysinfo::MachineInfo m;
        m.manufacturer = "LENOVO";
        m.model = "20XW";
        m.cpu_info = {"GenuineIntel", "i7", orvik_sysinfo::Architecture::X86_64, 1, 4, 8};
        m.total_memory_bytes = 17179869184u;
        return m;
    }();
    std::optional<orvik_sysinfo::SysinfoError> failure;
    int collections = 0;

    orvik_sysinfo::OsInfo collect_os_info() override { return os; }
    std::expected<orvik_sysinfo::MachineInfo, orvik_sysinfo::SysinfoError> collect_machine_info()
        override {
        ++collections;
        if (failure) return std::unexpected(*failure);
        return machine;
    }
};

/// The JSON of FakeProfile's os and machine members, as they appear inside a report.
inline constexpr const char* kFakeOsJson =
    R"("os":{"platform":"Windows","name":"Windows 10 Pro","version":"2009","build":"19045"})";
inline constexpr const char* kFakeMachineJson =
    R"("machine":{"manufacturer":"LENOVO","model":"20XW","cpu_info":{"manufacturer":"GenuineIntel",)"
    R"("name":"i7","architecture":"X86_64","count":1,"core_count":4,"logical_core_count":8},)"
    R"("total_memory_bytes":17179869184,"gpus":[],"monitors":[]})";

}  // namespace orvik_reporting::testing
