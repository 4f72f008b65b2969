// Monitors and display configuration through XRandR 1.2+. Reads use
// XRRGetScreenResourcesCurrent, which answers from the server's state without probing the
// outputs again (a full probe can take hundreds of milliseconds per output).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>

#include "orvik_monitor/linux.hpp"
#include "sysfs_connectors.hpp"

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace orvik_monitor {

namespace {

// Log lines from both the backend class and its factory carry this target, so they can be filtered
// together.
inline constexpr std::string_view kLogTarget = "orvik_monitor::linux::xrandr";
// Reported as the effective and default DPI of each output, since no scaling factor is read from
// X.
constexpr std::uint32_t kNoScalingDpi = 96;
constexpr double kMmPerInch = 25.4;
constexpr long kEdidPropertyLongs = 128;  // up to 512 bytes: a base block and 3 extensions
// ensure_mode puts _60 into the name of each mode it creates, so a change here has to reach that
// name as well.
constexpr double kCreatedModeRefreshHz = 60.0;

// X errors arrive asynchronously through one process-wide handler; a trap holds the handler for
// the duration of one batch of requests and reads the first error after XSync.
std::mutex g_trap_mutex;
// Zero means that no error has been recorded; X error codes start at 1.
std::atomic<int> g_first_error{0};

// Keeps the first error of a batch: the exchange succeeds only while g_first_error is still 0, so
// when a BadMatch is followed by a BadValue, the BadMatch stays. Xlib ignores the return value,
// but the handler has to be installed, because Xlib's default one ends the process.
int record_error(Display*, XErrorEvent* event) {
    int expected = 0;
    g_first_error.compare_exchange_strong(expected, event->error_code);
    return 0;
}

// Member order carries the locking: lock_ is taken before the handler is swapped, and the
// destructor body puts the old handler back before lock_ is released. Two traps can therefore not
// save and restore each other's handler.
class ErrorTrap {
  public:
    ErrorTrap() : lock_(g_trap_mutex), previous_(XSetErrorHandler(record_error)) {
        g_first_error = 0;
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits until the server has processed the requests sent so far, so that their errors have
    // reached record_error, then returns the first code and clears it. 0 means no error.
    int sync(Display* display) {
        XSync(display, False);
        return g_first_error.exchange(0);
    }

  private:
    std::lock_guard<std::mutex> lock_;
    XErrorHandler previous_;
};

// Codes with a clear meaning for a layout become named errors and the others keep their number:
// BadAlloc, for example, comes out as unknown(11).
ConfigError config_error_of_x(int code) {
    switch (code) {
        case BadValue:
            return ConfigError::invalid_parameter();
        case BadMatch:
            return ConfigError::bad_configuration();
        case BadAccess:
            return ConfigError::access_denied();
        default:
            return ConfigError::unknown(code);
    }
}

// Takes the status that a CRTC request returns, not an X error code. The two number ranges overlap
// (3 is RRSetConfigFailed here and BadWindow there), so they need separate functions.
ConfigError config_error_of_status(Status status) {
    if (status == RRSetConfigFailed) return ConfigError::bad_configuration();
    return ConfigError::unknown(static_cast<std::int32_t>(status));
}

// Owns the resource list for one call. Pointers from find_mode lead into it, so it has to outlive
// them. A null res marks a failed read, which the callers test.
struct Resources {
    XRRScreenResources* res = nullptr;
    explicit Resources(XRRScreenResources* r) : res(r) {}
    ~Resources() {
        if (res != nullptr) XRRFreeScreenResources(res);
    }
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
};
// Movable, unlike Resources, because apply_layout stores these in a map. The move leaves the
// source null, so its destructor frees nothing. info is null when the server gave no answer.
struct OutputInfoPtr {
    XRROutputInfo* info = nullptr;
    explicit OutputInfoPtr(XRROutputInfo* i) : info(i) {}
    ~OutputInfoPtr() {
        if (info != nullptr) XRRFreeOutputInfo(info);
    }
    OutputInfoPtr(OutputInfoPtr&& o) noexcept : info(std::exchange(o.info, nullptr)) {}
    OutputInfoPtr(const OutputInfoPtr&) = delete;
    OutputInfoPtr& operator=(const OutputInfoPtr&) = delete;
};
// Same ownership rule as OutputInfoPtr. apply_layout keeps entries with a null info in its map, so
// a lookup that succeeds still needs a null test.
struct CrtcInfoPtr {
    XRRCrtcInfo* info = nullptr;
    explicit CrtcInfoPtr(XRRCrtcInfo* i) : info(i) {}
    ~CrtcInfoPtr() {
        if (info != nullptr) XRRFreeCrtcInfo(info);
    }
    CrtcInfoPtr(CrtcInfoPtr&& o) noexcept : info(std::exchange(o.info, nullptr)) {}
    CrtcInfoPtr(const CrtcInfoPtr&) = delete;
    CrtcInfoPtr& operator=(const CrtcInfoPtr&) = delete;
};

// Outputs and CRTCs name their modes by id; the timing sits in the screen-wide table searched
// here. The result points into res and is valid until that is freed. Null means the id is not in
// this snapshot.
const XRRModeInfo* find_mode(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i) {
        if (res->modes[i].id == id) return &res->modes[i];
    }
    return nullptr;
}

// Keeps the refresh rate as a fraction: pixel clock over pixels per frame, blanking included. A
// clock of 148500000 with totals of 2200 x 1125 gives 148500000/2475000, which is 60 Hz.
OutputMode output_mode_of(const XRRModeInfo& m) {
    std::uint64_t numerator = m.dotClock;
    std::uint64_t denominator = std::uint64_t{m.hTotal} * m.vTotal;
    // Double scan sends each line twice, so a frame takes twice as long. Interlace sends half the
    // lines per pass and is counted in fields: a clock of 74250000 with totals of 2200 x 1125 is
    // 30 frames, reported as 60.
    if ((m.modeFlags & RR_DoubleScan) != 0) denominator *= 2;
    if ((m.modeFlags & RR_Interlace) != 0) numerator *= 2;
    return OutputMode{m.width, m.height, static_cast<std::uint32_t>(numerator),
                      static_cast<std::uint32_t>(denominator)};
}

// Rounds to whole hertz, so 59.94 is returned as 60. A mode with a zero total has no rate and
// gives 0 instead of a division by zero.
std::uint32_t refresh_hz_of(const XRRModeInfo& m) {
    const OutputMode mode = output_mode_of(m);
    if (mode.refresh_denominator == 0) return 0;
    return static_cast<std::uint32_t>(
        std::lround(static_cast<double>(mode.refresh_numerator) / mode.refresh_denominator));
}

std::uint32_t rotation_code(Rotation rotation) {
    // The low four bits hold the rotation and higher ones the reflection. Without the mask a
    // screen both turned and reflected would match no case and pass for unrotated.
    switch (rotation & 0xF) {
        case RR_Rotate_90:
            return kRotation90;
        case RR_Rotate_180:
            return kRotation180;
        case RR_Rotate_270:
            return kRotation270;
        default:
            return kRotationIdentity;
    }
}

// 1920 pixels over 527 mm are 92.5 per inch, returned as 93. Zero means unknown: an output may
// report no physical size or have no modes.
std::uint32_t dpi_of(std::uint32_t pixels, unsigned long mm) {
    if (pixels == 0 || mm == 0) return 0;
    return static_cast<std::uint32_t>(std::lround(pixels * kMmPerInch / static_cast<double>(mm)));
}

// Owns one X connection. mutex_ is held by each method that talks to the server, so the requests
// of one call are not mixed with another thread's. Output and mode data are not kept between
// calls: each call takes a new snapshot and frees it on return.
class XrandrBackend final : public DisplayBackend {
  public:
    // Takes over the display, which must be open; the destructor closes it. The EDID atom is
    // looked up once, for use by each read_edid call, and False lets the server create it if it
    // does not exist yet.
    XrandrBackend(Display* display, DdcOpener open_ddc, std::filesystem::path drm_dir)
        : display_(display),
          root_(DefaultRootWindow(display)),
          edid_atom_(XInternAtom(display, RR_PROPERTY_RANDR_EDID, False)),
          open_ddc_(std::move(open_ddc)),
          drm_dir_(std::move(drm_dir)) {}
    ~XrandrBackend() override { XCloseDisplay(display_); }
    XrandrBackend(const XrandrBackend&) = delete;
    XrandrBackend& operator=(const XrandrBackend&) = delete;

    // Joins three sources for each output: XRandR for modes and geometry, the EDID property for
    // identity, and the DRM class folder for the DDC bus. An error is returned only when the
    // resource list cannot be read; an output whose own information is missing is skipped.
    std::expected<HostOutputs, MonitorError> read_outputs() override {
        std::lock_guard lock(mutex_);
        Resources resources(XRRGetScreenResourcesCurrent(display_, root_));
        if (resources.res == nullptr) {
            return std::unexpected(
                MonitorError::enumeration_failure("XRRGetScreenResourcesCurrent failed"));
        }
        const XRRScreenResources* res = resources.res;
        const std::string adapter =
            fmt::format("X screen {}.{}", DisplayString(display_), DefaultScreen(display_));
        const int depth = DefaultDepth(display_, DefaultScreen(display_));

        HostOutputs host;
        host.dpi_awareness = std::string(kAwarenessUnaware);
        for (int i = 0; i < res->noutput; ++i) {
            const RROutput id = res->outputs[i];
            OutputInfoPtr oi(XRRGetOutputInfo(display_, resources.res, id));
            // A driven output stays part of the desktop until it is switched off, even when
            // the monitor behind it is gone.
            if (oi.info == nullptr || (oi.info->connection != RR_Connected && oi.info->crtc == 0)) {
                continue;
            }

            OutputInfo out;
            out.adapter = adapter;
            out.device_name.assign(oi.info->name, static_cast<std::size_t>(oi.info->nameLen));
            out.handle = id;
            // Counts the outputs kept so far instead of using i, so skipped outputs leave no gaps
            // in the numbering.
            out.index = static_cast<std::uint32_t>(host.outputs.size());
            out.output_index = out.index;  // one X screen is one adapter
            out.width_mm = static_cast<std::uint32_t>(oi.info->mm_width);
            out.height_mm = static_cast<std::uint32_t>(oi.info->mm_height);
            for (int m = 0; m < oi.info->nmode; ++m) {
                if (const XRRModeInfo* mode = find_mode(res, oi.info->modes[m])) {
                    out.modes.push_back(output_mode_of(*mode));
                }
            }
            sort_modes(out.modes);

            // Starting value for an output that shows nothing: the modes are sorted, so the last
            // is the widest, and the tallest of that width. A known current mode replaces it
            // below.
            std::uint32_t width_px = out.modes.empty() ? 0 : out.modes.back().width;
            std::uint32_t height_px = out.modes.empty() ? 0 : out.modes.back().height;
            if (oi.info->crtc != 0) {
                CrtcInfoPtr crtc(XRRGetCrtcInfo(display_, resources.res, oi.info->crtc));
                // A CRTC can be assigned and still have no mode; the output then counts as not
                // attached.
                if (crtc.info != nullptr && crtc.info->mode != 0) {
                    out.attached_to_desktop = true;
                    // The CRTC's size already has the rotation applied: a 1920x1080 mode turned by
                    // 90 degrees at 1920,0 gives a rectangle from 1920,0 to 3000,1920.
                    out.desktop_rect = Rect{crtc.info->x, crtc.info->y,
                                            crtc.info->x + static_cast<int>(crtc.info->width),
                                            crtc.info->y + static_cast<int>(crtc.info->height)};
                    out.rotation = rotation_code(crtc.info->rotation);
                    if (const XRRModeInfo* mode = find_mode(res, crtc.info->mode)) {
                        out.current_mode =
                            CurrentMode{mode->width, mode->height, refresh_hz_of(*mode),
                                        static_cast<std::uint32_t>(depth)};
                        // DPI uses the mode's size and not the rectangle's, because the
                        // millimetres describe the unrotated panel.
                        width_px = mode->width;
                        height_px = mode->height;
                    }
                }
            }
            out.dpi.raw = {dpi_of(width_px, oi.info->mm_width),
                           dpi_of(height_px, oi.info->mm_height)};
            out.dpi.angular = out.dpi.raw;
            out.dpi.effective = {kNoScalingDpi, kNoScalingDpi};
            out.dpi.default_dpi = out.dpi.effective;
            // Has to come before the bus lookup, which uses these bytes as its key to the DRM
            // connector. An empty ddc_bus later makes open_control return null.
            out.edid = read_edid(id);
            out.ddc_bus = sysfs::ddc_bus_for_edid(drm_dir_, out.edid);
            ORVIK_DEBUG(kLogTarget, "Found monitor: {},{}", out.adapter, out.device_name);
            host.outputs.push_back(std::move(out));
        }
        return host;
    }

    // Stricter than read_outputs: an output that is still driven but has lost its monitor is
    // listed there and gives false here. A failed read and an unknown handle also give false.
    bool is_connected(std::uint64_t handle) override {
        std::lock_guard lock(mutex_);
        Resources resources(XRRGetScreenResourcesCurrent(display_, root_));
        if (resources.res == nullptr) return false;
        for (int i = 0; i < resources.res->noutput; ++i) {
            if (resources.res->outputs[i] != handle) continue;
            OutputInfoPtr oi(XRRGetOutputInfo(display_, resources.res, resources.res->outputs[i]));
            return oi.info != nullptr && oi.info->connection == RR_Connected;
        }
        return false;
    }

    // Does not touch the X connection, so it takes no lock. Without an opener or a DDC bus the
    // output cannot be controlled, and the result is null.
    std::shared_ptr<DdcChannel> open_control(const OutputInfo& output) override {
        if (!open_ddc_ || output.ddc_bus.empty()) return nullptr;
        return open_ddc_(output);
    }

    // Also lists outputs with nothing attached, under the names that apply_layout looks up.
    // Position, size and refresh are filled in for an output that shows a picture; an idle one
    // keeps the defaults of LayoutOutput.
    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override {
        std::lock_guard lock(mutex_);
        Resources resources(XRRGetScreenResourcesCurrent(display_, root_));
        if (resources.res == nullptr) return std::unexpected("XRRGetScreenResourcesCurrent failed");
        const XRRScreenResources* res = resources.res;
        std::vector<LayoutOutput> layout;
        for (int i = 0; i < res->noutput; ++i) {
            OutputInfoPtr oi(XRRGetOutputInfo(display_, resources.res, res->outputs[i]));
            if (oi.info == nullptr) continue;
            LayoutOutput out;
            out.name.assign(oi.info->name, static_cast<std::size_t>(oi.info->nameLen));
            out.handle = res->outputs[i];
            out.connected = oi.info->connection == RR_Connected;
            // XRandR puts an output's preferred modes at the front of its list, so the first entry
            // is taken. The sorted list in read_outputs has lost this order.
            if (oi.info->nmode > 0) {
                if (const XRRModeInfo* preferred = find_mode(res, oi.info->modes[0])) {
                    out.preferred_width = preferred->width;
                    out.preferred_height = preferred->height;
                }
            }
            if (oi.info->crtc != 0) {
                CrtcInfoPtr crtc(XRRGetCrtcInfo(display_, resources.res, oi.info->crtc));
                if (crtc.info != nullptr && crtc.info->mode != 0) {
                    out.active = true;
                    out.x = crtc.info->x;
                    out.y = crtc.info->y;
                    out.width = crtc.info->width;
                    out.height = crtc.info->height;
                    if (const XRRModeInfo* mode = find_mode(res, crtc.info->mode)) {
                        out.refresh_hz = refresh_hz_of(*mode);
                    }
                }
            }
            layout.push_back(std::move(out));
        }
        return layout;
    }

    std::expected<void, ConfigError> apply_layout(std::span<const Placement> placements,
                                                  std::uint32_t options) override;

  private:
    // What one CRTC will be set to. With enable false only crtc matters. width and height are
    // those of the mode before rotation, so the screen size calculation swaps them for a quarter
    // turn.
    struct CrtcPlan {
        RRCrtc crtc = 0;
        bool enable = false;
        int x = 0;
        int y = 0;
        RRMode mode = 0;
        unsigned width = 0;
        unsigned height = 0;
        Rotation rotation = RR_Rotate_0;
        std::vector<RROutput> outputs;
    };

    // Orders by width, height and then rate; read_outputs relies on the last entry being the
    // largest. Sorting also brings equal modes together, which unique needs, as it drops only
    // neighbouring duplicates. A zero denominator sorts as 0 Hz.
    static void sort_modes(std::vector<OutputMode>& modes) {
        const auto key = [](const OutputMode& m) {
            const double hz =
                m.refresh_denominator == 0
                    ? 0.0
                    : static_cast<double>(m.refresh_numerator) / m.refresh_denominator;
            return std::tuple{m.width, m.height, hz};
        };
        std::ranges::sort(
            modes, [&](const OutputMode& a, const OutputMode& b) { return key(a) < key(b); });
        const auto dup = std::ranges::unique(modes);
        modes.erase(dup.begin(), dup.end());
    }

    // The result is empty when the request fails, the output has no such property or its format is
    // not 8 bits. With format 8, items counts bytes and is the length to copy.
    std::vector<std::uint8_t> read_edid(RROutput output) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<std::uint8_t> bytes;
        if (XRRGetOutputProperty(display_, output, edid_atom_, 0, kEdidPropertyLongs, False, False,
                                 AnyPropertyType, &type, &format, &items, &after,
                                 &data) == Success &&
            data != nullptr && format == 8) {
            bytes.assign(data, data + items);
        }
        // Xlib may hand out a buffer in a format that is not used here, so it is freed outside the
        // test above.
        if (data != nullptr) XFree(data);
        return bytes;
    }

    // Modes created during one apply, by size: the resources read at its start do not list them.
    using CreatedModes = std::map<std::pair<std::uint32_t, std::uint32_t>, RRMode>;
    std::expected<RRMode, ConfigError> ensure_mode(XRRScreenResources* res, RROutput output,
                                                   const XRROutputInfo& oi, std::uint32_t width,
                                                   std::uint32_t height, CreatedModes& created);

    Display* display_;
    Window root_;
    Atom edid_atom_;
    DdcOpener open_ddc_;
    std::filesystem::path drm_dir_;
    std::mutex mutex_;
};

// A mode of the requested size: one the output has, one another output has (added to this
// output), or a new one with the timing the station gives its own screens (added to the output).
std::expected<RRMode, ConfigError> XrandrBackend::ensure_mode(
    XRRScreenResources* res, RROutput output, const XRROutputInfo& oi, std::uint32_t width,
    std::uint32_t height, CreatedModes& created) {
    // The output's own modes come first because they need no change on the server. Only the size
    // is compared, so among several rates the first in the output's list wins.
    for (int m = 0; m < oi.nmode; ++m) {
        const XRRModeInfo* mode = find_mode(res, oi.modes[m]);
        if (mode != nullptr && mode->width == width && mode->height == height) return mode->id;
    }
    for (int m = 0; m < res->nmode; ++m) {
        if (res->modes[m].width == width && res->modes[m].height == height) {
            ORVIK_DEBUG(kLogTarget, "Adding mode {}x{} to output {}", width, height, output);
            // This request has no reply, so a refusal shows up later, when apply_layout reads its
            // trap. The server handles requests in order: the mode is attached before a CRTC is
            // set to it.
            XRRAddOutputMode(display_, output, res->modes[m].id);
            return res->modes[m].id;
        }
    }
    // Two outputs placed at the same new size share the mode made for the first. Without this map
    // the second would try to create it again, as res is a snapshot and does not show it.
    if (const auto made = created.find({width, height}); made != created.end()) {
        XRRAddOutputMode(display_, output, made->second);
        return made->second;
    }
    // The timing request takes 16-bit sizes; without this test a width of 65537 would be cut to 1.
    if (width > 0xFFFF || height > 0xFFFF) return std::unexpected(ConfigError::invalid_parameter());
    const auto timing = edid::compute_timing(edid::TimingRequest{static_cast<std::uint16_t>(width),
                                                                 static_cast<std::uint16_t>(height),
                                                                 0, 0, kCreatedModeRefreshHz});
    if (!timing) return std::unexpected(ConfigError::invalid_parameter());
    std::string name = fmt::format("{}x{}_60", width, height);
    XRRModeInfo info{};
    info.width = width;
    info.height = height;
    info.dotClock = timing->pixel_clock_hz;
    // XRandR wants positions counted from the start of the line, while the timing gives lengths.
    // With a width of 1920, a front porch of 48, a sync of 32 and blanking of 160, sync would run
    // from 1968 to 2000 and the total would be 2080.
    info.hSyncStart = width + timing->h_front_porch;
    info.hSyncEnd = info.hSyncStart + timing->h_sync_width;
    info.hTotal = width + timing->h_blanking;
    info.vSyncStart = height + timing->v_front_porch;
    info.vSyncEnd = info.vSyncStart + timing->v_sync_width;
    info.vTotal = height + timing->v_blanking;
    // Points into the local string, which has to stay unchanged until XRRCreateMode has sent it.
    info.name = name.data();
    info.nameLength = static_cast<unsigned int>(name.size());
    info.modeFlags = RR_HSyncPositive | RR_VSyncNegative;
    const RRMode mode = XRRCreateMode(display_, root_, &info);
    if (mode == 0) return std::unexpected(ConfigError::not_supported());
    ORVIK_DEBUG(kLogTarget, "Created mode {} for output {}", name, output);
    XRRAddOutputMode(display_, output, mode);
    created[{width, height}] = mode;
    return mode;
}

// Works in three stages: plan a CRTC for each placement, work out the screen size that holds the
// result, then change the server. Errors in the first two return before a CRTC is switched or the
// screen resized, though modes may already have been added. CRTCs without a plan are left as they
// are.
std::expected<void, ConfigError> XrandrBackend::apply_layout(std::span<const Placement> placements,
                                                             std::uint32_t options) {
    (void)options;  // XRandR has no optimisation or adjustment switches.
    std::lock_guard lock(mutex_);
    ErrorTrap trap;
    Resources resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (resources.res == nullptr) return std::unexpected(ConfigError::not_supported());
    XRRScreenResources* res = resources.res;

    std::map<std::string, std::pair<RROutput, OutputInfoPtr>> outputs;
    for (int i = 0; i < res->noutput; ++i) {
        OutputInfoPtr oi(XRRGetOutputInfo(display_, res, res->outputs[i]));
        if (oi.info == nullptr) continue;
        std::string name(oi.info->name, static_cast<std::size_t>(oi.info->nameLen));
        outputs.emplace(std::move(name), std::pair{res->outputs[i], std::move(oi)});
    }
    // The state before the change. Null infos are kept too, so that each CRTC of the snapshot can
    // be looked up with at().
    std::map<RRCrtc, CrtcInfoPtr> crtcs;
    for (int c = 0; c < res->ncrtc; ++c) {
        crtcs.emplace(res->crtcs[c], CrtcInfoPtr(XRRGetCrtcInfo(display_, res, res->crtcs[c])));
    }

    std::map<RRCrtc, CrtcPlan> plans;
    CreatedModes created;
    // A plan outranks the present state: a CRTC that an earlier placement switches off is free for
    // a later one, and one that an earlier placement enabled is taken although it is still dark.
    const auto crtc_in_use = [&](RRCrtc crtc) {
        if (plans.contains(crtc)) return plans.at(crtc).enable;
        const auto& info = crtcs.at(crtc).info;
        return info != nullptr && info->mode != 0;
    };
    for (const Placement& placement : placements) {
        const auto found = outputs.find(placement.name);
        if (found == outputs.end()) return std::unexpected(ConfigError::invalid_parameter());
        const RROutput output = found->second.first;
        const XRROutputInfo& oi = *found->second.second.info;
        if (!placement.enabled) {
            // An earlier plan for this CRTC stands, since it may already have been given to
            // another output.
            if (oi.crtc != 0 && !plans.contains(oi.crtc)) {
                CrtcPlan off;
                off.crtc = oi.crtc;
                plans[oi.crtc] = off;
            }
            continue;
        }
        auto mode = ensure_mode(res, output, oi, placement.width, placement.height, created);
        if (!mode) return std::unexpected(mode.error());
        RRCrtc crtc = oi.crtc;
        // Keeps the output on its present CRTC if it can, otherwise takes the first free one the
        // output can use. When two outputs show one picture through the same CRTC, the first
        // placement keeps it and the second moves to another.
        if (crtc == 0 || (plans.contains(crtc) && plans.at(crtc).enable)) {
            crtc = 0;
            for (int c = 0; c < oi.ncrtc; ++c) {
                if (!crtc_in_use(oi.crtcs[c])) {
                    crtc = oi.crtcs[c];
                    break;
                }
            }
        }
        if (crtc == 0) return std::unexpected(ConfigError::not_supported());
        // A running CRTC passes on its rotation, so a move or a new size does not turn the
        // picture; a dark one starts unrotated.
        const auto& current = crtcs.at(crtc).info;
        CrtcPlan plan{crtc,
                      true,
                      placement.x,
                      placement.y,
                      *mode,
                      placement.width,
                      placement.height,
                      current != nullptr && current->mode != 0 ? current->rotation
                                                               : static_cast<Rotation>(RR_Rotate_0),
                      {output}};
        // Replaces an off plan for the same CRTC, which is then not switched off in between if its
        // old area still fits the new screen.
        plans[crtc] = std::move(plan);
    }

    // The screen must hold every CRTC that stays on.
    int screen_w = 0;
    int screen_h = 0;
    // Finds the furthest right and bottom edges. A 1920x1080 picture at 0,0 beside a 1920x1080
    // mode turned by 90 degrees at 1920,0 needs max(1920, 1920 + 1080) = 3000 by max(1080, 1920) =
    // 1920.
    for (const auto& [id, info] : crtcs) {
        int x = 0, y = 0, w = 0, h = 0;
        if (const auto plan = plans.find(id); plan != plans.end()) {
            if (!plan->second.enable) continue;
            const bool swap = (plan->second.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
            x = plan->second.x;
            y = plan->second.y;
            w = static_cast<int>(swap ? plan->second.height : plan->second.width);
            h = static_cast<int>(swap ? plan->second.width : plan->second.height);
        } else if (info.info != nullptr && info.info->mode != 0) {
            x = info.info->x;
            y = info.info->y;
            w = static_cast<int>(info.info->width);
            h = static_cast<int>(info.info->height);
        }
        screen_w = std::max(screen_w, x + w);
        screen_h = std::max(screen_h, y + h);
    }
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    XRRGetScreenSizeRange(display_, root_, &min_w, &min_h, &max_w, &max_h);
    screen_w = std::max(screen_w, min_w);
    screen_h = std::max(screen_h, min_h);
    if (screen_w > max_w || screen_h > max_h) {
        ORVIK_WARN(kLogTarget, "Layout of {}x{} exceeds the screen limit {}x{}", screen_w, screen_h,
                   max_w, max_h);
        return std::unexpected(ConfigError::not_supported());
    }

    // Switch off what goes off or no longer fits, resize the screen, then set the CRTCs.
    for (const auto& [id, plan] : plans) {
        const auto& info = crtcs.at(id).info;
        if (info == nullptr || info->mode == 0) continue;
        // The old position is tested against the new size, as the server refuses to shrink the
        // screen below an active CRTC. One at x 1920 with width 1920 ends at 3840, so for a new
        // width of 1920 it goes dark now and is set again after the resize. CRTCs without a plan
        // were counted into the size and fit.
        const bool fits = info->x + static_cast<int>(info->width) <= screen_w &&
                          info->y + static_cast<int>(info->height) <= screen_h;
        if (!plan.enable || !fits) {
            const Status s = XRRSetCrtcConfig(display_, res, id, CurrentTime, 0, 0, None,
                                              RR_Rotate_0, nullptr, 0);
            if (s != RRSetConfigSuccess) return std::unexpected(config_error_of_status(s));
        }
    }
    // Xlib's Screen record keeps the size from connection time; ask the server instead.
    Window root_return = 0;
    int gx = 0, gy = 0;
    unsigned int current_w = 0, current_h = 0, border = 0, depth = 0;
    XGetGeometry(display_, root_, &root_return, &gx, &gy, &current_w, &current_h, &border, &depth);
    if (screen_w != static_cast<int>(current_w) || screen_h != static_cast<int>(current_h)) {
        // The screen's physical size keeps the DPI it was started with.
        Screen* screen = DefaultScreenOfDisplay(display_);
        // Pixels and millimetres both come from the connection-time record, so the ratio stays the
        // same however often the screen is resized. If it began at 1920 pixels and 508 mm, a width
        // of 3840 is sent as 1016 mm.
        const double mm_per_px_x =
            static_cast<double>(WidthMMOfScreen(screen)) / WidthOfScreen(screen);
        const double mm_per_px_y =
            static_cast<double>(HeightMMOfScreen(screen)) / HeightOfScreen(screen);
        XRRSetScreenSize(display_, root_, screen_w, screen_h,
                         static_cast<int>(std::lround(screen_w * mm_per_px_x)),
                         static_cast<int>(std::lround(screen_h * mm_per_px_y)));
        ORVIK_DEBUG(kLogTarget, "Screen size set to {}x{}", screen_w, screen_h);
    }
    // Runs after the resize, because a CRTC has to lie inside the screen when it is set.
    for (auto& [id, plan] : plans) {
        if (!plan.enable) continue;
        const Status s = XRRSetCrtcConfig(display_, res, id, CurrentTime, plan.x, plan.y, plan.mode,
                                          plan.rotation, plan.outputs.data(),
                                          static_cast<int>(plan.outputs.size()));
        if (s != RRSetConfigSuccess) return std::unexpected(config_error_of_status(s));
    }
    // Catches the failures that no return value reports, those of adding a mode and resizing the
    // screen.
    if (const int error = trap.sync(display_); error != 0) {
        ORVIK_WARN(kLogTarget, "X error {} while applying the layout", error);
        return std::unexpected(config_error_of_x(error));
    }
    return {};
}

}  // namespace

// Once the extension is checked, the connection passes to the backend, which closes it. An empty
// name becomes null, which makes Xlib use the DISPLAY variable.
std::expected<std::shared_ptr<DisplayBackend>, MonitorError> make_xrandr_backend(
    const std::string& display_name, DdcOpener open_ddc, std::filesystem::path drm_class_dir) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
        return std::unexpected(MonitorError::enumeration_failure(
            fmt::format("Cannot open X display {}", display_name)));
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Evaluated left to right, so the version is asked for only if the extension exists. 1.0 and
    // 1.1 are refused, as outputs and CRTCs came with 1.2; 1.2 and 2.0 both pass.
    if (!XRRQueryExtension(display, &event_base, &error_base) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
        XCloseDisplay(display);
        return std::unexpected(MonitorError{MonitorError::OSNotSupported{}});
    }
    ORVIK_DEBUG(kLogTarget, "XRandR {}.{} on {}", major, minor, DisplayString(display));
    return std::make_shared<XrandrBackend>(display, std::move(open_ddc), std::move(drm_class_dir));
}

std::shared_ptr<DisplayBackend> make_linux_backend(const std::string& display_name,
                                                   DdcOpener open_ddc) {
    if (!open_ddc) open_ddc = make_i2c_ddc_opener(orvik_core::steady_clock());
    // open_ddc is copied, not moved, because the sysfs fallback still needs it. Any error leads
    // there, a server without XRandR 1.2 as well as a missing display.
    auto xrandr = make_xrandr_backend(display_name, open_ddc);
    if (xrandr) return *xrandr;
    ORVIK_INFO("orvik_monitor::linux", "No X display ({}), reading DRM sysfs",
               to_string(xrandr.error()));
    return make_sysfs_backend(kDrmClassDir, std::move(open_ddc));
}

}  // namespace orvik_monitor
