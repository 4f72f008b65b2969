#include "nyra/firmware/error.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "io_text.hpp"

namespace nyra::firmware {
namespace {
using K = FirmwareFileError::Kind;

struct Texts {
    K kind;
    std::string_view name;
    std::string_view text;
};
constexpr std::array kTexts{
    Texts{K::FileError, "FileError", "Firmware file could not be read"},
    Texts{K::InputFileNotFound, "InputFileNotFound", "Firmware file not found"},
    Texts{K::InvalidFileExtension, "InvalidFileExtension", "Firmware file has a wrong extension"},
    Texts{K::InvalidChecksum, "InvalidChecksum", "Firmware image checksum is wrong"},
    Texts{K::UnknownUnitType, "UnknownUnitType", "Firmware file is for an unknown unit type"},
    Texts{K::InvalidFileFormat, "InvalidFileFormat", "Not a firmware container or plain file"},
    Texts{K::InvalidFileMagic, "InvalidFileMagic", "Firmware container magic is wrong"},
    Texts{K::InvalidFileLength, "InvalidFileLength", "Firmware file length is wrong"},
    Texts{K::InvalidFileCrc, "InvalidFileCrc", "Firmware container CRC-32 is wrong"},
    Texts{K::InvalidFirmwareVersion, "InvalidFirmwareVersion",
          "Firmware images carry different versions"},
};

static_assert(kTexts.size() == static_cast<std::size_t>(K::InvalidFirmwareVersion) + 1);

const Texts& texts(K kind) {
    return *std::ranges::find(kTexts, kind, &Texts::kind);
}
}  // namespace

std::string to_string(const FirmwareFileError& e) {
    if (e.kind == K::FileError)
        return fmt::format("{}: {}", texts(e.kind).text, detail::io_text(e.io));
    return std::string(texts(e.kind).text);
}

std::string debug(const FirmwareFileError& e) {
    if (e.kind == K::FileError) return fmt::format("FileError({:?})", detail::io_text(e.io));
    return std::string(texts(e.kind).name);
}

}  // namespace nyra::firmware
