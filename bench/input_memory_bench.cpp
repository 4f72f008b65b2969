// Peak memory of two inputs the station receives whole (printed, never asserted):
//
//   input_memory_bench usbc-image [GiB]    a USB-C firmware update from a sparse file of that
//                                          size (default 2) on an emulated unit
//   input_memory_bench http-answer [MiB]   a POST whose answer has that many bytes (default
//                                          1024), from a plain-HTTP loopback service that makes
//                                          them as they go out
//
// Each prints the outcome and the process's peak resident set size (VmHWM) before and after.
// The peak only rises, so each case runs in a process of its own.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nyra/device/usbc/firmware_update.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_http/http.hpp>

#include "nyra_sim/bench.hpp"
#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"

namespace {

using namespace std::chrono_literals;

// The peak resident set size in MiB, from the kernel's status of this process.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usbc_image(std::uint64_t gib) {
    orvik_core::VirtualClock clock;
    auto bench =
        nyra::sim::Bench::from_scenario(R"({"usbc": [{"active_image": "image1"}]})", clock);
    if (!bench) return 1;
    auto& unit = *bench->usbc_units().at(0);
    auto device = bench->hid()->open_path(unit.path());
    if (!device) return 1;
    nyra::device::DeviceInfo info;
    info.active_image = nyra::device::ActiveImage::Image1;

    const nyra_test_support::TempFolder folder("input-memory");
    const auto image = folder.path() / "sparse.fw";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, gib << 30);  // sparse: no disk blocks, reads as zeros

    const double before = peak_rss_mib();
    const auto start = std::chrono::steady_clock::now();
    const auto result = nyra::device::usbc::write_fw(**device, info, image, {}, clock);
    const double took = seconds_since(start);
    std::printf(
        "usbc-image: %llu GiB sparse file: %s in %.2f s; peak RSS %.1f MiB (%.1f MiB "
        "before)\n",
        static_cast<unsigned long long>(gib),
        result ? "flashed" : to_string(result.error()).c_str(), took, peak_rss_mib(), before);
    return 0;
}

int http_answer(std::uint64_t mib) {
    nyra_test_support::LoopbackService service(nyra_test_support::LoopbackService::Scheme::Http);
    if (!service.running()) return 1;
    service.answer("POST", "/answer", {200, "", "application/octet-stream", mib << 20});
    orvik_http::SystemHttpPost http(orvik_http::SystemHttpPost::Timeouts{5s, 600s});

    const double before = peak_rss_mib();
    const auto start = std::chrono::steady_clock::now();
    const auto answer = http.post({service.base_url() + "/answer", {}, "{}"});
    const double took = seconds_since(start);
    const std::string outcome = answer ? "status " + std::to_string(answer->status) + ", " +
                                             std::to_string(answer->body.size()) + " bytes kept"
                                       : "failed: " + to_string(answer.error());
    std::printf(
        "http-answer: %llu MiB answer: %s in %.2f s (%.1f MiB sent); peak RSS %.1f MiB "
        "(%.1f MiB before)\n",
        static_cast<unsigned long long>(mib), outcome.c_str(), took,
        static_cast<double>(service.filler_sent()) / (1 << 20), peak_rss_mib(), before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    const auto amount = [&](std::uint64_t fallback) {
        return argc > 2 ? std::strtoull(argv[2], nullptr, 10) : fallback;
    };
    if (what == "usbc-image") return usbc_image(amount(2));
    if (what == "http-answer") return http_answer(amount(1024));
    std::fprintf(stderr, "usage: input_memory_bench usbc-image [GiB] | http-answer [MiB]\n");
    return 2;
}
