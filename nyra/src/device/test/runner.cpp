// The runner's entry points for either transport and the mapping of a procedure's outcome to a
// test result.

#include "nyra/device/runner.hpp"

#include <utility>
#include <variant>

namespace nyra::device::test {

TestResult to_result(const TestKind& kind, const ProcedureOutcome& outcome,
                     Duration success_duration) {
    TestResult result;
    result.info = test_info(kind);
    if (outcome) {
        result.result = outcome::Success{};
        result.duration = success_duration;
        result.result_details = *outcome;
        return result;
    }
    const TestError& error = outcome.error();
    if (error.kind.kind == TestErrorKind::Kind::Skipped)
        result.result = outcome::Skipped{};
    else
        result.result = outcome::Failure{error};
    result.duration = error.duration;
    result.result_details = error.details;
    return result;
}

void run_tests(NyraDevice unit, std::uint8_t selector, TestEventCallback& callback,
               const TestEnvironment& env) {
    std::visit(
        [&](auto& u) {
            using Unit = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<Unit, DdcDevice>)
                ddc::test::run_tests(std::move(u), selector, callback, env);
            else
                usbc::test::run_tests(std::move(u), selector, callback, env);
        },
        unit);
}

std::vector<TestKind> test_list(const NyraDevice& unit, std::uint8_t selector) {
    if (std::holds_alternative<DdcDevice>(unit)) return ddc::test::test_list(selector);
    return usbc::test::test_list(selector);
}

}  // namespace nyra::device::test
