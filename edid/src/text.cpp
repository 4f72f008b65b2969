// Display texts and debug forms of the library's records.

#include <fmt/format.h>

#include "edid/builder.hpp"
#include "edid/edid.hpp"

namespace edid {

std::string_view to_string(ParseError e) {
    switch (e) {
        case ParseError::TooShort:
            return "EDID is shorter than one 128-byte block";
        case ParseError::BadHeader:
            return "EDID header is missing";
        case ParseError::BadChecksum:
            return "EDID checksum is wrong";
    }
    return "Unknown EDID parse error";
}

std::string_view debug(ParseError e) {
    switch (e) {
        case ParseError::TooShort:
            return "TooShort";
        case ParseError::BadHeader:
            return "BadHeader";
        case ParseError::BadChecksum:
            return "BadChecksum";
    }
    return "Unknown";
}

std::string_view to_string(Problem p) {
    switch (p) {
        case Problem::BadChecksum:
            return "checksum is wrong";
        case Problem::MissingExtensions:
            return "announced extension block is missing";
        case Problem::InvalidManufacturerId:
            return "manufacturer ID is not three letters A-Z";
        case Problem::UnsupportedVersion:
            return "EDID version is not 1";
    }
    return "unknown problem";
}

std::string_view debug(Problem p) {
    switch (p) {
        case Problem::BadChecksum:
            return "BadChecksum";
        case Problem::MissingExtensions:
            return "MissingExtensions";
        case Problem::InvalidManufacturerId:
            return "InvalidManufacturerId";
        case Problem::UnsupportedVersion:
            return "UnsupportedVersion";
    }
    return "Unknown";
}

std::string to_string(const Nonconformity& n) {
    return fmt::format("block {}: {}", n.block, to_string(n.problem));
}

std::string debug(const Nonconformity& n) {
    return fmt::format("{}(block {})", debug(n.problem), n.block);
}

std::string debug(const VendorInfo& v) {
    return fmt::format(
        "VendorInfo {{ vendor_id: {:?}, product_id: {}, serial: {}, week: {}, year: {} }}",
        v.vendor_id, v.product_id, v.serial, v.week, v.year);
}

std::string debug(const DetailedTiming& t) {
    return fmt::format(
        "DetailedTiming {{ pixel_clock_hz: {}, h_active: {}, h_blanking: {}, h_front_porch: {}, "
        "h_sync_width: {}, v_active: {}, v_blanking: {}, v_front_porch: {}, v_sync_width: {}, "
        "width_mm: {}, height_mm: {}, h_border: {}, v_border: {}, flags: {:#04x} }}",
        t.pixel_clock_hz, t.h_active, t.h_blanking, t.h_front_porch, t.h_sync_width, t.v_active,
        t.v_blanking, t.v_front_porch, t.v_sync_width, t.width_mm, t.height_mm, t.h_border,
        t.v_border, t.flags);
}

std::string_view to_string(BuildError e) {
    switch (e) {
        case BuildError::InvalidManufacturerId:
            return "Manufacturer ID must be three letters A-Z";
        case BuildError::YearOutOfRange:
            return "Year of manufacture must lie in 1990..2245";
        case BuildError::SlotInUse:
            return "EDID descriptor slot holds another kind of descriptor";
        case BuildError::TimingOutOfRange:
            return "Timing does not fit a detailed timing descriptor";
    }
    return "Unknown EDID build error";
}

std::string_view debug(BuildError e) {
    switch (e) {
        case BuildError::InvalidManufacturerId:
            return "InvalidManufacturerId";
        case BuildError::YearOutOfRange:
            return "YearOutOfRange";
        case BuildError::SlotInUse:
            return "SlotInUse";
        case BuildError::TimingOutOfRange:
            return "TimingOutOfRange";
    }
    return "Unknown";
}

std::string to_string(const SimpleScreen& s) {
    return fmt::format("SimpleScreen {{ res: {}px x {}px size: {}mm x {}mm refresh: {}Hz }}",
                       s.res.width, s.res.height, s.size.width, s.size.height, s.refresh);
}

}  // namespace edid
