/*
 * Turns a FirmwareFileError into text in two forms: a sentence for people and a short name for
 * logs. Both look the kind up in one table, so a kind's name and wording stand side by side. Two
 * kinds get more than their row: a read failure adds the I/O error, and an oversized file adds the
 * size limit.
 */
#include "nyra/firmware/error.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "io_text.hpp"
#include "nyra/firmware/encrypted.hpp"
#include "orvik_core/kind_table.hpp"

namespace nyra::firmware {
namespace {
using K = FirmwareFileError::Kind;

// A new kind needs a row here and a larger array size.
constexpr std::array<orvik_core::KindText<K>, 12> kTexts{{
    {K::FileError, "FileError", "Firmware file could not be read"},
    {K::InputFileNotFound, "InputFileNotFound", "Firmware file not found"},
    {K::InvalidFileExtension, "InvalidFileExtension", "Firmware file has a wrong extension"},
    {K::InvalidChecksum, "InvalidChecksum", "Firmware image checksum is wrong"},
    {K::UnknownUnitType, "UnknownUnitType", "Firmware file is for an unknown unit type"},
    {K::InvalidFileFormat, "InvalidFileFormat", "Not a firmware container or plain file"},
    {K::InvalidFileMagic, "InvalidFileMagic", "Firmware container magic is wrong"},
    {K::InvalidFileLength, "InvalidFileLength", "Firmware file length is wrong"},
    {K::InvalidFileCrc, "InvalidFileCrc", "Firmware container CRC-32 is wrong"},
    {K::InvalidFirmwareVersion, "InvalidFirmwareVersion",
     "Firmware images carry different versions"},
    {K::NotRegularFile, "NotRegularFile", "Firmware file is not a regular file"},
    {K::FileTooLarge, "FileTooLarge", "Firmware file is larger than"},  // then the limit
}};
static_assert(orvik_core::covers(kTexts, K::FileTooLarge));
static_assert(orvik_core::texts_distinct(kTexts));
}  // namespace

// A read failure gives, for example, "Firmware file could not be read: Permission denied (os error
// 13)". The FileTooLarge row is only the start of a sentence and is completed here with
// kMaxFileSize.
std::string to_string(const FirmwareFileError& e) {
    const auto& row = orvik_core::row(kTexts, e.kind);
    if (e.kind == K::FileError) return fmt::format("{}: {}", row.text, detail::io_text(e.io));
    if (e.kind == K::FileTooLarge)
        return fmt::format("{} {} bytes", row.text, container::kMaxFileSize);
    return std::string(row.text);
}

std::string debug(const FirmwareFileError& e) {
    const auto& row = orvik_core::row(kTexts, e.kind);
    // The {:?} format puts the I/O text in quotes and escapes it, as in FileError("Permission
    // denied (os error 13)").
    if (e.kind == K::FileError) return fmt::format("{}({:?})", row.name, detail::io_text(e.io));
    return std::string(row.name);
}

}  // namespace nyra::firmware
