#include "nyra/device/test.hpp"

#include <fmt/format.h>

namespace nyra::device::test {

std::string debug(const TestInfo& info) {
    return fmt::format("TestInfo {{ number: {}, name: {:?}, details: {:?} }}", info.number,
                       info.name, info.details);
}

std::string to_string(const TestErrorKind& k) {
    using K = TestErrorKind::Kind;
    switch (k.kind) {
        case K::InvalidFirmware:
            return "Invalid firmware on device";
        case K::DeviceError:
            return fmt::format("Device error: {}", to_string(k.device));
        case K::InvalidTestResult:
            return "Test result invalid";
        case K::Skipped:
            return "Test was skipped";
        case K::MissingSupportFile:
            return "Support file missing";
    }
    return "Unknown test error";
}

std::string debug(const TestErrorKind& k) {
    using K = TestErrorKind::Kind;
    switch (k.kind) {
        case K::InvalidFirmware:
            return "InvalidFirmware";
        case K::DeviceError:
            return fmt::format("DeviceError({})", debug(k.device));
        case K::InvalidTestResult:
            return "InvalidTestResult";
        case K::Skipped:
            return "Skipped";
        case K::MissingSupportFile:
            return "MissingSupportFile";
    }
    return "Unknown";
}

std::string to_string(const TestError& e) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.duration).count();
    return fmt::format("{} Details: {} Duration: {}ms", to_string(e.kind), e.details, ms);
}

std::string debug_duration(Duration d) {
    using namespace std::chrono;
    const auto ns = d.count();
    if (ns >= 1'000'000'000) {
        const auto secs = ns / 1'000'000'000;
        const auto frac = ns % 1'000'000'000;
        if (frac == 0) return fmt::format("{}s", secs);
        std::string f = fmt::format("{:09}", frac);
        while (!f.empty() && f.back() == '0') f.pop_back();
        return fmt::format("{}.{}s", secs, f);
    }
    auto unit = [&](long long div, const char* suffix) {
        const auto whole = ns / div;
        const auto frac = ns % div;
        if (frac == 0) return fmt::format("{}{}", whole, suffix);
        std::string f = fmt::format("{:0{}}", frac, div == 1'000'000 ? 6 : 3);
        while (!f.empty() && f.back() == '0') f.pop_back();
        return fmt::format("{}.{}{}", whole, f, suffix);
    };
    if (ns >= 1'000'000) return unit(1'000'000, "ms");
    if (ns >= 1'000) return unit(1'000, "µs");
    return fmt::format("{}ns", ns);
}

std::string debug(const TestError& e) {
    return fmt::format("TestError {{ kind: {}, details: {:?}, duration: {} }}", debug(e.kind),
                       e.details, debug_duration(e.duration));
}

}  // namespace nyra::device::test
