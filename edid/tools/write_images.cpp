// Writes the station's built EDIDs (Screen A, Screen B and a USB-C example) as 256-byte files
// into the folder given as the only argument; they seed the parser's fuzz target.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "edid/builder.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const struct {
        const char* file;
        std::expected<edid::Image, edid::BuildError> image;
    } images[] = {
        {"screen_a.bin", edid::build_test_screen_edid(edid::kScreenA)},
        {"screen_b.bin", edid::build_test_screen_edid(edid::kScreenB)},
        {"usbc_1920x1080.bin",
         edid::build_usbc_edid({{1920, 1080}, {530, 300}, 60}, 0x12345678, 0x0102)},
    };
    for (const auto& [file, image] : images) {
        if (!image) {
            std::fprintf(stderr, "%s: %s\n", file, edid::to_string(image.error()).data());
            return 1;
        }
        std::ofstream out(folder / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image->data()),
                  static_cast<std::streamsize>(image->size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / file).string().c_str());
            return 1;
        }
    }
    return 0;
}
