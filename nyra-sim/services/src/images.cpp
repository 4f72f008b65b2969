// The bench's firmware images, built into the library from the files
// scripts/make-firmware-fixtures makes.

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "bench_images_data.hpp"
#include "nyra_sim_services/services.hpp"

namespace nyra::sim::services {

// Supplies the built-in firmware images and puts them into a folder as files. write_bench_images
// walks the list from bench_images, skips files that holds finds already identical, and replaces
// the others through a temporary. It stops at the first failure, so images written before that
// stay in place. The HDMI and mDP entries share the same bytes under two names.
std::vector<BenchImage> bench_images() {
    return {{"nyra-usbc-2_5_3_40000.fw", kUsbcImage},
            {"nyra-hdmi-2_5_3_40000.fw", kDdcContainer},
            {"nyra-mdp-2_5_3_40000.fw", kDdcContainer}};
}

namespace {

bool holds(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    // The cheap size check comes first and spares reading a file of another length. A missing file
    // sets `ec` and counts as not held, so it gets written.
    if (std::filesystem::file_size(file, ec) != bytes.size() || ec) return false;
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> content((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // Comparing with both end iterators also fails on a read that came up short. The cast matters
    // where char is signed: byte 0xFF would otherwise compare as -1 against 255.
    return std::equal(content.begin(), content.end(), bytes.begin(), bytes.end(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::expected<void, std::string> write_bench_images(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot make " + folder.string() + ": " + ec.message());
    for (const auto& image : bench_images()) {
        const auto file = folder / image.file_name;
        if (holds(file, image.bytes)) continue;
        // A name of its own, so that two processes writing at once do not share a temporary.
        auto temporary = file;
        // The temporary lies beside its target, so the rename stays within one file system.
        temporary += "." + std::to_string(std::random_device{}()) + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.bytes.data()),
                      static_cast<std::streamsize>(image.bytes.size()));
            // Closing flushes the buffer, so a full disk shows in the stream state tested next; it
            // also releases the file before the rename.
            out.close();
            if (!out) {
                std::filesystem::remove(temporary, ec);
                return std::unexpected("cannot write " + temporary.string());
            }
        }
        // Replaces an existing file in one step, so a station reading the folder does not meet a
        // half-written image.
        std::filesystem::rename(temporary, file, ec);
        if (ec) {
            std::filesystem::remove(temporary, ec);
            return std::unexpected("cannot put " + file.string() + " in place: " + ec.message());
        }
    }
    return {};
}

}  // namespace nyra::sim::services
