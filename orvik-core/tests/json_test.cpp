/*
 * Pins the exact text that records give when they are turned into JSON. A record's own to_json
 * builds an object, json_array runs it over the items of a list, and to_json_text yields either a
 * string or an error value. Expected strings are compared whole, so member order and spacing count
 * as much as the values.
 */
#include "orvik_core/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using orvik_core::Json;
using orvik_core::JsonTextError;

namespace {

struct Point {
    int x;
    int y;
};

Json to_json(const Point& p) {
    Json j = Json::object();
    j["y"] = p.y;  // members in the record's order, not alphabetical
    j["x"] = p.x;
    return j;
}

TEST(RecordJson, AbsentValuesAreNull) {
    EXPECT_EQ(orvik_core::json_or_null(std::optional<std::string>("a")), Json("a"));
    EXPECT_TRUE(orvik_core::json_or_null(std::optional<std::string>()).is_null());
    // A zero that is present stays the number 0; testing the value instead of the optional's
    // presence would turn it into null.
    EXPECT_EQ(orvik_core::json_or_null(std::optional<int>(0)), Json(0));
}

TEST(RecordJson, ArraysKeepTheItemOrderAndAnEmptyListIsAnEmptyArray) {
    const std::vector<Point> points{{1, 2}, {3, 4}};
    auto text = orvik_core::to_json_text(orvik_core::json_array(points, to_json));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"y":2,"x":1},{"y":4,"x":3}])");

    text = orvik_core::to_json_text(orvik_core::json_array(std::vector<Point>{}, to_json));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[]");
}

TEST(RecordJson, TextIsCompactOrIndented) {
    Json j = Json::object();
    j["b"] = 1;
    j["a"] = Json::array({true, nullptr});
    EXPECT_EQ(orvik_core::to_json_text(j), R"({"b":1,"a":[true,null]})");
    EXPECT_EQ(orvik_core::to_json_text(j, 2),
              "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}");
}

TEST(RecordJson, TextThatIsNotUtf8FailsInsteadOfBeingAltered) {
    Json j = Json::object();
    // The two letters take indexes 0 and 1, so the bad byte stands at index 2, the number the
    // message must carry.
    j["name"] = std::string("ab\xFF");  // 0xFF never appears in UTF-8
    const auto text = orvik_core::to_json_text(j);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, JsonTextError::Kind::InvalidUtf8);
    // The library's message says which byte is at fault; callers pass it on.
    EXPECT_THAT(text.error().detail, testing::HasSubstr("invalid UTF-8 byte at index 2"));
    EXPECT_THAT(to_string(text.error()), testing::StartsWith("A text is not valid UTF-8: "));
    EXPECT_THAT(debug(text.error()), testing::StartsWith("InvalidUtf8(\"[json.exception"));
}

}  // namespace
