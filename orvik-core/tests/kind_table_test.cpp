/*
 * Checks tables that give each enumerator a name and a text. The table rules are tried by
 * static_assert, so a broken rule stops the build before a test can run; only the lookup of a row
 * is tested at run time. Most refused tables differ from a good one in a single way, so each
 * failure points at one rule.
 */
#include "orvik_core/kind_table.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using orvik_core::covers;
using orvik_core::KindText;
using orvik_core::texts_distinct;

enum class Fault { Busy, Gone, Broken };
using Row = KindText<Fault>;

// The last text is empty on purpose: `covers` accepts that, while `texts_distinct` refuses it, so
// one table shows where the two checks differ.
constexpr std::array<Row, 3> kGood{{
    {Fault::Busy, "Busy", "The unit is busy"},
    {Fault::Gone, "Gone", "The unit is gone"},
    {Fault::Broken, "Broken", ""},
}};

// Every library's static_assert leans on `covers`: each way a table can drift from its enum
// must be refused, or those checks would pass on broken tables.
static_assert(covers(kGood, Fault::Broken));
static_assert(!covers(std::array<Row, 2>{{{Fault::Busy, "Busy", "a"}, {Fault::Gone, "Gone", "b"}}},
                      Fault::Broken),
              "a missing last row");
// Broken has the value 2 but stands at index 1, so the right number of rows is not enough.
static_assert(!covers(std::array<Row, 3>{{{Fault::Busy, "Busy", "a"},
                                          {Fault::Broken, "Broken", "c"},
                                          {Fault::Gone, "Gone", "b"}}},
                      Fault::Broken),
              "rows out of the enum's order");
static_assert(!covers(std::array<Row, 3>{{{Fault::Busy, "Busy", "a"},
                                          {Fault::Gone, "Busy", "b"},
                                          {Fault::Broken, "Broken", "c"}}},
                      Fault::Broken),
              "a name used twice");
static_assert(!covers(std::array<Row, 3>{{{Fault::Busy, "Busy", "a"},
                                          {Fault::Gone, "", "b"},
                                          {Fault::Broken, "Broken", "c"}}},
                      Fault::Broken),
              "a nameless row");

static_assert(!texts_distinct(kGood), "an empty text");
static_assert(!texts_distinct(std::array<Row, 2>{{{Fault::Busy, "Busy", "The unit failed"},
                                                  {Fault::Gone, "Gone", "The unit failed"}}}),
              "a text used twice");
static_assert(texts_distinct(std::array<Row, 2>{
    {{Fault::Busy, "Busy", "The unit is busy"}, {Fault::Gone, "Gone", "The unit is gone"}}}));

TEST(KindTable, AValueOutsideTheEnumReadsAsUnknown) {
    EXPECT_EQ(orvik_core::row(kGood, Fault::Gone).text, "The unit is gone");
    // A scoped enum is stored as an int by default, so 7 is a valid value to hold although the
    // enumerators end at 2.
    const auto stray = static_cast<Fault>(7);
    EXPECT_EQ(orvik_core::row(kGood, stray).name, "Unknown");
    EXPECT_EQ(orvik_core::row(kGood, stray).text, "Unknown error");
}

}  // namespace
