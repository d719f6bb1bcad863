/*
 * Turns loosely typed preset and state values into doubles, ints and flags. finiteInt runs
 * finiteNumber and then truncatedInt, and flagValue tries finiteNumber before it checks the two
 * words, so text that reads as a number is judged by its value.
 */
#include "params/NumberValue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorin_plugin {

namespace {

std::optional<double> parseNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    const char* begin = trimmed.toRawUTF8();
    const char* end = begin + trimmed.getNumBytesAsUTF8();
    double value = 0.0;
    // from_chars does not skip spaces and does not accept a leading '+', which is why the text is
    // trimmed first. A value like "1.5e3" reads whole, but "12abc" stops early and fails the stop
    // != end check. "nan" and "inf" do parse here and are rejected by the caller's range test.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || begin == end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> finiteNumber(const juce::var& value)
{
    std::optional<double> number;
    // A var holding a bool matches none of these tests and is not a string either, so it leaves
    // number empty.
    if (value.isInt() || value.isInt64() || value.isDouble())
        number = static_cast<double>(value);
    else if (value.isString())
        number = parseNumber(value.toString());
    // Compared rather than converted: NaN fails the comparison, and so does anything a float cannot hold.
    if (!number || !(std::fabs(*number) <= std::numeric_limits<float>::max()))
        return std::nullopt;
    return number;
}

std::optional<int> truncatedInt(double number)
{
    // For example, -2.7 becomes -2 and 2147483647.9 becomes 2147483647, which fits; 3e9 lies
    // beyond the int range and gives nothing.
    const double whole = std::trunc(number);
    // Compared rather than converted: NaN fails both comparisons.
    if (!(whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(whole);
}

std::optional<int> finiteInt(const juce::var& value)
{
    const auto number = finiteNumber(value);
    return number ? truncatedInt(*number) : std::nullopt;
}

bool flagValue(const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool>(value);
    // The number test runs first, so "0" is false and "2.5" is true; "TRUE" is true through the
    // case-blind compare, and "on" is false.
    if (const auto number = finiteNumber(value))
        return *number != 0.0;
    const auto text = value.toString().trim();
    return text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes");
}

} // namespace quorin_plugin
