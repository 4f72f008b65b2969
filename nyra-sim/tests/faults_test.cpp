// Faults of the emulated units, each set from a scenario and driven through the station's own
// host-side calls on the virtual clock: the call ends the way the fault makes it end, in bounded
// virtual time, and the unit is left as described (still on the bus unless the fault says not).

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include <fmt/format.h>
#include <nyra/device/ddc/nyravcp.hpp>
#include <nyra/device/device.hpp>
#include <nyra/device/manager.hpp>
#include <nyra/device/usbc/usbc.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>

#include "nyra_sim/bench.hpp"
#include "nyra_sim/usbc_reports.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::ActiveImage;
using nyra::device::DeviceAccessError;
using nyra::device::DisplayMode;
using nyra::sim::Bench;
using Kind = DeviceAccessError::Kind;
using Bytes = std::vector<std::uint8_t>;
namespace vcp = nyra::device::ddc::nyravcp;
namespace usbc = nyra::device::usbc;

/// A bench of one HDMI unit (slot 0: 0a 0b, slot 2: c0 ff ee) with the given faults.
std::string ddc_scenario(std::string_view faults) {
    // The doubled braces are fmt's escape for literal ones, so the single {} is where the faults
    // text lands. That text is pasted in as it stands and has to be a complete JSON object, "{}"
    // included. The null makes slot 1 an empty slot between two filled ones.
    return fmt::format(R"({{"ddc": [{{"monitor": "HDMI-1", "serial": 4242, "reset_ms": 2000,
                            "display_ms": 500, "slots": ["0a0b", null, "c0ffee"],
                            "faults": {}}}]}})",
                       faults);
}

// One emulated unit with the clock it runs on. The clock is declared first because members are
// destroyed in reverse order: the unit and the bench, which were built on the clock, are gone
// before it is.
struct DdcRig {
    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<nyra::sim::DdcUnit> unit;

    // gtest's ASSERT macros cannot be used in a constructor, since they return a value expression
    // of type void. A rejected scenario is therefore recorded with ADD_FAILURE and leaves the
    // bench empty and the unit null, so a test has to assert rig.bench before it touches either.
    explicit DdcRig(std::string_view faults) {
        auto made = Bench::from_scenario(ddc_scenario(faults), clock);
        if (!made) {
            ADD_FAILURE() << to_string(made.error());
            return;
        }
        bench.emplace(std::move(*made));
        unit = bench->ddc_units().at(0);
    }
    // Dereferences the unit, so it may be called only on a rig whose scenario was accepted.
    orvik_monitor::DdcChannel& channel() { return *unit; }
};

/// What a host call gave: "ok" or the name of the error's variant.
template <class T>
std::string outcome(const std::expected<T, DeviceAccessError>& r) {
    // Reduces a result to a word that a table can hold. The debug text is cut at the first
    // parenthesis, space or brace, so a text of the form Name(...) or Name { ... } gives Name. If
    // none of these occurs, find_first_of returns npos and substr keeps the whole text.
    if (r) return "ok";
    const auto text = debug(r.error());
    return text.substr(0, text.find_first_of("( {"));
}

// Runs a table of faults, each on a rig of its own, so that nothing a row leaves behind reaches
// the next. A row makes its host call and compares the outcome, then passes the checks shared by
// all rows, and last runs its own follow-up if it has one.
TEST(DdcFaults, EachEndsTheHostCallAsDescribedAndTheUnitStays) {
    struct Case {
        const char* name;
        std::string_view faults;
        // Runs the faulty host call and returns its outcome. A row may also check the returned
        // bytes in here, because an outcome of "ok" says nothing about the content.
        std::function<std::string(DdcRig&)> call;
        std::string expected;
        // Gets the same rig as the call, after the shared checks, so it sees the unit with its
        // one-time faults already spent. Rows that leave it out get an empty function, which the
        // loop skips.
        std::function<void(DdcRig&)> then = nullptr;  // what the unit is left as
    };
    const auto slot0 = [](DdcRig& r) {
        return outcome(vcp::factory_slot(r.channel(), r.clock, 0));
    };
    // JSON has no hexadecimal numbers, so the codes stand in decimal here and in hexadecimal in
    // the direct calls: 230 is 0xE6 and 236 is 0xEC, the codes the two erase rows write. A code
    // that does not match the call would leave the fault pending, and the check for an empty
    // fail_once would then fail.
    const Case cases[] = {
        {"a lost length read of a slot: no data, a communication error",
         R"({"fail_once": [{"op": "read", "code": 232, "packet": "length"}]})", slot0,
         "CommunicationError"},
        {"a lost data read of the information block: the next read is whole",
         R"({"fail_once": [{"op": "read", "code": 225, "packet": "data"}]})",
         [](DdcRig& r) { return outcome(vcp::fetch_device_info(r.channel(), r.clock)); },
         "PacketError",
         [](DdcRig& r) {
             // The second read on the same rig. The fault was used up by the first, so this one
             // has to give the real version. An ASSERT in a lambda leaves just the lambda, and the
             // table goes on with the next row.
             auto info = vcp::fetch_device_info(r.channel(), r.clock);
             ASSERT_TRUE(info) << debug(info.error());
             EXPECT_EQ(info->fw_version[0], (nyra::device::FirmwareVersion{1, 4, 0, 12, 0x5e11}));
         }},
        {"a lost checksum read of an even block is tolerated",
         R"({"fail_once": [{"op": "read", "code": 232, "packet": "final"}]})",
         [](DdcRig& r) {
             // The bytes are compared here as well, so that a tolerated loss cannot pass with
             // damaged or missing content.
             auto slot = vcp::factory_slot(r.channel(), r.clock, 2);
             EXPECT_EQ(slot, (Bytes{0xC0, 0xFF, 0xEE}));
             return outcome(slot);
         },
         "ok"},
        {"a failed slot selection", R"({"fail_once": [{"op": "write", "code": 233}]})", slot0,
         "CommunicationError"},
        {"a failed slot save leaves the slot as it was",
         R"({"fail_once": [{"op": "write", "code": 234}]})",
         [](DdcRig& r) {
             return outcome(vcp::set_factory_slot(r.channel(), r.clock, 0, Bytes{0x77}));
         },
         "CommunicationError",
         [](DdcRig& r) {
             // Looks into the unit itself and not through a host read, so the check does not
             // depend on the protocol that has just failed.
             EXPECT_EQ(r.unit->slot(0), (Bytes{0x0A, 0x0B}));
         }},
        {"a failed image erase", R"({"fail_once": [{"op": "write", "code": 230}]})",
         [](DdcRig& r) { return outcome(vcp::write_single(r.channel(), 0xE6, 1)); },
         "CommunicationError"},
        {"a failed page erase", R"({"fail_once": [{"op": "write", "code": 236}]})",
         [](DdcRig& r) { return outcome(vcp::write_single(r.channel(), 0xEC, 600)); },
         "CommunicationError"},
        {"a failed display-mode write: the unit does not leave",
         R"({"fail_once": [{"op": "write", "code": 226}]})",
         [](DdcRig& r) { return outcome(vcp::set_display(r.channel(), DisplayMode::Enable)); },
         "CommunicationError"},
        {"a failed probe", R"({"fail_once": [{"op": "read", "code": 224}]})",
         [](DdcRig& r) { return outcome(vcp::probe(r.channel())); }, "ProbeError"},
        {"a wrong probe value is only warned about", R"({"probe_answer": 4660})",
         [](DdcRig& r) { return outcome(vcp::probe(r.channel())); }, "ok"},
        {"a length word of 512: refused after one read, the next read is whole",
         R"({"length_word": 512})",
         [](DdcRig& r) {
             auto first = vcp::fetch_device_info(r.channel(), r.clock);
             // One exchange shows that the host stopped at the length word and asked for no data.
             // This has to be checked before the second read, which adds exchanges of its own.
             EXPECT_EQ(r.unit->exchanges().size(), 1u);
             EXPECT_TRUE(vcp::fetch_device_info(r.channel(), r.clock));
             // The row's expected outcome is that of the first read; the second one has been
             // checked above.
             return outcome(first);
         },
         "PacketError"},
        {"an information block of 55 bytes", R"({"identity_size": 55})",
         [](DdcRig& r) { return outcome(vcp::fetch_device_info(r.channel(), r.clock)); },
         "DataInvalid"},
        {"an information block of 57 bytes", R"({"identity_size": 57})",
         [](DdcRig& r) { return outcome(vcp::fetch_device_info(r.channel(), r.clock)); },
         "DataInvalid"},
        {"a slot read cut short", R"({"slot_read_size": [2, 2]})",
         [](DdcRig& r) {
             auto slot = vcp::factory_slot(r.channel(), r.clock, 2);
             // The host call reports success for two of the three bytes: a cut read is not an
             // error at this level, so a caller has to compare the content to notice it.
             EXPECT_EQ(slot, (Bytes{0xC0, 0xFF}));
             return outcome(slot);
         },
         "ok",
         [](DdcRig& r) {
             EXPECT_EQ(r.unit->slot(2), (Bytes{0xC0, 0xFF, 0xEE}));
             // Only that slot.
             EXPECT_EQ(vcp::factory_slot(r.channel(), r.clock, 0), (Bytes{0x0A, 0x0B}));
         }},
        {"a slot read longer than the slot, past the 61 bytes a write can hold",
         R"({"slot_read_size": [2, 62]})",
         [](DdcRig& r) {
             auto slot = vcp::factory_slot(r.channel(), r.clock, 2);
             // Parentheses matter here: Bytes(62, 0) is 62 zero bytes, while Bytes{62, 0} would be
             // two bytes. The three bytes of the slot are then set, which leaves 59 zeros as the
             // padding expected after them.
             Bytes expected(62, 0);
             expected[0] = 0xC0;
             expected[1] = 0xFF;
             expected[2] = 0xEE;
             EXPECT_EQ(slot, expected);
             return outcome(slot);
         },
         "ok"},
        {"a slot that reads back other bytes than it holds", R"({"corrupt_slot": 0})",
         [](DdcRig& r) {
             auto slot = vcp::factory_slot(r.channel(), r.clock, 0);
             // Each byte comes back inverted: 0x0A ^ 0xFF is 0xF5 and 0x0B ^ 0xFF is 0xF4. The
             // follow-up shows that the stored bytes are unchanged.
             EXPECT_EQ(slot, (Bytes{0xF5, 0xF4}));
             return outcome(slot);
         },
         "ok",
         [](DdcRig& r) {
             EXPECT_EQ(r.unit->slot(0), (Bytes{0x0A, 0x0B}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvik_logger::ScopedCapture logs;
        DdcRig rig(c.faults);
        // A fatal failure in the test body itself ends the whole test, so the rows after a
        // rejected scenario are not run.
        ASSERT_TRUE(rig.bench);
        const auto start = rig.clock.now();
        EXPECT_EQ(c.call(rig), c.expected);
        // Measures virtual time, that is the waits made on the rig's clock, not how long the test
        // really takes.
        EXPECT_LT(rig.clock.now() - start, 5s);
        // The fault fired once and the unit never left.
        EXPECT_TRUE(rig.unit->present());
        EXPECT_TRUE(rig.bench->host()->monitor("HDMI-1"));
        // Rows without a fail_once entry pass this trivially; for the others it proves that the
        // scheduled fault was met by the call and did not just sit there unused.
        EXPECT_TRUE(rig.unit->faults().fail_once.empty());
        EXPECT_FALSE(rig.unit->faults().length_word);
        // Comes after the check for spent faults, since a failure still pending on the probe's
        // code would be hit here. The row with the wrong probe value passes too, because that
        // value gives just a warning.
        EXPECT_TRUE(vcp::probe(rig.channel()));
        if (c.then) c.then(rig);
    }
}

TEST(DdcFaults, SeveralScheduledAtOnceFireInTurn) {
    // The length fault and the one on the "final" packet both concern the information block, and
    // the order matters: a read refused at its length word does not get as far as the final
    // packet, so that second fault waits for the next read.
    DdcRig rig(R"({"fail_once": [{"op": "write", "code": 233}, {"op": "write", "code": 233},
                                 {"op": "read", "code": 225, "packet": "final"}],
                   "length_word": 512})");
    ASSERT_TRUE(rig.bench);
    // The bogus length ends the first read; the next loses its checksum read (tolerated).
    EXPECT_EQ(outcome(vcp::fetch_device_info(rig.channel(), rig.clock)), "PacketError");
    EXPECT_EQ(outcome(vcp::fetch_device_info(rig.channel(), rig.clock)), "ok");
    // The last exchange of the successful read is the failed one: code 0xE1, which is the 225 of
    // the scenario. Without this check an "ok" could also mean that the fault had not fired.
    const auto last = rig.unit->exchanges().back();
    EXPECT_EQ(last.code, 0xE1);
    EXPECT_TRUE(last.failed);
    // Two selections fail, the third goes through.
    for (int i = 0; i < 2; ++i) {
        // Each call ends at its failed selection and uses up one of the two entries. A retry
        // inside the call would consume both at once and make the first call succeed.
        EXPECT_EQ(outcome(vcp::factory_slot(rig.channel(), rig.clock, 0)), "CommunicationError");
    }
    EXPECT_EQ(vcp::factory_slot(rig.channel(), rig.clock, 0), (Bytes{0x0A, 0x0B}));
    // Equal to default-constructed faults, so all that was scheduled has been spent and nothing
    // else was left set.
    EXPECT_EQ(rig.unit->faults(), nyra::sim::DdcFaults{});
}

TEST(DdcFaults, MonitorShownInAnotherModeThanItsEdid) {
    DdcRig rig(R"({"monitor_mode": [800, 600]})");
    ASSERT_TRUE(rig.bench);
    auto monitors = orvik_monitor::enum_monitors(rig.bench->host(), rig.clock);
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    const auto outputs = rig.bench->host()->read_outputs();
    ASSERT_TRUE(outputs);
    // at(0) throws on an empty list instead of reading past its end, and the mode is optional, so
    // both are established before the plain accesses below.
    ASSERT_TRUE(outputs->outputs.at(0).current_mode);
    EXPECT_EQ(outputs->outputs[0].current_mode->width, 800u);
    EXPECT_EQ(outputs->outputs[0].current_mode->height, 600u);
    // The EDID still asks for the unit's own screen.
    EXPECT_EQ(rig.unit->edid().value(), outputs->outputs[0].edid);
}

TEST(DdcFaults, NeverBackAfterADisplayChange) {
    DdcRig rig(R"({"never_return_after_display_change": true})");
    ASSERT_TRUE(rig.bench);
    // The write itself succeeds; the fault acts afterwards, when the unit has left the bus and
    // should be due back.
    ASSERT_TRUE(vcp::set_display(rig.channel(), DisplayMode::Reattach));
    // The unit's display_ms is 500, so an hour is 7200 times the normal absence. On the virtual
    // clock it costs no real waiting.
    rig.clock.sleep_for(1h);
    auto monitors = orvik_monitor::monitors_with_manufacturer(rig.bench->host(), "ZKR", rig.clock);
    // A failed enumeration and an empty one are different results: the list has to be obtained
    // first, and then be empty, to show that the unit is gone.
    ASSERT_TRUE(monitors);
    EXPECT_TRUE(monitors->empty());
    EXPECT_EQ(outcome(vcp::probe(rig.channel())), "ProbeError");
}

TEST(DdcFaults, NeverBackAfterAReset) {
    DdcRig rig(R"({"never_return_after_reset": true})");
    ASSERT_TRUE(rig.bench);
    // A display-mode change still brings it back.
    ASSERT_TRUE(vcp::set_display(rig.channel(), DisplayMode::Reattach));
    // Twice the 500 ms of a display change, so the unit is due back. The fault is tied to resets
    // and must not affect this kind of absence.
    rig.clock.sleep_for(1s);
    EXPECT_TRUE(vcp::probe(rig.channel()));
    vcp::sw_reset(rig.channel());
    rig.clock.sleep_for(1h);
    auto monitors = orvik_monitor::monitors_with_manufacturer(rig.bench->host(), "ZKR", rig.clock);
    ASSERT_TRUE(monitors);
    EXPECT_TRUE(monitors->empty());
    EXPECT_EQ(outcome(vcp::probe(rig.channel())), "ProbeError");
}

TEST(DdcFaults, BackInTheBootLoaderAfterAReset) {
    DdcRig rig(R"({"return_in_bootloader": true})");
    ASSERT_TRUE(rig.bench);
    vcp::sw_reset(rig.channel());
    // Exactly the scenario's reset_ms of 2000, so this also relies on the unit being back at that
    // moment and not just after it.
    rig.clock.sleep_for(2s);
    auto info = vcp::fetch_device_info(rig.channel(), rig.clock);
    ASSERT_TRUE(info) << debug(info.error());
    EXPECT_EQ(info->active_image, ActiveImage::Bootloader);
    // Only that one reset.
    vcp::sw_reset(rig.channel());
    rig.clock.sleep_for(2s);
    // The image alone does not tell whether the fault fired again, as the unit stays in the boot
    // loader across a plain reset too. The cleared flag below is what shows that the fault was
    // spent on the first reset.
    EXPECT_EQ(rig.unit->active_image(), ActiveImage::Bootloader);
    EXPECT_FALSE(rig.unit->faults().return_in_bootloader);
}

// Each row breaks one rule, and the error has to point at the exact place: a missing or unknown
// member by its own path, an array of the wrong length by the array's path, and a bad element by
// its index. The limits show in the values: 256 does not fit a code byte, and slot 4 is past the
// last slot, 3.
TEST(DdcFaults, ScenarioFaultMembersAreChecked) {
    struct Case {
        std::string_view faults;
        std::string_view where;
    };
    // The elements name their type because a braced list in a range-for needs one common type to
    // become an initializer_list. That list lives as long as the loop, and the string_views in it
    // point to literals.
    for (const Case& c : {
             Case{R"({"fail_once": [{"op": "peek", "code": 224}]})",
                  "scenario.ddc[0].faults.fail_once[0].op"},
             Case{R"({"fail_once": [{"op": "read"}]})", "scenario.ddc[0].faults.fail_once[0].code"},
             Case{R"({"fail_once": [{"op": "read", "code": 256}]})",
                  "scenario.ddc[0].faults.fail_once[0].code"},
             Case{R"({"fail_once": [{"op": "read", "code": 232, "packet": "middle"}]})",
                  "scenario.ddc[0].faults.fail_once[0].packet"},
             Case{R"({"fail_once": [{"op": "read", "code": 232, "times": 2}]})",
                  "scenario.ddc[0].faults.fail_once[0].times"},
             Case{R"({"identity_size": 512})", "scenario.ddc[0].faults.identity_size"},
             Case{R"({"corrupt_slot": 4})", "scenario.ddc[0].faults.corrupt_slot"},
             Case{R"({"monitor_mode": [800]})", "scenario.ddc[0].faults.monitor_mode"},
             Case{R"({"monitor_mode": [0, 600]})", "scenario.ddc[0].faults.monitor_mode[0]"},
             Case{R"({"slot_read_size": [4, 10]})", "scenario.ddc[0].faults.slot_read_size[0]"},
             Case{R"({"slot_read_size": [2, 253]})", "scenario.ddc[0].faults.slot_read_size[1]"},
             Case{R"({"slot_read_size": [2]})", "scenario.ddc[0].faults.slot_read_size"},
         }) {
        SCOPED_TRACE(c.faults);
        orvik_core::VirtualClock clock;
        auto bench = Bench::from_scenario(ddc_scenario(c.faults), clock);
        // Has to be fatal, because error() on a result that holds a value is undefined behaviour.
        ASSERT_FALSE(bench);
        EXPECT_EQ(bench.error().where, c.where) << to_string(bench.error());
    }
}

// ---- USB-C -------------------------------------------------------------------------------------

struct UsbcRig {
    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<nyra::sim::UsbcUnit> unit;

    // The text in top is pasted behind the usbc array, inside the outer object, so it has to bring
    // its own leading comma, as in , "hid": {...}. Left empty, the scenario has just the one unit.
    // As in DdcRig, a rejected scenario leaves the bench empty and the unit null.
    explicit UsbcRig(std::string_view faults, std::string_view top = "") {
        auto made = Bench::from_scenario(
            fmt::format(R"({{"usbc": [{{"slots": ["0a0b"], "reset_ms": 2000, "display_ms": 500,
                                        "faults": {}}}]{}}})",
                        faults, top),
            clock);
        if (!made) {
            ADD_FAILURE() << to_string(made.error());
            return;
        }
        bench.emplace(std::move(*made));
        unit = bench->usbc_units().at(0);
    }
    // Gives a new handle on each call, or null if the open failed, so callers check it before use.
    // Tests call it again after a reset or display change instead of going on with the old handle.
    std::unique_ptr<nyra::hid::HidDevice> open() {
        auto device = bench->hid()->open_path("/dev/hidraw-sim0");
        return device ? std::move(*device) : nullptr;
    }
    // A failed enumeration also counts as 0, so a zero from here does not tell an absent unit from
    // a list that could not be read.
    std::size_t listed() {
        auto list = bench->hid()->enumerate(nyra::sim::kDefaultVendorId);
        return list ? list->size() : 0;
    }
};

TEST(UsbcFaults, ListAndOpenFailWhileTheUnitIsThere) {
    UsbcRig rig("{\"open_failures\": 2}", R"(, "hid": {"enumeration_failures": 1})");
    ASSERT_TRUE(rig.bench);
    // Called directly and not through listed(), which would hide the failure behind a 0. The
    // failure is spent here, so the listing below finds the unit, even though its next two opens
    // are still going to fail.
    auto list = rig.bench->hid()->enumerate(nyra::sim::kDefaultVendorId);
    ASSERT_FALSE(list);
    EXPECT_EQ(rig.listed(), 1u);
    EXPECT_FALSE(rig.open());
    EXPECT_FALSE(rig.open());
    auto device = rig.open();
    ASSERT_TRUE(device);
    EXPECT_TRUE(usbc::read_device_info(*device));
}

TEST(UsbcFaults, ShortRepliesAndPartialSends) {
    // 51 and 52 sit on either side of the limit: the identifier needs the first 52 bytes, so 51 is
    // one too few and 52 is just enough.
    for (const auto& [short_identity, opens] :
         {std::pair{5u, false}, std::pair{51u, false}, std::pair{52u, true}}) {
        // An identity that stops before the end of the unit's identifier (byte 52) is refused,
        // and the unit cannot be opened: nobody gets to see versions 0.0.0 (0) in its place.
        SCOPED_TRACE(short_identity);
        UsbcRig rig(fmt::format(R"({{"short_identity": {}}})", short_identity));
        auto device = rig.open();
        ASSERT_TRUE(device);
        Bytes buffer(64, 0);
        // In a HID feature request the first byte of the buffer carries the report ID. The buffer
        // has room for 64 bytes, so the count returned shows the length of the reply, not that of
        // the buffer.
        buffer[0] = 0xE0;
        EXPECT_EQ(device->get_feature_report(buffer).value(), short_identity);
        EXPECT_EQ(outcome(usbc::read_device_info(*device)), opens ? "ok" : "UsbcError");

        nyra::device::DeviceHost host;
        host.hid = rig.bench->hid();
        host.clock = &rig.clock;
        host.usb_vendor_id = nyra::sim::kDefaultVendorId;
        const auto candidates = nyra::device::usbc_candidates(host);
        ASSERT_TRUE(candidates);
        ASSERT_EQ(candidates->size(), 1u);
        // Has to exist before the open, because the reason with the byte count is checked in the
        // log; the returned error carries just its kind.
        orvik_logger::ScopedCapture logs;
        auto opened = nyra::device::open(host, candidates->front());
        if (opens) {
            ASSERT_TRUE(opened) << debug(opened.error().error);
            const auto& info = opened->device_info();
            EXPECT_EQ(info.fw_version[0], (nyra::device::FirmwareVersion{1, 4, 0, 12, 0}));
            EXPECT_EQ(info.nyra_id, nyra::device::u128{0x00C0FFEE12345678});
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().error,
                      DeviceAccessError::from(nyra::device::UsbcError{
                          nyra::device::UsbcError::Kind::FailedToReadDeviceInfo, {}}));
            // The error hands the candidate back, so a caller that tries several knows which one
            // failed.
            EXPECT_EQ(opened.error().candidate.transport, candidates->front().transport);
            EXPECT_TRUE(logs.contains_text(fmt::format(
                "Device info reply too short: {} bytes, at least 52 expected", short_identity)));
        }
    }
    {
        // A slot reply that stops before the slot's block carries no content.
        UsbcRig rig("{\"short_slot_read\": 4}");
        auto device = rig.open();
        ASSERT_TRUE(device);
        EXPECT_EQ(outcome(usbc::factory_slot(*device, 0)), "DataInvalid");
    }
    {
        // A slot write that goes out partly fails and changes nothing; the next one works.
        UsbcRig rig("{\"partial_send\": 20}");
        auto device = rig.open();
        ASSERT_TRUE(device);
        EXPECT_EQ(outcome(usbc::set_factory_slot(*device, 0, Bytes{0x77})), "UsbcError");
        EXPECT_EQ(rig.unit->slot(0), (Bytes{0x0A, 0x0B}));
        // The record holds the 20 bytes that went out, which shows that the send was really cut
        // and not refused beforehand.
        EXPECT_EQ(rig.unit->exchanges().back().bytes.size(), 20u);
        EXPECT_EQ(outcome(usbc::set_factory_slot(*device, 0, Bytes{0x77})), "ok");
        // The write replaces the whole content: one byte is left, not 0x77 followed by the old
        // 0x0B.
        EXPECT_EQ(rig.unit->slot(0), (Bytes{0x77}));
    }
    {
        UsbcRig rig("{\"corrupt_slot\": 0}");
        auto device = rig.open();
        ASSERT_TRUE(device);
        EXPECT_EQ(usbc::factory_slot(*device, 0), (Bytes{0xF5, 0xF4}));
    }
    {
        // Reads of a slot cut short, or followed by zeros; the slot itself keeps its bytes, and
        // an empty slot stays empty.
        struct Case {
            std::string_view faults;
            std::uint8_t slot;
            std::optional<Bytes> read;  // none: read as an empty slot is
        };
        // The fault names a slot and a size. The first two rows read the named slot, cut to 1 byte
        // and padded to 4; the third reads slot 0 while the fault is on slot 1 and gets it whole;
        // the last reads slot 1, which is empty and must not turn into four zeros.
        for (const Case& c : {Case{R"({"slot_read_size": [0, 1]})", 0, Bytes{0x0A}},
                              Case{R"({"slot_read_size": [0, 4]})", 0, Bytes{0x0A, 0x0B, 0, 0}},
                              Case{R"({"slot_read_size": [1, 4]})", 0, Bytes{0x0A, 0x0B}},
                              Case{R"({"slot_read_size": [1, 4]})", 1, std::nullopt}}) {
            SCOPED_TRACE(c.faults);
            UsbcRig rig(c.faults);
            auto device = rig.open();
            ASSERT_TRUE(device);
            const auto read = usbc::factory_slot(*device, c.slot);
            if (c.read) {
                EXPECT_EQ(read, *c.read);
            } else {
                // Slot 2 is empty in this scenario and not touched by the fault, so it serves as
                // the reference for how an empty slot reads, without fixing that outcome here.
                EXPECT_EQ(outcome(read), outcome(usbc::factory_slot(*device, 2)));
            }
            EXPECT_EQ(rig.unit->slot(0), (Bytes{0x0A, 0x0B}));
        }
    }
}

TEST(UsbcFaults, ResetsAndDisplayChangesThatGoWrong) {
    // Differs from the 1.4.0 (12) the unit starts with, so an update that did take would show in
    // the version.
    const nyra::device::FirmwareVersion written{2, 0, 0, 7, 0};
    // Makes the second image look updated by writing just its metadata row. The ASSERT inside
    // leaves the lambda alone, so a failed write is reported but the calling block goes on.
    const auto write_image2_meta = [&](nyra::hid::HidDevice& device) {
        const auto row = nyra::sim::usbc::meta_row(written);
        ASSERT_TRUE(usbc::write_flash_row(device, 1022, row));
    };
    {
        // The update does not take: same image, same version after the reset.
        UsbcRig rig("{\"update_not_taken\": true}");
        auto device = rig.open();
        ASSERT_TRUE(device);
        // Taken before anything is written, as the reference for the comparison after the reset.
        const auto before = usbc::read_device_info(*device).value();
        write_image2_meta(*device);
        ASSERT_TRUE(usbc::send_reset(*device));
        rig.clock.sleep_for(2s);
        auto after = usbc::read_device_info(*rig.open());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->active_image, before.active_image);
        EXPECT_EQ(after->fw_version, before.fw_version);
    }
    {
        // Back in the boot loader, whatever was written.
        UsbcRig rig("{\"return_in_bootloader\": true}");
        auto device = rig.open();
        ASSERT_TRUE(device);
        write_image2_meta(*device);
        ASSERT_TRUE(usbc::send_reset(*device));
        rig.clock.sleep_for(2s);
        auto after = usbc::read_device_info(*rig.open());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->active_image, ActiveImage::Bootloader);
    }
    {
        // Never back after a display change; the monitor it enabled stays on the host.
        UsbcRig rig("{\"never_return_after_display_change\": true}");
        auto device = rig.open();
        ASSERT_TRUE(device);
        ASSERT_TRUE(usbc::send_display_mode(*device, DisplayMode::Enable));
        rig.clock.sleep_for(1h);
        EXPECT_EQ(rig.listed(), 0u);
        EXPECT_FALSE(rig.open());
        // The monitor is looked up on the host, apart from the unit's HID side, which is why it
        // can still be there when the unit can no longer be listed or opened.
        EXPECT_TRUE(rig.bench->host()->monitor("USB-C-1"));
    }
    {
        // The host drives the enabled monitor at another mode than its EDID asks.
        UsbcRig rig("{\"monitor_mode\": [640, 480]}");
        auto device = rig.open();
        ASSERT_TRUE(device);
        ASSERT_TRUE(usbc::send_display_mode(*device, DisplayMode::Enable));
        // The clock is not moved between the command and this lookup: the monitor is expected on
        // the host as soon as the mode has been sent.
        auto shown = rig.bench->host()->monitor("USB-C-1");
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->width, 640u);
        EXPECT_EQ(shown->height, 480u);
        EXPECT_EQ(shown->edid, rig.unit->edid());
    }
}

TEST(UsbcFaults, ADisplayOutputThatNeverShowsAMonitor) {
    UsbcRig rig("{\"no_monitor\": true}");
    auto device = rig.open();
    ASSERT_TRUE(device);
    ASSERT_TRUE(usbc::send_display_mode(*device, DisplayMode::Enable));
    rig.clock.sleep_for(1h);
    // The unit took the command, so the missing monitor comes from the fault and not from a
    // display output that was never switched on.
    EXPECT_TRUE(rig.unit->display_enabled());
    EXPECT_FALSE(rig.bench->host()->monitor("USB-C-1"));
    // The unit itself is back and answers.
    auto again = rig.open();
    ASSERT_TRUE(again);
    EXPECT_TRUE(usbc::read_device_info(*again));
}

// The virtual host's faults: its display configuration cannot be read, or every apply fails;
// the monitors are still listed.
TEST(HostFaults, AnUnreadableConfigurationAndFailingApplies) {
    // The unit gets no faults of its own; the host section goes in through the second argument.
    UsbcRig rig("{}", R"(, "host": {"monitors": [{"name": "SIM-1", "size": [1920, 1080]}],
                                    "faults": {"layout_unreadable": "the compositor is away",
                                               "apply_error": 1610}})");
    ASSERT_TRUE(rig.bench);
    const auto host = rig.bench->host();
    EXPECT_EQ(host->read_layout(), std::unexpected(std::string("the compositor is away")));
    // The outputs can still be read while the layout cannot: the two queries fail independently.
    ASSERT_TRUE(host->read_outputs());
    EXPECT_EQ(host->read_outputs()->outputs.size(), 1u);
    const orvik_monitor::Placement placement{"SIM-1", true, 0, 0, 1920, 1080};
    // Applied twice to show that this fault persists, unlike the fail_once entries, which are
    // spent by one call.
    for (int i = 0; i < 2; ++i) {
        // The span views the single placement in place, so no container is needed; the placement
        // has to outlive the call.
        const auto applied = host->apply_layout(std::span(&placement, 1), 0);
        ASSERT_FALSE(applied);
        EXPECT_EQ(debug(applied.error()), "BadConfiguration");
    }
    // Both faults can be lifted on a running bench. The same placement is then accepted, which
    // shows that the failures above came from the fault and not from the placement.
    host->fail_applies(std::nullopt);
    host->fail_layout_reads("");
    EXPECT_TRUE(host->apply_layout(std::span(&placement, 1), 0));
    EXPECT_TRUE(host->read_layout());

    orvik_core::VirtualClock clock;
    for (const auto& [faults, where] :
         {std::pair{R"({"apply_error": "bad"})", "scenario.host.faults.apply_error"},
          std::pair{R"({"layout_unreadable": 1})", "scenario.host.faults.layout_unreadable"},
          std::pair{R"({"slow": true})", "scenario.host.faults.slow"}}) {
        SCOPED_TRACE(faults);
        auto bench =
            Bench::from_scenario(fmt::format(R"({{"host": {{"faults": {}}}}})", faults), clock);
        ASSERT_FALSE(bench);
        EXPECT_EQ(bench.error().where, where) << to_string(bench.error());
    }
}

// The counterpart of the DDC check, with this transport's own limits: a slot read size of 62 is
// refused here, while the DDC scenario accepts it. The last row has an unknown member outside the
// unit, so its path starts at the hid section.
TEST(UsbcFaults, ScenarioFaultMembersAreChecked) {
    struct Case {
        std::string_view faults;
        std::string_view top;
        std::string_view where;
    };
    for (const Case& c : {
             Case{R"({"short_identity": 65})", "", "scenario.usbc[0].faults.short_identity"},
             Case{R"({"partial_send": 132})", "", "scenario.usbc[0].faults.partial_send"},
             Case{R"({"open_failures": -1})", "", "scenario.usbc[0].faults.open_failures"},
             Case{R"({"slot_read_size": [2, 62]})", "",
                  "scenario.usbc[0].faults.slot_read_size[1]"},
             Case{R"({"no_monitor": 1})", "", "scenario.usbc[0].faults.no_monitor"},
             Case{"{}", R"(, "hid": {"failures": 1})", "scenario.hid.failures"},
         }) {
        SCOPED_TRACE(c.faults);
        orvik_core::VirtualClock clock;
        auto bench = Bench::from_scenario(
            fmt::format(R"({{"usbc": [{{"faults": {}}}]{}}})", c.faults, c.top), clock);
        ASSERT_FALSE(bench);
        EXPECT_EQ(bench.error().where, c.where) << to_string(bench.error());
    }
}

}  // namespace
