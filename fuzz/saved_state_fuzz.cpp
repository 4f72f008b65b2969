// libFuzzer target for the operator's saved details file (saved_state::parse), built by
// scripts/fuzz. Any bytes must give the details or FormatError, never a crash; details that
// were read must write back as a file that reads as the same details.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvik_logger/logger.hpp"
#include "saved_state.hpp"

namespace {

namespace saved_state = nyra_test_gui::saved_state;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvik_logger::ScopedCapture capture;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto details = saved_state::parse(text);
    if (!details) {
        check(details.error() == saved_state::LoadError::FormatError);
        (void)saved_state::debug(details.error());
        return 0;
    }
    // The reader accepts only valid UTF-8, so whatever it read can be written again.
    const auto written = saved_state::serialize(*details);
    check(written.has_value());
    const auto again = saved_state::parse(*written);
    check(again.has_value() && *again == *details);
    return 0;
}
