/*
 * Checks how juce::var values become numbers, whole numbers and flags. finiteNumber accepts a
 * finite number within float range, or text that reads wholly as one number with blanks around it.
 * Booleans, void, arrays, "nan", "inf" and trailing letters give nothing. finiteInt takes the same
 * numbers truncated toward zero (-2.75 gives -2, 0.95 gives 0) and gives nothing outside int
 * range, as for 2^40 and 3e38.
 */
#include "params/NumberValue.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using quorin_plugin::finiteInt;
using quorin_plugin::finiteNumber;

TEST(NumberValue, OnlyFiniteNumbersAndTextThatReadsAsOneCount)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        juce::var value;
        std::optional<double> number;
        std::optional<int> whole;
    };
    // 1e39 is a finite double but exceeds float range, so it is refused. 3.0e38 still fits a
    // float, but not an int.
    const Case cases[] = {
        {"int", juce::var(7), 7.0, 7},
        {"int64", juce::var(static_cast<juce::int64>(1) << 40), 1099511627776.0, std::nullopt},
        {"double", juce::var(-2.75), -2.75, -2},
        {"text", juce::var("0.949999988079071"), 0.949999988079071, 0},
        {"text with blanks", juce::var("  12 "), 12.0, 12},
        {"text with an exponent", juce::var("-1.5e2"), -150.0, -150},
        {"text with more after the number", juce::var("12abc"), std::nullopt, std::nullopt},
        {"words", juce::var("abc"), std::nullopt, std::nullopt},
        {"empty text", juce::var(""), std::nullopt, std::nullopt},
        {"text NaN", juce::var("nan"), std::nullopt, std::nullopt},
        {"text infinity", juce::var("inf"), std::nullopt, std::nullopt},
        {"NaN", juce::var(std::numeric_limits<double>::quiet_NaN()), std::nullopt, std::nullopt},
        {"infinity", juce::var(-inf), std::nullopt, std::nullopt},
        {"beyond a float", juce::var(1e39), std::nullopt, std::nullopt},
        {"largest float", juce::var(3.0e38), 3.0e38, std::nullopt},
        {"boolean", juce::var(true), std::nullopt, std::nullopt},
        {"nothing", juce::var(), std::nullopt, std::nullopt},
        {"array", juce::var(juce::Array<juce::var>{1}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(finiteNumber(c.value), c.number) << c.what;
        EXPECT_EQ(finiteInt(c.value), c.whole) << c.what;
    }
}

TEST(NumberValue, FlagsReadAsTheFrameworkReadsThemWithoutItsIntegerParser)
{
    struct Case {
        juce::var value;
        bool flag;
    };
    // Numbers and numeric text are true when non-zero ("2.5", "-2147483648"). Yes and true are
    // read regardless of case or surrounding blanks, while "no", empty text, void and
    // "1e99999999999" give false.
    const Case cases[] = {
        {true, true},
        {false, false},
        {1, true},
        {0, false},
        {-0.5, true},
        {"1", true},
        {"0", false},
        {"2.5", true},
        {" YES ", true},
        {"True", true},
        {"no", false},
        {"", false},
        {"-2147483648", true},
        {"1e99999999999", false},
        {juce::var(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorin_plugin::flagValue(c.value), c.flag) << c.value.toString();
}

} // namespace
