// The scenario reader: what it refuses (with the path of the member at fault) and how the host's
// part becomes the virtual host's monitors.

#include <gtest/gtest.h>

#include <edid/parse.hpp>

#include "nyra_sim/bench.hpp"
#include "nyra_sim/scenario.hpp"

namespace {

using nyra::sim::Bench;
using nyra::sim::read_scenario;
using nyra::sim::ScenarioErrorKind;
using Kind = ScenarioErrorKind;

// Each case pins both the error kind and the complete error text, so rewording a message or
// changing how paths are built in the reader breaks cases here. A path starts at "scenario", adds
// ".member" for each object member and "[n]" for a list item counted from zero: a misspelt key in
// the second monitor is reported as scenario.host.monitors[1].nmae.
TEST(ScenarioReader, MalformedScenariosAreRefusedNamingTheMember) {
    // The views own nothing. They stay valid because the cases below are string literals; a view
    // of a temporary std::string would dangle before the loop runs.
    struct Case {
        std::string_view json;
        Kind kind;
        std::string_view text;
    };
    // Some refusals depend on defaults. A USB-C unit without a path takes /dev/hidraw-sim0, so a
    // second unit naming that path clashes, and a DDC unit without a monitor takes HDMI-1, which
    // clashes with a host monitor of that name. The kinds also split numbers: -1 for reset_ms is a
    // whole number outside its limits and so OutOfRange, while 59.94 for refresh is no whole
    // number at all and so WrongType. USB-C firmware must list two versions, hence the empty
    // second entry in the case about major 16.
    const Case cases[] = {
        // Typos anywhere, the host's part included.
        {R"({"units": []})", Kind::UnknownMember, "scenario.units: unknown member"},
        {R"({"host": {"dpi_awarenes": "system"}})", Kind::UnknownMember,
         "scenario.host.dpi_awarenes: unknown member"},
        {R"({"host": {"monitors": [{"name": "A"}, {"name": "B", "nmae": "C"}]}})",
         Kind::UnknownMember, "scenario.host.monitors[1].nmae: unknown member"},
        {R"({"host": {"monitors": [{"name": "A", "edid": {"widht": 800}}]}})", Kind::UnknownMember,
         "scenario.host.monitors[0].edid.widht: unknown member"},
        {R"({"host": {"monitors": [{"name": "A", "dpi": {"effective": [96, 96], "rwa": [1, 1]}}]}})",
         Kind::UnknownMember, "scenario.host.monitors[0].dpi.rwa: unknown member"},
        {R"({"usbc": [{"serial_numbr": "S1"}]})", Kind::UnknownMember,
         "scenario.usbc[0].serial_numbr: unknown member"},
        {R"({"ddc": [{"kind": "hdmi", "colour": "red"}]})", Kind::UnknownMember,
         "scenario.ddc[0].colour: unknown member"},
        {R"({"ddc": [{"firmware": [{"major": 1}, {"majr": 2}]}]})", Kind::UnknownMember,
         "scenario.ddc[0].firmware[1].majr: unknown member"},
        {R"({"services": {"refused_receipt": []}})", Kind::UnknownMember,
         "scenario.services.refused_receipt: unknown member"},
        {R"({"services": {"refused_receipts": ["a", 2]}})", Kind::WrongType,
         "scenario.services.refused_receipts[1]: wrong type (expected a text)"},
        {R"({"services": []})", Kind::WrongType,
         "scenario.services: wrong type (expected an object)"},
        // Unknown faults.
        {R"({"usbc": [{"faults": {"fail_exchang": 2}}]})", Kind::UnknownMember,
         "scenario.usbc[0].faults.fail_exchang: unknown member"},
        {R"({"ddc": [{"faults": {"drop_forever": true}}]})", Kind::UnknownMember,
         "scenario.ddc[0].faults.drop_forever: unknown member"},
        // USB-C units report no source hash.
        {R"({"usbc": [{"bootloader_version": {"git_sha1": 1}}]})", Kind::UnknownMember,
         "scenario.usbc[0].bootloader_version.git_sha1: unknown member"},
        // Wrong types.
        {R"([1, 2])", Kind::WrongType, "scenario: wrong type (expected an object)"},
        {R"({"usbc": {}})", Kind::WrongType, "scenario.usbc: wrong type (expected a list)"},
        {R"({"usbc": [{"silicon_id": "one"}]})", Kind::WrongType,
         "scenario.usbc[0].silicon_id: wrong type (expected a whole number from 0 to 4294967295)"},
        {R"({"usbc": [{"display_enabled": "yes"}]})", Kind::WrongType,
         "scenario.usbc[0].display_enabled: wrong type (expected true or false)"},
        {R"({"ddc": [{"faults": []}]})", Kind::WrongType,
         "scenario.ddc[0].faults: wrong type (expected an object)"},
        {R"({"host": {"monitors": [{"name": 7}]}})", Kind::WrongType,
         "scenario.host.monitors[0].name: wrong type (expected a text)"},
        {R"({"host": {"monitors": [{"name": "A", "position": [0, "0"]}]}})", Kind::WrongType,
         "scenario.host.monitors[0].position[1]: wrong type (expected a whole number from "
         "-2147483648 to 2147483647)"},
        {R"({"host": {"monitors": [{"name": "A", "refresh": 59.94}]}})", Kind::WrongType,
         "scenario.host.monitors[0].refresh: wrong type (expected a whole number from 0 to "
         "4294967295)"},
        // Out of range.
        {R"({"usbc": [{"firmware": [{"major": 16}, {}]}]})", Kind::OutOfRange,
         "scenario.usbc[0].firmware[0].major: out of range (expected a whole number from 0 to 15)"},
        {R"({"ddc": [{"reset_ms": -1}]})", Kind::OutOfRange,
         "scenario.ddc[0].reset_ms: out of range (expected a whole number from 0 to 3600000)"},
        {R"({"usbc": [{"faults": {"fail_exchange": 0}}]})", Kind::OutOfRange,
         "scenario.usbc[0].faults.fail_exchange: out of range (expected a whole number from 1 to "
         "4294967295)"},
        {R"({"usbc": [{"faults": {"refuse_edid_page": 2}}]})", Kind::OutOfRange,
         "scenario.usbc[0].faults.refuse_edid_page: out of range (expected a whole number from 0 "
         "to 1)"},
        {R"({"ddc": [{"faults": {"probe_answer": 65536}}]})", Kind::OutOfRange,
         "scenario.ddc[0].faults.probe_answer: out of range (expected a whole number from 0 to "
         "65535)"},
        // Bad hex and other values.
        {R"({"ddc": [{"slots": ["abc"]}]})", Kind::InvalidValue,
         "scenario.ddc[0].slots[0]: invalid value (odd number of hex digits)"},
        {R"({"usbc": [{"slots": [null, "0g"]}]})", Kind::InvalidValue,
         "scenario.usbc[0].slots[1]: invalid value (not a hex digit)"},
        {R"({"host": {"monitors": [{"name": "A", "edid_hex": "00x0"}]}})", Kind::InvalidValue,
         "scenario.host.monitors[0].edid_hex: invalid value (not a hex digit)"},
        {R"({"usbc": [{"active_image": "image3"}]})", Kind::InvalidValue,
         "scenario.usbc[0].active_image: invalid value (expected bootloader, image1, image2 or "
         "invalid)"},
        {R"({"ddc": [{"kind": "vga"}]})", Kind::InvalidValue,
         "scenario.ddc[0].kind: invalid value (expected hdmi or mdp)"},
        {R"({"usbc": [{"firmware": [{}]}]})", Kind::InvalidValue,
         "scenario.usbc[0].firmware: invalid value (expected the versions of images 1 and 2)"},
        {R"({"host": {"monitors": [{"name": "A", "modes": [[800, 600, 60, 1]]}]}})",
         Kind::InvalidValue,
         "scenario.host.monitors[0].modes[0]: invalid value (expected width, height and an "
         "optional refresh rate)"},
        {R"({"host": {"monitors": [{"name": "A", "edid": {}, "edid_hex": "00"}]}})",
         Kind::InvalidValue,
         "scenario.host.monitors[0].edid_hex: invalid value (give edid or edid_hex, not both)"},
        {R"({"host": {"monitors": [{"name": "A", "edid": {"vendor": "zk"}}]}})", Kind::InvalidValue,
         "scenario.host.monitors[0].edid: invalid value (Manufacturer ID must be three letters "
         "A-Z)"},
        // Missing members.
        {R"({"host": {"monitors": [{"adapter": "X"}]}})", Kind::MissingMember,
         "scenario.host.monitors[0].name: missing member"},
        {R"({"host": {"monitors": [{"name": "A", "edid": {"width": 800}}]}})", Kind::MissingMember,
         "scenario.host.monitors[0].edid.height: missing member (a timing needs both)"},
        {R"({"host": {"monitors": [{"name": "A", "dpi": {"raw": [1, 1]}}]}})", Kind::MissingMember,
         "scenario.host.monitors[0].dpi.effective: missing member"},
        // Paths and monitor names are unique across the bench.
        {R"({"usbc": [{}, {"path": "/dev/hidraw-sim0"}]})", Kind::UsedTwice,
         "scenario.usbc[1].path: used twice (\"/dev/hidraw-sim0\")"},
        {R"({"host": {"monitors": [{"name": "HDMI-1"}]}, "ddc": [{}]})", Kind::UsedTwice,
         "scenario.ddc[0].monitor: used twice (\"HDMI-1\")"},
        {R"({"host": {"monitors": [{"name": "A"}, {"name": "A"}]}})", Kind::UsedTwice,
         "scenario.host.monitors[1].name: used twice (\"A\")"},
        {R"({"usbc": )", Kind::NotJson, "scenario: not valid JSON"},
    };
    for (const Case& c : cases) {
        // All cases share the same checks, so the trace adds the JSON to a failure message to tell
        // which case failed.
        SCOPED_TRACE(c.json);
        auto scenario = read_scenario(c.json);
        EXPECT_FALSE(scenario);
        // A scenario that was wrongly accepted has no error to read. Skipping it here, after a
        // non-fatal check, lets the remaining cases still run.
        if (scenario) continue;
        EXPECT_EQ(to_string(scenario.error()), c.text) << debug(scenario.error());
        EXPECT_EQ(scenario.error().kind, c.kind) << debug(scenario.error());
    }
}

// Checks both sides of the slot limit: 62 bytes are refused and 61 are accepted, so the limit
// itself is allowed.
TEST(ScenarioReader, OversizedSlotIsRefused) {
    // Two hex digits make one byte, so 62 * 2 = 124 digits give 62 bytes, one too many. The count
    // must stay even, or the reader would have cause to refuse the slot for an odd number of
    // digits instead.
    const std::string json = R"({"usbc": [{"slots": [")" + std::string(62 * 2, 'a') + R"("]}]})";
    auto scenario = read_scenario(json);
    ASSERT_FALSE(scenario);
    EXPECT_EQ(to_string(scenario.error()),
              "scenario.usbc[0].slots[0]: out of range (62 bytes, a slot holds at most 61)");
    // 61 bytes fit.
    EXPECT_TRUE(read_scenario(R"({"usbc": [{"slots": [")" + std::string(61 * 2, 'a') + R"("]}]})"));
}

// LEFT spells out its EDID and leaves its size to be derived, RIGHT gives raw EDID bytes and an
// explicit size, and a DDC unit adds a third monitor. Between them they cover given values,
// derived values and defaults.
TEST(ScenarioReader, HostPartBecomesTheVirtualHostsMonitors) {
    // Locals are destroyed in reverse order, so declaring the clock first lets it outlive the
    // bench it is passed to.
    orvik_core::VirtualClock clock;
    auto bench = Bench::from_scenario(R"({
      "host": {
        "dpi_awareness": "system",
        "monitors": [
          {"name": "LEFT", "adapter": "Card 1",
           "edid": {"vendor": "QRS", "product_id": 4660, "serial": 77, "week": 12, "year": 2021,
                    "name": "Left one", "width": 1280, "height": 1024, "width_mm": 380,
                    "height_mm": 300},
           "modes": [[1280, 1024], [1024, 768, 75]],
           "position": [-1280, 16], "rotation": 2, "active": false,
           "dpi": {"effective": [120, 121], "raw": [86, 87]}},
          {"name": "RIGHT", "edid_hex": "00ff10", "size": [640, 480], "size_mm": [200, 150],
           "refresh": 50, "connected": false}
        ]
      },
      "ddc": [{"monitor": "HDMI-9"}]
    })",
                                      clock);
    ASSERT_TRUE(bench) << to_string(bench.error());
    // This reference does not keep the host alive, so it must not be used beyond the life of the
    // bench.
    const auto& host = *bench->host();
    // Two monitors come from the host's part and one from the DDC unit.
    ASSERT_EQ(host.monitors().size(), 3u);

    const auto left = host.monitor("LEFT");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->adapter, "Card 1");
    // The EDID built from the scenario is read back through the parser, so the checks are on
    // decoded fields and do not depend on the exact bytes.
    auto parsed = edid::parse(left->edid);
    ASSERT_TRUE(parsed);
    // One EDID base block, with no extension blocks after it.
    EXPECT_EQ(left->edid.size(), 128u);
    const auto& vendor = parsed->vendor;
    EXPECT_EQ(vendor.vendor_id, "QRS");
    EXPECT_EQ(vendor.product_id, 4660u);
    EXPECT_EQ(vendor.serial, 77u);
    EXPECT_EQ(vendor.week, 12u);
    // An EDID stores the year as an offset from 1990, so 2021 travels as 31 and has to come back
    // whole.
    EXPECT_EQ(vendor.year, 2021u);
    EXPECT_EQ(parsed->monitor_name, "Left one");
    ASSERT_EQ(left->modes.size(), 2u);
    // The order differs from the scenario: 1280x1024 is listed there first but comes back second,
    // after the smaller mode.
    EXPECT_EQ(left->modes[0].width, 1024u);
    EXPECT_EQ(left->modes[0].refresh_numerator, 75u);
    EXPECT_EQ(left->modes[1].width, 1280u);
    EXPECT_EQ(left->modes[1].refresh_numerator, 60u);  // left out: 60 Hz
    // Positions are signed. At x = -1280 a monitor 1280 wide covers -1280 to -1 and ends right
    // where x = 0 begins.
    EXPECT_EQ(left->x, -1280);
    EXPECT_EQ(left->y, 16);
    EXPECT_EQ(left->width, 1280u);    // the largest mode
    EXPECT_EQ(left->width_mm, 380u);  // from the EDID
    EXPECT_EQ(left->rotation, 2u);
    EXPECT_FALSE(left->active);
    // The scenario sets only active to false for LEFT. Connected is a separate flag and stays true
    // when left out.
    EXPECT_TRUE(left->connected);
    ASSERT_TRUE(left->dpi);
    // The two values differ so that a swapped pair would fail. The extra parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(left->dpi->effective, (orvik_monitor::DpiPair{120, 121}));
    EXPECT_EQ(left->dpi->angular, (orvik_monitor::DpiPair{120, 121}));  // defaults to effective
    EXPECT_EQ(left->dpi->raw, (orvik_monitor::DpiPair{86, 87}));

    const auto right = host.monitor("RIGHT");
    ASSERT_TRUE(right);
    // The hex text is taken byte by byte, 00, ff, 10, even though three bytes are far short of a
    // full EDID block.
    EXPECT_EQ(right->edid, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    // RIGHT lists no modes and its EDID is too short to describe a size, so these values come from
    // its size and size_mm members.
    EXPECT_EQ(right->width, 640u);
    EXPECT_EQ(right->height, 480u);
    EXPECT_EQ(right->width_mm, 200u);
    EXPECT_EQ(right->refresh_hz, 50u);
    EXPECT_FALSE(right->connected);
    // Without a dpi member the value stays empty; no default scale is filled in.
    EXPECT_FALSE(right->dpi);

    // The name must be new to the host: had the host's part also listed HDMI-9, the scenario would
    // be refused as used twice, like HDMI-1 in the table above.
    EXPECT_TRUE(host.monitor("HDMI-9"));  // the unit's monitor joins the host's own
    auto outputs = bench->host()->read_outputs();
    ASSERT_TRUE(outputs);
    // The awareness is set once for the whole host, so it is checked on the outputs reading and
    // not on a monitor.
    EXPECT_EQ(outputs->dpi_awareness, "system");
}

}  // namespace
