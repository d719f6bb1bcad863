/*
 * Tests the two checks run on preset text before it reaches the JSON parser.
 * jsonIsSafeToParse(text, limit) refuses text whose bracket nesting goes past the limit, or whose
 * numbers have too many integer or exponent digits. jsonHasNothingAfterValue requires the first
 * value to close with only white space after it. Both skip brackets inside double- or
 * single-quoted strings and honour backslash escapes, so a quote preceded by a backslash keeps the
 * string open.
 */
#include "state/JsonPrescan.h"

#include <gtest/gtest.h>

namespace {

using quorin_plugin::jsonHasNothingAfterValue;
using quorin_plugin::jsonIsSafeToParse;

// nested(3) gives "[[[]]]", a nesting depth of 3.
juce::String nested(int depth)
{
    return juce::String::repeatedString("[", depth) + juce::String::repeatedString("]", depth);
}

TEST(JsonPrescan, DepthCountsBracketsOutsideStringsOnly)
{
    struct Case {
        const char* what;
        juce::String text;
        bool safe;
    };
    // All cases use a limit of 4. An unterminated string and empty text still count as safe,
    // because this check only guards depth and numbers and leaves other faults to the parser.
    const Case cases[] = {
        {"at the limit", nested(4), true},
        {"one too deep", nested(5), false},
        {"objects and arrays count alike", "{\"a\": [{\"b\": [1]}]}", true},
        {"objects and arrays, one too deep", "{\"a\": [{\"b\": [{}]}]}", false},
        {"brackets in a string", "[\"[[[[[[[[\"]", true},
        {"brackets in a single-quoted string", "['{{{{{{{{']", true},
        {"an escaped quote keeps the string open", R"(["\"[[[[[["])", true},
        {"an escaped backslash closes it", R"(["\\"[[[[[[]]]]]]])", false},
        {"siblings do not add up", "[[[[]]],[[[]]],[[[]]]]", true},
        {"an unterminated string", "[\"[[[[[[", true},
        {"empty text", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonIsSafeToParse(c.text, 4), c.safe) << c.what;
}

TEST(JsonPrescan, NumbersMustStartWithADigitAndKeepTheirIntegerPartAndExponentShort)
{
    struct Case {
        const char* text;
        bool safe;
    };
    // Up to 18 integer digits pass and 19 fail, with the sign not counted; fraction digits are
    // unlimited. An exponent passes with 9 digits and fails with 10, yet the 21-digit exponent
    // 0000000000000000001 passes, so its leading zeros do not count. A minus sign must lead to a
    // digit, though the text "- 12" is accepted. Digits inside strings are never counted.
    const Case cases[] = {
        {"[123456789012345678]", true},
        {"[1234567890123456789]", false},
        {"[-123456789012345678]", true},
        {"[-1234567890123456789]", false},
        {"[- 12]", true},
        {"[-x]", false},
        {"[-]", false},
        {"[0.12345678901234567890123456789]", true},
        {"[1e123456789]", true},
        {"[1e1234567890]", false},
        {"[-2.5E-1234567890]", false},
        {"[1e0000000000000000001]", true},
        {"[1.5e-3, -2E+4, 3.e2, 7e]", true},
        {"[\"1234567890123456789012345\"]", true},
        {"[true, false, null]", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonIsSafeToParse(c.text, 4), c.safe) << c.text;
}

TEST(JsonPrescan, NothingButWhiteSpaceMayFollowTheValue)
{
    struct Case {
        const char* what;
        juce::String text;
        bool whole;
    };
    // A value that never closes fails just as text after it does, and empty text has no value at
    // all, so it fails too.
    const Case cases[] = {
        {"an array", "[{\"type\":\"hb\"}]", true},
        {"white space around it", " \n[1, 2]\t\r\n ", true},
        {"an object", "{\"a\": [1]}", true},
        {"text after it", "[{\"type\":\"hb\"}] trailing", false},
        {"a second array", "[1][2]", false},
        {"a bracket after it", "[] ]", false},
        {"closing brackets inside strings", "[\"]\", '}']", true},
        {"an escaped quote inside a string", R"(["\"]"] x)", false},
        {"no closing bracket", "[1, 2", false},
        {"empty text", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonHasNothingAfterValue(c.text), c.whole) << c.what;
}

} // namespace
