#pragma once
// Builds the EDIDs the station writes into units: a 256-byte image (an EDID 1.4 base block and
// 128 zero bytes) that starts from fixed contents and is changed by a few operations. Byte 127
// always holds the base block's checksum.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "edid/edid.hpp"

namespace edid {

inline constexpr std::size_t kImageSize = 256;
using Image = std::array<std::uint8_t, kImageSize>;

enum class BuildError {
    InvalidManufacturerId,  // not exactly three letters A-Z
    YearOutOfRange,         // outside 1990..2245
    SlotInUse,              // the descriptor slot holds a descriptor of another kind
    TimingOutOfRange,       // a value that does not fit the detailed timing descriptor
};
std::string_view to_string(BuildError e);
std::string_view debug(BuildError e);

/// Width and height, in pixels or in millimetres.
struct Dimensions {
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

/// A screen as units are told about it: resolution, physical size and refresh rate.
struct SimpleScreen {
    Dimensions res;             // pixels
    Dimensions size;            // millimetres
    std::uint16_t refresh = 0;  // Hz

    friend bool operator==(const SimpleScreen&, const SimpleScreen&) = default;
};
/// "SimpleScreen { res: 1024px x 768px size: 400mm x 300mm refresh: 60Hz }".
std::string to_string(const SimpleScreen& s);

struct VendorData {
    std::string_view manufacturer_id;  // three letters A-Z
    std::uint16_t product_code = 0;
    std::uint32_t serial = 0;
    std::uint8_t week = 0;
    std::uint16_t year = 0;  // 1990..2245
};

struct TimingRequest {
    std::uint16_t width = 0;      // pixels, 1..4095
    std::uint16_t height = 0;     // pixels, 1..4095
    std::uint16_t width_mm = 0;   // 0..2559
    std::uint16_t height_mm = 0;  // 0..2559
    double refresh_hz = 0;
};

/// The detailed timing for a request: 160 pixels of horizontal blanking (front porch 48, sync
/// 32), vertical front porch 3 and sync 4, blanking lines
/// V = max(7, floor(0.00046 / ((1/R - 0.00046) / H)) + 1), pixel clock
/// floor(h_total x v_total x R / 1000) x 1000 x 1000/1001 Hz rounded down to 10 kHz, flags 0x1A
/// (digital separate sync, hsync +, vsync -, progressive). TimingOutOfRange when a size or the
/// refresh rate leaves no valid descriptor (zero or too large sizes, a refresh rate that is not
/// a positive number below 2173 Hz, a pixel clock of 0 or above 655.35 MHz).
std::expected<DetailedTiming, BuildError> compute_timing(const TimingRequest& request);

class EdidBuilder {
  public:
    /// The fixed starting image: header, version 1.4, digital 8-bit DisplayPort input, gamma
    /// 2.2, sRGB chromaticity, 1024 x 768 at 60 Hz as the one established timing, unused
    /// standard timings, four dummy descriptors, no extensions.
    EdidBuilder();
    /// Continues from an existing image; its checksum is recomputed by the next change.
    static EdidBuilder from_image(const Image& image);

    /// Bytes 8-17: manufacturer ID, product code, serial, week, year. On error nothing changes.
    std::expected<void, BuildError> set_vendor_data(const VendorData& vendor);
    /// Descriptor 1 becomes a monitor-name descriptor holding the first 13 bytes of `name`,
    /// followed by 0x0A and spaces when shorter. SlotInUse (nothing changes) when descriptor 1
    /// holds neither a dummy nor a name descriptor.
    std::expected<void, BuildError> set_monitor_name(std::string_view name);
    /// Descriptor 0 becomes the timing of `compute_timing`; the feature bit "preferred timing is
    /// native" is set and bytes 21-22 get the image size in centimetres. SlotInUse (nothing
    /// changes) when descriptor 0 holds neither a dummy nor a detailed timing.
    std::expected<void, BuildError> set_detailed_timing(const TimingRequest& request);

    const Image& image() const { return image_; }
    std::span<const std::uint8_t> bytes() const { return image_; }

  private:
    explicit EdidBuilder(const Image& image) : image_(image) {}
    Image image_{};
};

/// The manufacturer ID of every EDID the station writes.
inline constexpr std::string_view kStationManufacturerId = "ZKR";

/// A test screen: the numbers its EDID is made from.
struct TestScreen {
    std::string_view name;
    std::uint32_t serial = 0;
    std::uint32_t product_id = 0;  // written as 16 bits
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};
inline constexpr TestScreen kScreenA{"Screen A", 10000, 500, 1024, 768};
inline constexpr TestScreen kScreenB{"Screen B", 20000, 1300, 1280, 960};

/// Every test screen is 400 mm x 300 mm at 60 Hz.
inline constexpr Dimensions kTestScreenSizeMm{400, 300};
inline constexpr std::uint16_t kTestScreenRefreshHz = 60;
inline constexpr std::uint16_t kTestScreenYear = 2020;
inline constexpr std::uint16_t kUsbcEdidYear = 2019;
inline constexpr std::string_view kUsbcMonitorName = "Nyra USBC";

/// The screen's resolution with the test screens' size and refresh rate.
SimpleScreen simple_screen(const TestScreen& screen);

/// The EDID of a test screen: manufacturer "ZKR", the screen's product code and serial, week 0,
/// year 2020, the screen's name, and a width x height timing at 400 mm x 300 mm and 60 Hz.
std::expected<Image, BuildError> build_test_screen_edid(const TestScreen& screen);

/// The USB-C unit's own EDID: name "Nyra USBC", manufacturer "ZKR", the given product code and
/// serial, week 0, year 2019, and a timing from the screen's res, size and refresh.
std::expected<Image, BuildError> build_usbc_edid(const SimpleScreen& screen, std::uint32_t serial,
                                                 std::uint16_t product_code);

}  // namespace edid
