/*
 * Decides from a file, and later from the opened unit's state, whether a firmware update may
 * start. examine_firmware_file reads the bytes and tries them as DDC firmware and as a flash
 * image; firmware_for applies that to one kind of unit, and gets by with the size alone where it
 * can. update_refusal comes last, since it needs the running image and the firmware that
 * firmware_for opened. Refusals travel as message text, and an empty optional from update_refusal
 * means that nothing stands in the way.
 */
#include "firmware_file.hpp"

#include <fmt/format.h>
#include <nyra/device/ddc/firmware_update.hpp>
#include <nyra/device/usbc/firmware_update.hpp>
#include <orvik_core/file.hpp>

namespace nyra_tool {

namespace {

namespace fw = nyra::firmware;
namespace usbc_flash = nyra::device::usbc::flash;

constexpr std::string_view kDdcTakes =
    "a DDC unit takes a firmware file (a container or a plain "
    "file)";

std::string cannot_read(const std::filesystem::path& file, const orvik_core::FileError& e) {
    return fmt::format("cannot read {}: {}", file.string(), orvik_core::to_string(e));
}

// "plain, version 2.5.3 build 40000".
std::string describe(const fw::Firmware& f) {
    const auto v = f.version();
    return fmt::format("{}, version {}.{}.{} build {}", f.is_encrypted() ? "container" : "plain",
                       v.major, v.minor, v.revision, v.build);
}

std::string usbc_takes() {
    return fmt::format("a USB-C unit takes a flash image of exactly {} bytes",
                       usbc_flash::kFlashSize);
}

// The bytes of a file whose size is known, up to `limit`.
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const std::filesystem::path& file,
                                                                 std::uint64_t limit) {
    auto bytes = orvik_core::read_whole_file_bytes(file, limit);
    if (!bytes) return std::unexpected(cannot_read(file, bytes.error()));
    return std::move(*bytes);
}

}  // namespace

std::expected<ExaminedFirmware, std::string> examine_firmware_file(
    const std::filesystem::path& file) {
    auto bytes = read_bytes(file, fw::container::kMaxFileSize);
    if (!bytes) return std::unexpected(bytes.error());
    ExaminedFirmware examined;
    examined.size = bytes->size();
    // An empty file is a success with a size of 0 and no form set, not even the reasons in
    // not_ddc, so a caller that wants to refuse it has to look at the size.
    if (bytes->empty()) return examined;
    if (auto opened = fw::parse_firmware(*bytes)) {
        examined.ddc.emplace(std::move(*opened));
    } else {
        // Why each form was refused; parse_firmware only says that neither fits.
        const auto container = fw::check_container(*bytes);
        const auto plain = fw::check_plain(*bytes);
        examined.not_ddc =
            fmt::format("container: {}, plain: {}", container ? "ok" : fw::debug(container.error()),
                        plain ? "ok" : fw::debug(plain.error()));
    }
    // Tested whether or not the DDC parse succeeded, so both forms can be set for one file. The
    // bytes are moved out here, which is why this comes after the parse, the checks and the
    // recording of the size.
    if (bytes->size() == usbc_flash::kFlashSize) examined.usbc_image = std::move(*bytes);
    return examined;
}

// A value without firmware in it is still an acceptance: it is the answer for a USB-C image, whose
// bytes are not looked at here. Only the error side is a refusal.
std::expected<std::optional<fw::Firmware>, std::string> firmware_for(
    const std::filesystem::path& file, FirmwareTarget target) {
    // Opened as the update opens it: without waiting on a pipe, refusing what is not a file.
    const auto facts = orvik_core::file_facts(file);
    if (!facts) return std::unexpected(cannot_read(file, facts.error()));
    const std::string name = file.string();

    if (target == FirmwareTarget::Usbc) {
        // The size alone decides; a file of the flash's size is not read here.
        if (facts->size == usbc_flash::kFlashSize) return std::nullopt;
        if (facts->size == 0)
            return std::unexpected(fmt::format("{} is empty; {}", name, usbc_takes()));
        // A DDC firmware file is far smaller than a megabyte: worth saying what it is.
        if (facts->size <= orvik_core::kMiB) {
            // The same bound is given to the read, so a file that has grown since its size was
            // taken is not read beyond it.
            const auto bytes = read_bytes(file, orvik_core::kMiB);
            if (!bytes) return std::unexpected(bytes.error());
            if (auto ddc = fw::parse_firmware(*bytes))
                return std::unexpected(fmt::format("{} is a DDC firmware file ({}); {}", name,
                                                   describe(*ddc), usbc_takes()));
        }
        return std::unexpected(
            fmt::format("{} has {} bytes; a USB-C image has exactly {}, the "
                        "unit's flash",
                        name, facts->size, usbc_flash::kFlashSize));
    }

    if (facts->size == 0) return std::unexpected(fmt::format("{} is empty; {}", name, kDdcTakes));
    auto examined = examine_firmware_file(file);
    if (!examined) return std::unexpected(examined.error());
    // DDC firmware is looked for before the flash size, so a file that fits both is accepted for a
    // DDC unit.
    if (examined->ddc) return std::move(examined->ddc);
    if (!examined->usbc_image.empty())
        return std::unexpected(fmt::format("{} is a USB-C flash image ({} bytes); {}", name,
                                           examined->size, kDdcTakes));
    return std::unexpected(
        fmt::format("{} is not a firmware file ({}); {}", name, examined->not_ddc, kDdcTakes));
}

std::optional<std::string> update_refusal(const std::filesystem::path& file,
                                          const std::optional<fw::Firmware>& ddc,
                                          const nyra::device::DeviceInfo& info,
                                          const std::string& unit) {
    using nyra::device::ActiveImage;
    // Comes before the look at the firmware, so it holds for USB-C units too, for which `ddc` is
    // empty.
    if (info.active_image != ActiveImage::Image1 && info.active_image != ActiveImage::Image2)
        return fmt::format(
            "{} runs {}: an update writes the image the unit does not run, so the unit must run "
            "image 1 or image 2",
            unit, nyra::device::label(info.active_image));
    if (!ddc) return std::nullopt;
    namespace ddc_flash = nyra::device::ddc::flash;
    const auto pages = nyra::device::ddc::pages_to_write(info.active_image);
    if (!pages) return std::nullopt;  // not reached: the running image was checked above
    // Pages count from 0, so the last page's number plus one is the number of pages from the start
    // of the flash: a last page of 9 needs ten pages' worth of bytes.
    const std::size_t needed = (std::size_t{pages->last} + 1) * ddc_flash::kPageSize;
    // The leading zeros are added to the parts so that both sums count from the start of the
    // flash. The message takes them off both again, to speak of the parts alone; neither
    // subtraction can wrap, as `held` includes them and `needed` is larger than `held` by then.
    const std::size_t held =
        ddc_flash::kLeadingZeros + ddc->first_part().size() + ddc->second_part().size();
    if (held >= needed) return std::nullopt;
    return fmt::format(
        "{} is too short for {}: its parts hold {} bytes, and image {} (flash pages {} to {}) "
        "needs {}",
        file.string(), unit, held - ddc_flash::kLeadingZeros,
        info.active_image == ActiveImage::Image1 ? 2 : 1, pages->first, pages->last,
        needed - ddc_flash::kLeadingZeros);
}

}  // namespace nyra_tool
