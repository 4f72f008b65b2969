// The mapping of a procedure's outcome to a test result.

#include "nyra/device/runner.hpp"

namespace nyra::device::test {

// Success takes the caller's duration, while a failed or skipped outcome takes the duration stored
// in its error, so success_duration is ignored there.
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
    // A skip travels as an error too; its details survive below, but its kind does not.
    if (error.kind.kind == TestErrorKind::Kind::Skipped)
        result.result = outcome::Skipped{};
    else
        result.result = outcome::Failure{error};
    result.duration = error.duration;
    result.result_details = error.details;
    return result;
}

}  // namespace nyra::device::test
