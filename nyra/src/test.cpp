/*
 * Formats test descriptions, errors, outcomes and results as text. Error kinds get both their
 * display text and their debug name from one constant table, and a device error adds the nested
 * error's own text. The debug forms nest: a result prints its info and outcome, a failed outcome
 * prints its error, and durations go through debug_duration.
 */
#include "nyra/device/test.hpp"

#include <array>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"

namespace nyra::device::test {

std::string debug(const TestInfo& info) {
    return fmt::format("TestInfo {{ number: {}, name: {:?}, details: {:?} }}", info.number,
                       info.name, info.details);
}

namespace {
using TK = TestErrorKind::Kind;
// Each row pairs a kind with its debug name and then its display text. A new kind needs a row
// here, because to_string and debug both look it up.
constexpr std::array<orvik_core::KindText<TK>, 5> kTestErrorTexts{{
    {TK::InvalidFirmware, "InvalidFirmware", "Invalid firmware on device"},
    {TK::DeviceError, "DeviceError", "Device error"},
    {TK::InvalidTestResult, "InvalidTestResult", "Test result invalid"},
    {TK::Skipped, "Skipped", "Test was skipped"},
    {TK::MissingSupportFile, "MissingSupportFile", "Support file missing"},
}};
static_assert(orvik_core::covers(kTestErrorTexts, TK::MissingSupportFile));
static_assert(orvik_core::texts_distinct(kTestErrorTexts));
}  // namespace

std::string to_string(const TestErrorKind& k) {
    const auto& row = orvik_core::row(kTestErrorTexts, k.kind);
    if (k.kind == TK::DeviceError) return fmt::format("{}: {}", row.text, to_string(k.device));
    return std::string(row.text);
}

std::string debug(const TestErrorKind& k) {
    const auto& row = orvik_core::row(kTestErrorTexts, k.kind);
    if (k.kind == TK::DeviceError) return fmt::format("{}({})", row.name, debug(k.device));
    return std::string(row.name);
}

std::string to_string(const TestError& e) {
    // The cast drops the fraction, so 1999 µs is shown as 1ms.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.duration).count();
    return fmt::format("{} Details: {} Duration: {}ms", to_string(e.kind), e.details, ms);
}

// Picks the largest unit that gives a whole part of at least 1, then drops trailing zeros:
// 1,500,000,000 ns becomes 1.5s. Counts below 1,000, zero included, print as plain ns.
std::string debug_duration(Duration d) {
    using namespace std::chrono;
    const auto ns = d.count();
    if (ns >= 1'000'000'000) {
        const auto secs = ns / 1'000'000'000;
        const auto frac = ns % 1'000'000'000;
        if (frac == 0) return fmt::format("{}s", secs);
        // Padding to nine digits keeps the place value: 1,050,000,000 ns leaves 50,000,000, padded
        // to 050000000 and trimmed to 05, giving 1.05s.
        std::string f = fmt::format("{:09}", frac);
        while (!f.empty() && f.back() == '0') f.pop_back();
        return fmt::format("{}.{}s", secs, f);
    }
    auto unit = [&](long long div, const char* suffix) {
        const auto whole = ns / div;
        const auto frac = ns % div;
        if (frac == 0) return fmt::format("{}{}", whole, suffix);
        // The width matches the divisor, six digits for ms and three for µs: 1,050 ns leaves 50,
        // padded to 050, giving 1.05µs.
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

std::string debug(const TestOutcome& o) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, outcome::Pending>) {
                return "Pending";
            } else if constexpr (std::is_same_v<T, outcome::Running>) {
                return v.progress ? fmt::format("Running(Some({}))", *v.progress)
                                  : std::string("Running(None)");
            } else if constexpr (std::is_same_v<T, outcome::Skipped>) {
                return "Skipped";
            } else if constexpr (std::is_same_v<T, outcome::Success>) {
                return "Success";
            } else {
                // This last branch takes whichever alternative is not named above, so a new one
                // without an error member fails to compile.
                return fmt::format("Failure({})", debug(v.error));
            }
        },
        o);
}

std::string debug(const TestResult& r) {
    return fmt::format("TestResult {{ info: {}, result: {}, duration: {}, result_details: {:?} }}",
                       debug(r.info), debug(r.result), debug_duration(r.duration),
                       r.result_details);
}

}  // namespace nyra::device::test
