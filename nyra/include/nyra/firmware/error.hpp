#pragma once
// Errors of reading firmware files. Operators never see these texts directly; the debug form
// (variant name, with the I/O error for FileError) is what log lines carry.

#include <string>
#include <system_error>

namespace nyra::firmware {

struct FirmwareFileError {
    enum class Kind {
        FileError,  // payload: the I/O error
        InputFileNotFound,
        InvalidFileExtension,  // declared for the firmware tooling, never raised here
        InvalidChecksum,       // declared for the firmware tooling, never raised here
        UnknownUnitType,       // declared for the firmware tooling, never raised here
        InvalidFileFormat,
        InvalidFileMagic,
        InvalidFileLength,
        InvalidFileCrc,
        InvalidFirmwareVersion,
        NotRegularFile,  // a pipe, a device or a socket in the file's place
        FileTooLarge,    // larger than a container can be (container::kMaxFileSize)
    };
    Kind kind = Kind::InvalidFileFormat;
    std::error_code io;  // FileError only

    static FirmwareFileError of(Kind k) { return FirmwareFileError{k, {}}; }
    static FirmwareFileError file_error(std::error_code ec) { return {Kind::FileError, ec}; }

    friend bool operator==(const FirmwareFileError&, const FirmwareFileError&) = default;
};

/// Readable text for tools, for example "Firmware file not found".
std::string to_string(const FirmwareFileError& e);
/// Variant name; FileError carries the I/O error: FileError("No such file or directory (os
/// error 2)").
std::string debug(const FirmwareFileError& e);

}  // namespace nyra::firmware
