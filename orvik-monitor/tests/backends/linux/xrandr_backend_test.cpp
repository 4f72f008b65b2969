// The XRandR backend against real X servers started by the tests: Xvfb (one output) and Xorg
// with the dummy driver (many outputs, EDIDs injectable through the "EDID" output property).
// Each suite skips with a message when its server is not installed or does not start.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>

#include "orvik_monitor/configuration.hpp"
#include "orvik_monitor/display_enumerator.hpp"
#include "orvik_monitor/linux.hpp"
#include "xrandr_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace orvik_monitor {
namespace {

using test_support::XServer;

// Announces screen changes of an X display the way the display change listener does: on its
// own connection and thread, calling `on_change` for each RandR screen-change notification.
class ScreenChangeWatcher {
  public:
    // Each failure returns early and leaves the thread unstarted, which is what ok() reports. The
    // thread is started last, when the connection, the event base and the stop pipe it uses are
    // all in place.
    ScreenChangeWatcher(const std::string& display_name, std::function<void()> on_change)
        : display_(XOpenDisplay(display_name.c_str())), on_change_(std::move(on_change)) {
        if (display_ == nullptr) return;
        int error_base = 0;
        XRRQueryExtension(display_, &event_base_, &error_base);
        XRRSelectInput(display_, DefaultRootWindow(display_), RRScreenChangeNotifyMask);
        // Xlib buffers requests. Without this round trip the selection could still be unsent when
        // a test changes the screen over another connection, and that change would go unannounced.
        XSync(display_, False);
        if (pipe(stop_) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    // A byte on the pipe wakes the thread out of poll, and the join comes before the pipe and the
    // display are closed because run() uses both. The callback can still be called until the join
    // returns, so whatever it captures must outlive the watcher; the tests declare the
    // configurator first for that reason.
    ~ScreenChangeWatcher() {
        if (thread_.joinable()) {
            const char c = 0;
            (void)!write(stop_[1], &c, 1);
            thread_.join();
            close(stop_[0]);
            close(stop_[1]);
        }
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    ScreenChangeWatcher(const ScreenChangeWatcher&) = delete;
    ScreenChangeWatcher& operator=(const ScreenChangeWatcher&) = delete;
    // True when the display was opened and the pipe was made, since the thread is started after
    // both.
    bool ok() const { return thread_.joinable(); }

  private:
    // Runs on the watcher's thread and alternates between emptying Xlib's event queue and sleeping
    // in poll until the X connection or the stop pipe has something to read.
    void run() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            // Events Xlib has already read into its own queue no longer make the socket readable,
            // so the queue must be empty before poll or they would wait for the next traffic.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                // The server assigns the number range of an extension's events at run time, so the
                // RandR event is recognised by its offset from the base queried in the
                // constructor.
                if (event.type == event_base_ + RRScreenChangeNotify) on_change_();
            }
            // There is no timeout: the thread sleeps until there is input, and ends when the
            // destructor's byte arrives or poll fails.
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
        }
    }

    Display* display_;
    // Called on the watcher's thread, not on the thread of the test.
    std::function<void()> on_change_;
    int event_base_ = 0;
    // Read end first, write end second, as pipe() fills them.
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// A client of its own that plays the part of the monitors: writes EDIDs into output properties.
bool inject_edid(const std::string& display_name, const std::string& output_name,
                 std::span<const std::uint8_t> bytes) {
    // A connection separate from the backend's, so the change reaches the backend through the
    // server as a real monitor's would. The result is true when an output of that name was found;
    // an empty span is accepted and leaves the property without data, which the tests use to take
    // an EDID away again.
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return false;
    bool done = false;
    // The "Current" request returns the configuration the server already holds, without probing
    // the outputs again.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    // False lets the server create the atom if no client has named it yet.
    const Atom edid = XInternAtom(d, RR_PROPERTY_RANDR_EDID, False);
    for (int i = 0; res != nullptr && i < res->noutput; ++i) {
        XRROutputInfo* oi = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (oi != nullptr &&
            std::string(oi->name, static_cast<std::size_t>(oi->nameLen)) == output_name) {
            // Format 8 makes the element count a count of bytes, and replace mode discards an
            // earlier EDID instead of adding to it.
            XRRChangeOutputProperty(d, res->outputs[i], edid, XA_INTEGER, 8, PropModeReplace,
                                    bytes.data(), static_cast<int>(bytes.size()));
            done = true;
        }
        if (oi != nullptr) XRRFreeOutputInfo(oi);
    }
    if (res != nullptr) XRRFreeScreenResources(res);
    // Waits until the server has handled the property change, so an enumeration over the backend's
    // connection right after this call sees the new EDID.
    XSync(d, False);
    XCloseDisplay(d);
    return done;
}

// Keeps the first EDID block of the built image. If the image cannot be built the result is empty,
// which inject_edid would write as an EDID without data.
std::vector<std::uint8_t> screen_edid(const edid::TestScreen& screen) {
    const auto image = edid::build_test_screen_edid(screen);
    return image ? std::vector<std::uint8_t>(image->begin(), image->begin() + edid::kBlockSize)
                 : std::vector<std::uint8_t>{};
}

// ---- Xvfb --------------------------------------------------------------------------------------

class XvfbTest : public ::testing::Test {
  protected:
    // One server is shared by the tests of the suite. A failed start is kept as text and makes
    // SetUp skip each test instead of failing it.
    static void SetUpTestSuite() {
        auto started = XServer::start_xvfb(ORVIK_MONITOR_XVFB);
        if (!started) {
            skip_reason_ = started.error();
            return;
        }
        // XServer has a move constructor but no assignment, so the optional has to be filled in
        // place.
        server_.emplace(std::move(*started));
    }
    // Stops the server here, at a known point, instead of during the destruction of static objects
    // at exit.
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        // The skip returns from SetUp, and GoogleTest then does not run the test body, so the
        // tests need not check the server themselves.
        if (!server_) GTEST_SKIP() << "Xvfb tests skipped: " << skip_reason_;
        auto made = make_xrandr_backend(server_->display());
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        // The backend is new for each test but the server is not: modes and layouts set by one
        // test are still there for the next.
        backend_ = *made;
    }

    static inline std::optional<XServer> server_;
    static inline std::string skip_reason_;
    std::shared_ptr<DisplayBackend> backend_;
};

TEST_F(XvfbTest, EnumeratesItsOneOutputWithTheScreenAsDesktop) {
    const auto monitors = enum_monitors(backend_);
    ASSERT_TRUE(monitors.has_value()) << to_string(monitors.error());
    ASSERT_EQ(monitors->size(), 1u);
    const HostMonitor& m = monitors->front();
    EXPECT_EQ(m.index(), 0u);
    EXPECT_FALSE(m.device_name().empty());
    EXPECT_EQ(m.desktop_rect(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(m.normalized_rect(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(m.screen_dimensions(), (Size2{1024, 768}));
    EXPECT_EQ(m.logical_resolution(), (Size2{1024, 768}));
    EXPECT_TRUE(m.output().attached_to_desktop);
    EXPECT_TRUE(m.is_connected());
    // Xvfb reports no EDID: the fallbacks apply.
    EXPECT_TRUE(m.edid().empty());
    // Without an EDID the name is made from the index, and the description below repeats it.
    EXPECT_EQ(m.product_name(), "Monitor 0");
    EXPECT_EQ(m.vendor_info(), VendorInfo{});
    EXPECT_EQ(m.description(), "0. Monitor 0 [1024x768] (X screen " + server_->display() + ".0)");
}

TEST_F(XvfbTest, SourceSizeWithoutAModeCreatesTheModeSetsItAndIsAnnounced) {
    DisplayConfigurator configurator(backend_);
    // The watcher closes the loop: the server's notification reaches it on its own connection and
    // it tells the configurator. It has to be listening before apply, or the change could pass
    // unseen.
    ScreenChangeWatcher watcher(server_->display(), [&] { configurator.notify_display_changed(); });
    ASSERT_TRUE(watcher.ok());

    auto monitors = enum_monitors(backend_);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 1u);
    const bool had_mode = std::ranges::any_of(monitors->front().output().modes, [](auto& m) {
        return m.width == 1000 && m.height == 700;
    });
    // If the output already offered 1000x700, the rest would pass without a mode being created.
    ASSERT_FALSE(had_mode);

    auto config = configurator.query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(config.has_value()) << debug(config.error());
    auto info = monitor_configuration(*config, monitors->front());
    ASSERT_TRUE(info.has_value());
    // The new size is first set in the monitor's own info, then stored back into the
    // configuration, which is what apply receives. Without the store step apply would be given the
    // old size.
    set_source_size(*info, 1000, 700);
    store_source_mode(*config, *info);
    const auto applied = configurator.apply(*config, kApplyNoOptimization | kApplyWaitForChange);
    ASSERT_TRUE(applied.has_value()) << to_string(applied.error());
    EXPECT_TRUE(configurator.last_change_announced());

    // Read again to see the new state. The reference below points into this list and stays valid
    // until the variable is assigned another one.
    monitors = enum_monitors(backend_);
    ASSERT_TRUE(monitors.has_value());
    const HostMonitor& m = monitors->front();
    EXPECT_EQ(m.desktop_rect(), (Rect{0, 0, 1000, 700}));
    EXPECT_EQ(m.current_mode().width, 1000u);
    EXPECT_EQ(m.current_mode().height, 700u);
    EXPECT_EQ(m.current_mode().refresh, 60u);
    EXPECT_TRUE(std::ranges::any_of(
        m.output().modes, [](auto& mode) { return mode.width == 1000 && mode.height == 700; }));

    // And back, through a mode the output now has.
    config = configurator.query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(config.has_value());
    info = monitor_configuration(*config, m);
    ASSERT_TRUE(info.has_value());
    set_source_size(*info, 1024, 768);
    store_source_mode(*config, *info);
    // Besides testing an existing mode, this returns the shared screen to the 1024x768 the other
    // test of the suite expects, so their order does not matter for the desktop size.
    ASSERT_TRUE(configurator.apply(*config, kApplyWaitForChange).has_value());
    EXPECT_TRUE(configurator.last_change_announced());
}

// ---- Xorg with the dummy driver ----------------------------------------------------------------

class DummyXorgTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = XServer::start_xorg_dummy(ORVIK_MONITOR_XORG);
        if (!started) {
            skip_reason_ = started.error();
            return;
        }
        server_.emplace(std::move(*started));
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "dummy Xorg tests skipped: " << skip_reason_;
        auto made = make_xrandr_backend(server_->display());
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        backend_ = *made;
        // Every test starts from DUMMY0 alone at 1024x768; the driver keeps DUMMY1.. off.
        const Placement start[] = {{"DUMMY0", true, 0, 0, 1024, 768},
                                   {"DUMMY1", false, 0, 0, 0, 0},
                                   {"DUMMY2", false, 0, 0, 0, 0}};
        // The suite shares one server, so the layout of the previous test has to be undone here.
        // EDIDs are not reset by this, which is why the test that injects them also clears them.
        ASSERT_TRUE(backend_->apply_layout(start, 0).has_value());
    }

    static inline std::optional<XServer> server_;
    static inline std::string skip_reason_;
    std::shared_ptr<DisplayBackend> backend_;
};

// The dummy driver of this Xorg (0.4.0) makes 16 outputs, DUMMY0..DUMMY15, each with its own
// CRTC, but reports only DUMMY0 connected; neither Monitor sections nor an EDID connect the
// others. They can still be driven, and a driven output is part of the desktop, so the tests
// switch DUMMY1 and DUMMY2 on to get several monitors.

TEST_F(DummyXorgTest, InjectedEdidsIdentifyTheMonitors) {
    ASSERT_TRUE(inject_edid(server_->display(), "DUMMY0", screen_edid(edid::kScreenA)));
    ASSERT_TRUE(inject_edid(server_->display(), "DUMMY1", screen_edid(edid::kScreenB)));
    // DUMMY0 is not named and keeps the place SetUp gave it. DUMMY1 starts at its right edge, so
    // its rectangle runs from 1024 to 1024 + 1280 = 2304.
    const Placement two[] = {{"DUMMY1", true, 1024, 0, 1280, 960}};
    ASSERT_TRUE(backend_->apply_layout(two, 0).has_value());

    const auto monitors = enum_monitors(backend_);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 2u);
    const HostMonitor& a = (*monitors)[0];
    const HostMonitor& b = (*monitors)[1];
    EXPECT_EQ(a.device_name(), "DUMMY0");
    EXPECT_EQ(b.device_name(), "DUMMY1");
    EXPECT_EQ(a.vendor_info(), (VendorInfo{"ZKR", 500, 10000, 0, 2020}));
    EXPECT_EQ(b.vendor_info(), (VendorInfo{"ZKR", 1300, 20000, 0, 2020}));
    EXPECT_EQ(a.product_name(), "Screen A");
    EXPECT_EQ(b.product_name(), "Screen B");
    EXPECT_EQ(b.physical_size(), (Size2{400, 300}));
    EXPECT_EQ(b.desktop_rect(), (Rect{1024, 0, 2304, 960}));
    EXPECT_EQ(b.current_mode(), (ModeTriple{1280, 960, 60}));
    EXPECT_EQ(b.description(), "1. Screen B [1280x960] (X screen " + server_->display() + ".0)");

    // With its EDID emptied DUMMY0 has no manufacturer to match, so the search by manufacturer
    // must return DUMMY1 alone.
    ASSERT_TRUE(inject_edid(server_->display(), "DUMMY0", std::vector<std::uint8_t>{}));
    const auto zkr = monitors_with_manufacturer(backend_, "ZKR");
    ASSERT_TRUE(zkr.has_value());
    ASSERT_EQ(zkr->size(), 1u);
    EXPECT_EQ(zkr->front().device_name(), "DUMMY1");
    // The property belongs to the server, not to this test, so it is cleared for the tests that
    // follow.
    ASSERT_TRUE(inject_edid(server_->display(), "DUMMY1", std::vector<std::uint8_t>{}));
}

TEST_F(DummyXorgTest, CloneIsRecognisedAndExtendLaysOutputsSideBySide) {
    DisplayConfigurator configurator(backend_);
    ScreenChangeWatcher watcher(server_->display(), [&] { configurator.notify_display_changed(); });
    ASSERT_TRUE(watcher.ok());
    // A size no output has: one mode is created and given to both.
    const Placement clone[] = {{"DUMMY1", true, 0, 0, 900, 650}, {"DUMMY2", true, 0, 0, 900, 650}};
    ASSERT_TRUE(backend_->apply_layout(clone, 0).has_value());

    auto config = configurator.query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(config.has_value()) << debug(config.error());
    // DUMMY0 is still on from SetUp, so the clone pair makes three paths, and one pair at the same
    // place is enough for a clone.
    EXPECT_EQ(config->paths.size(), 3u);
    EXPECT_TRUE(is_clone(*config));
    EXPECT_EQ(config->topology, Topology::Clone);
    auto active = configurator.query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(active.has_value());
    // The same screens read as active paths are not reported as a clone; the answer depends on
    // which query filled the configuration.
    EXPECT_FALSE(is_clone(*active));

    // The call's success is judged by its effects: the announcement, and the layout read back
    // below.
    configurator.apply_extend(kApplyNoOptimization | kApplyAllowChanges | kApplyWaitForChange);
    EXPECT_TRUE(configurator.last_change_announced());

    config = configurator.query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(is_clone(*config));
    EXPECT_EQ(config->topology, Topology::Extend);
    const auto monitors = enum_monitors(backend_);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 3u);
    // Each output keeps its size and starts where the one before it ends: DUMMY1 at 1024, DUMMY2
    // at 1024 + 900 = 1924, and the desktop ends at 1924 + 900 = 2824.
    EXPECT_EQ((*monitors)[0].desktop_rect(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ((*monitors)[1].desktop_rect(), (Rect{1024, 0, 1924, 650}));
    EXPECT_EQ((*monitors)[2].desktop_rect(), (Rect{1924, 0, 2824, 650}));
}

TEST_F(DummyXorgTest, MonitorsPathTakesANewSourceSizeAndTheChangeIsAnnounced) {
    DisplayConfigurator configurator(backend_);
    ScreenChangeWatcher watcher(server_->display(), [&] { configurator.notify_display_changed(); });
    ASSERT_TRUE(watcher.ok());
    const Placement two[] = {{"DUMMY1", true, 1024, 0, 1024, 768}};
    ASSERT_TRUE(backend_->apply_layout(two, 0).has_value());
    auto monitors = enum_monitors(backend_);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 2u);

    auto config = configurator.query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(config.has_value());
    auto info = monitor_configuration(*config, (*monitors)[1]);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "DUMMY1");
    // The path's target id and the enumerated output's handle are the same value, which ties a
    // configuration path to its monitor.
    EXPECT_EQ(info->path.target_id, (*monitors)[1].output().handle);
    EXPECT_EQ(info->source_mode.position_x, 1024);
    EXPECT_EQ(info->target_size(), (Size2{1024, 768}));
    // DUMMY1 is the rightmost screen, so it can grow to 1024 + 1280 = 2304 without reaching into
    // DUMMY0, whose rectangle must stay unchanged.
    set_source_size(*info, 1280, 960);
    store_source_mode(*config, *info);
    const auto applied = configurator.apply(
        *config, kApplyNoOptimization | kApplyAllowChanges | kApplyWaitForChange);
    ASSERT_TRUE(applied.has_value()) << to_string(applied.error());
    EXPECT_TRUE(configurator.last_change_announced());

    monitors = enum_monitors(backend_);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 2u);
    EXPECT_EQ((*monitors)[0].desktop_rect(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ((*monitors)[1].desktop_rect(), (Rect{1024, 0, 2304, 960}));
    EXPECT_EQ((*monitors)[1].screen_dimensions(), (Size2{1280, 960}));
}

}  // namespace
}  // namespace orvik_monitor
