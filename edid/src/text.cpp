// Display texts and debug forms of the library's records.

#include <array>

#include <fmt/format.h>

#include "edid/builder.hpp"
#include "edid/edid.hpp"
#include "orvik_core/kind_table.hpp"

namespace edid {
namespace {

// Each row pairs an enumerator with the name that debug() returns and the sentence that
// to_string() returns. The tables for Problem and BuildError below are laid out the same way.
constexpr std::array<orvik_core::KindText<ParseError>, 3> kParseTexts{{
    {ParseError::TooShort, "TooShort", "EDID is shorter than one 128-byte block"},
    {ParseError::BadHeader, "BadHeader", "EDID header is missing"},
    {ParseError::BadChecksum, "BadChecksum", "EDID checksum is wrong"},
}};
// Runs at compile time, so a table that fails the check stops the build instead of failing in a
// lookup. The second argument is the enumerator of the last row; keep the two in step when a row
// is appended.
static_assert(orvik_core::covers(kParseTexts, ParseError::BadChecksum));
static_assert(orvik_core::texts_distinct(kParseTexts));

constexpr std::array<orvik_core::KindText<Problem>, 4> kProblemTexts{{
    {Problem::BadChecksum, "BadChecksum", "checksum is wrong"},
    {Problem::MissingExtensions, "MissingExtensions", "announced extension block is missing"},
    {Problem::InvalidManufacturerId, "InvalidManufacturerId",
     "manufacturer ID is not three letters A-Z"},
    {Problem::UnsupportedVersion, "UnsupportedVersion", "EDID version is not 1"},
}};
static_assert(orvik_core::covers(kProblemTexts, Problem::UnsupportedVersion));
// Checked per table only: BadChecksum also has a row in kParseTexts, under the same name but with
// a different sentence.
static_assert(orvik_core::texts_distinct(kProblemTexts));

constexpr std::array<orvik_core::KindText<BuildError>, 4> kBuildTexts{{
    {BuildError::InvalidManufacturerId, "InvalidManufacturerId",
     "Manufacturer ID must be three letters A-Z"},
    {BuildError::YearOutOfRange, "YearOutOfRange", "Year of manufacture must lie in 1990..2245"},
    {BuildError::SlotInUse, "SlotInUse", "EDID descriptor slot holds another kind of descriptor"},
    {BuildError::TimingOutOfRange, "TimingOutOfRange",
     "Timing does not fit a detailed timing descriptor"},
}};
static_assert(orvik_core::covers(kBuildTexts, BuildError::TimingOutOfRange));
static_assert(orvik_core::texts_distinct(kBuildTexts));

}  // namespace

std::string_view to_string(ParseError e) {
    return orvik_core::row(kParseTexts, e).text;
}

std::string_view debug(ParseError e) {
    return orvik_core::row(kParseTexts, e).name;
}

std::string_view to_string(Problem p) {
    return orvik_core::row(kProblemTexts, p).text;
}

std::string_view debug(Problem p) {
    return orvik_core::row(kProblemTexts, p).name;
}

// Reads like "block 0: checksum is wrong"; parse() logs this form.
std::string to_string(const Nonconformity& n) {
    return fmt::format("block {}: {}", n.block, to_string(n.problem));
}

// Uses the enumerator's name instead of the sentence, as in "BadChecksum(block 0)".
std::string debug(const Nonconformity& n) {
    return fmt::format("{}(block {})", debug(n.problem), n.block);
}

// {:?} prints vendor_id in quotes with special characters escaped, and the doubled braces come out
// as single ones.
std::string debug(const VendorInfo& v) {
    return fmt::format(
        "VendorInfo {{ vendor_id: {:?}, product_id: {}, serial: {}, week: {}, year: {} }}",
        v.vendor_id, v.product_id, v.serial, v.week, v.year);
}

std::string debug(const DetailedTiming& t) {
    // In {:#04x} the width of 4 includes the 0x prefix, so flags always show at least two digits:
    // 0 prints as 0x00 and 0x1A as 0x1a.
    return fmt::format(
        "DetailedTiming {{ pixel_clock_hz: {}, h_active: {}, h_blanking: {}, h_front_porch: {}, "
        "h_sync_width: {}, v_active: {}, v_blanking: {}, v_front_porch: {}, v_sync_width: {}, "
        "width_mm: {}, height_mm: {}, h_border: {}, v_border: {}, flags: {:#04x} }}",
        t.pixel_clock_hz, t.h_active, t.h_blanking, t.h_front_porch, t.h_sync_width, t.v_active,
        t.v_blanking, t.v_front_porch, t.v_sync_width, t.width_mm, t.height_mm, t.h_border,
        t.v_border, t.flags);
}

std::string_view to_string(BuildError e) {
    return orvik_core::row(kBuildTexts, e).text;
}

std::string_view debug(BuildError e) {
    return orvik_core::row(kBuildTexts, e).name;
}

// The unit tests compare this text character by character, so a change in wording or spacing has
// to be made there too.
std::string to_string(const SimpleScreen& s) {
    return fmt::format("SimpleScreen {{ res: {}px x {}px size: {}mm x {}mm refresh: {}Hz }}",
                       s.res.width, s.res.height, s.size.width, s.size.height, s.refresh);
}

}  // namespace edid
