#include "state/JsonPrescan.h"

namespace quorin_plugin {

namespace {

constexpr int kMaxIntegerDigits = 18;
// The exponent is gathered in an int, leading zeros left out.
constexpr int kMaxExponentDigits = 9;

bool isDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

void skipDigits(juce::String::CharPointerType& text)
{
    while (isDigit(*text))
        ++text;
}

// Steps over the exponent digits after an "e"; false when their value could overflow an int.
bool skipExponent(juce::String::CharPointerType& text)
{
    if (*text == '+' || *text == '-')
        ++text;
    while (*text == '0')
        ++text;
    int digits = 0;
    for (; isDigit(*text); ++text)
        if (++digits > kMaxExponentDigits)
            return false;
    return true;
}

// Steps over the number starting at text (its minus already taken) the way the parser reads it:
// false when it does not begin with a digit, or its integer part or exponent is too long.
bool skipNumber(juce::String::CharPointerType& text)
{
    text = text.findEndOfWhitespace();
    int digits = 0;
    for (; isDigit(*text); ++text)
        if (++digits > kMaxIntegerDigits)
            return false;
    if (digits == 0)
        return false;
    if (*text == '.') {
        ++text;
        skipDigits(text);
    }
    if (*text == 'e' || *text == 'E') {
        ++text;
        return skipExponent(text);
    }
    return true;
}

// Steps over a string whose opening quote was taken; a backslash hides the character after it.
void skipString(juce::String::CharPointerType& text, juce::juce_wchar quote)
{
    while (!text.isEmpty()) {
        const auto c = text.getAndAdvance();
        if (c == quote)
            return;
        if (c == '\\' && !text.isEmpty())
            ++text;
    }
}

} // namespace

bool jsonHasNothingAfterValue(const juce::String& text)
{
    int depth = 0;
    auto p = text.getCharPointer().findEndOfWhitespace();
    while (!p.isEmpty()) {
        const auto c = p.getAndAdvance();
        if (c == '"' || c == '\'') {
            skipString(p, c);
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth <= 0) {
            return p.findEndOfWhitespace().isEmpty();
        }
    }
    return false;
}

bool jsonIsSafeToParse(const juce::String& text, int maxDepth)
{
    int depth = 0;
    auto p = text.getCharPointer();
    while (!p.isEmpty()) {
        const auto c = *p;
        if (c == '"' || c == '\'') {
            ++p;
            skipString(p, c);
        } else if (c == '-') {
            ++p;
            if (!skipNumber(p))
                return false;
        } else if (isDigit(c)) {
            if (!skipNumber(p))
                return false;
        } else {
            if (c == '{' || c == '[') {
                if (++depth > maxDepth)
                    return false;
            } else if (c == '}' || c == ']') {
                --depth;
            }
            ++p;
        }
    }
    return true;
}

} // namespace quorin_plugin
