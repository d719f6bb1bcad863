// Reading the page's "ui" messages, hostile ones included.
#include "editor/UiFields.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using quorin_plugin::indexField;
using quorin_plugin::valueField;

// Returns juce::JSON::parse's result; a void var would mean invalid JSON, but every input here
// parses.
juce::var message(const char* json)
{
    return juce::JSON::parse(json);
}

// A missing index reads as 0, and fractions truncate toward zero (2.9 to 2, -0.5 to 0). The int32
// limits are inclusive, while 2147483648 and 4294967298 (2^32 + 2, which would wrap to 2) are
// refused rather than wrapped.
TEST(UiFields, IndexTakesWholeNumbersInThe32BitRangeAndRefusesTheRest)
{
    const struct {
        const char* json;
        std::optional<int> index;
    } cases[] = {
        {R"({"type":"mute"})", 0},
        {R"({"index":3})", 3},
        {R"({"index":-1})", -1},
        {R"({"index":2.9})", 2},
        {R"({"index":-0.5})", 0},
        {R"({"index":2147483647})", 2147483647},
        {R"({"index":-2147483648})", std::numeric_limits<int>::min()},
        {R"({"index":2147483648})", std::nullopt},
        {R"({"index":4294967298})", std::nullopt},
        {R"({"index":1e20})", std::nullopt},
        {R"({"index":-1e20})", std::nullopt},
        {R"({"index":"abc"})", std::nullopt},
        {R"({"index":"3"})", std::nullopt},
        {R"({"index":null})", std::nullopt},
        {R"({"index":[1]})", std::nullopt},
        {R"({"index":{"a":1}})", std::nullopt},
        {R"({"index":true})", std::nullopt},
    };
    // Non-numbers are refused even when a string holds digits, and booleans are not taken as 0 or
    // 1.
    for (const auto& c : cases)
        EXPECT_EQ(indexField(message(c.json)), c.index) << c.json;
}

// A missing value reads as 0.0; any finite number, however large, is kept, and strings, null,
// arrays and booleans are refused.
TEST(UiFields, ValueTakesFiniteNumbersAndRefusesTheRest)
{
    const struct {
        const char* json;
        std::optional<double> value;
    } cases[] = {
        {R"({"type":"setParam"})", 0.0},
        {R"({"value":0.25})", 0.25},
        {R"({"value":1})", 1.0},
        {R"({"value":1e20})", 1e20},
        {R"({"value":-1e20})", -1e20},
        {R"({"value":4294967298})", 4294967298.0},
        {R"({"value":"0.5"})", std::nullopt},
        {R"({"value":null})", std::nullopt},
        {R"({"value":[0.5]})", std::nullopt},
        {R"({"value":false})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valueField(message(c.json)), c.value) << c.json;
    // A number the JSON reader cannot give (the page's own writer turns it into null).
    auto object = std::make_unique<juce::DynamicObject>();
    // JSON text cannot express infinity, so the object is built directly, and the var takes
    // ownership of the released pointer.
    object->setProperty("value", std::numeric_limits<double>::infinity());
    EXPECT_EQ(valueField(juce::var(object.release())), std::nullopt);
}

TEST(UiFields, TextsAndFlagsTakeTheFrameworksConversionsWithDefaults)
{
    // stringField turns the number 5 into "5", while boolField follows the framework's
    // conversions, so 1 and even the string "true" read as true.
    const auto m = message(R"({"id":"mix","n":5,"on":true,"off":0,"one":1,"word":"true"})");
    EXPECT_EQ(quorin_plugin::stringField(m, "id"), "mix");
    EXPECT_EQ(quorin_plugin::stringField(m, "n"), "5");
    EXPECT_EQ(quorin_plugin::stringField(m, "absent"), "");
    EXPECT_TRUE(quorin_plugin::boolField(m, "on"));
    EXPECT_FALSE(quorin_plugin::boolField(m, "off"));
    EXPECT_TRUE(quorin_plugin::boolField(m, "one"));
    EXPECT_TRUE(quorin_plugin::boolField(m, "word"));
    EXPECT_FALSE(quorin_plugin::boolField(m, "absent"));
    // Not an object at all: every field is absent.
    for (const char* json : {"[1,2]", "7", R"("text")", "null"}) {
        EXPECT_EQ(quorin_plugin::stringField(message(json), "id"), "") << json;
        EXPECT_EQ(indexField(message(json)), 0) << json;
    }
}

} // namespace
