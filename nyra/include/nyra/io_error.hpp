#pragma once
// Failure to make sense of bytes read from a unit: the kind of failure and a message saying
// what was wrong. Decoders of slot blocks and birth certificates report these; the transports
// turn them into DeviceAccessError after logging them.

#include <string>
#include <utility>

namespace nyra {

struct IoError {
    enum class Kind {
        InvalidData,    // the bytes contradict their format
        UnexpectedEof,  // the bytes end before the format does
    };
    Kind kind = Kind::InvalidData;
    std::string message;

    static IoError invalid_data(std::string m) { return {Kind::InvalidData, std::move(m)}; }
    static IoError unexpected_eof(std::string m) { return {Kind::UnexpectedEof, std::move(m)}; }

    friend bool operator==(const IoError&, const IoError&) = default;
};

/// Display text: the message.
std::string to_string(const IoError& e);
/// Debug form: the kind with the quoted message, InvalidData("Empty data provided").
std::string debug(const IoError& e);

}  // namespace nyra
