/*
 * Checks that an event object, once written by the framework's JSON writer, equals a hand-written
 * golden text. matches() writes the object, rejects suspicious output, reads the golden and the
 * written text back with the same reader, then hands both trees to same(). same() walks them
 * recursively and stops at the first mismatch. It fills a shared difference string with a path
 * built from "$", ".key" and "[i]" and a short reason. Nothing is kept between calls.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorin_test {

// Compares an event object with the JSON text the page should receive: the object goes through the
// framework's writer (as the page host sends it) and back through its reader, then both trees must
// match key by key, in the same order, with the same kinds of value. Numbers match within 1e-8
// (relative above 1): how the writer prints digits is its own business.
class GoldenJson {
public:
    static testing::AssertionResult matches(const juce::var& actual, const std::string& golden)
    {
        const juce::String written = juce::JSON::toString(actual, true);
        // The check is made on the raw text, so the word undefined anywhere fails the match, even
        // inside a string value.
        if (written.contains("undefined"))
            return testing::AssertionFailure() << "undefined written: " << written;
        juce::var expected;
        // Both texts are wrapped in brackets and compared as element [0], so a golden and a
        // written value are read the same way whatever their top-level kind.
        const auto parsed = juce::JSON::parse("[" + juce::String::fromUTF8(golden.c_str()) + "]", expected);
        if (parsed.failed())
            return testing::AssertionFailure() << "golden does not parse: " << parsed.getErrorMessage();
        juce::String difference;
        // The sent side is reparsed rather than compared as built, so both trees come from one
        // reader and an int versus double kind never decides the match alone.
        if (!same(juce::JSON::parse("[" + written + "]")[0], expected[0], "$", difference))
            return testing::AssertionFailure()
                   << difference << "\n  sent: " << written << "\n  golden: " << golden;
        return testing::AssertionSuccess();
    }

private:
    static bool isNumber(const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

    static bool fail(juce::String& difference, const juce::String& where, const juce::String& what)
    {
        difference = where + ": " + what;
        return false;
    }

    static bool same(const juce::var& a, const juce::var& b, const juce::String& where,
                     juce::String& difference)
    {
        // Numbers match by value whatever their kind. The tolerance is 1e-8 absolute while the
        // golden's magnitude is at most 1, and relative to it above. For a golden of 1000 the
        // allowance is 1e-5, so 1000.000005 passes; for a golden of 0.5 the allowance is 1e-8, so
        // 0.50000002 fails.
        if (isNumber(a) && isNumber(b)) {
            const double x = a, y = b;
            if (std::abs(x - y) <= 1e-8 * std::max(1.0, std::abs(y)))
                return true;
            return fail(difference, where, juce::String(x, 12) + " != " + juce::String(y, 12));
        }
        if (a.isBool() && b.isBool())
            return static_cast<bool>(a) == static_cast<bool>(b) || fail(difference, where, "bool differs");
        if (a.isString() && b.isString())
            return a.toString() == b.toString() ||
                   fail(difference, where, "\"" + a.toString() + "\" != \"" + b.toString() + "\"");
        // Null read back on both sides is void and matches.
        if (a.isVoid() && b.isVoid())
            return true;
        if (a.isArray() && b.isArray()) {
            if (a.size() != b.size())
                return fail(difference, where,
                            "length " + juce::String(a.size()) + " != " + juce::String(b.size()));
            for (int i = 0; i < a.size(); ++i)
                if (!same(a[i], b[i], where + "[" + juce::String(i) + "]", difference))
                    return false;
            return true;
        }
        // Key lists are compared as ordered lists, so {"a":1,"b":2} against {"b":2,"a":1} fails
        // with "keys a,b != b,a".
        if (a.getDynamicObject() != nullptr && b.getDynamicObject() != nullptr) {
            const auto& x = a.getDynamicObject()->getProperties();
            const auto& y = b.getDynamicObject()->getProperties();
            juce::StringArray xKeys, yKeys;
            for (const auto& p : x)
                xKeys.add(p.name.toString());
            for (const auto& p : y)
                yKeys.add(p.name.toString());
            if (xKeys != yKeys)
                return fail(difference, where,
                            "keys " + xKeys.joinIntoString(",") + " != " + yKeys.joinIntoString(","));
            // The key lists are equal by now, so each golden key is found in the sent object.
            for (const auto& p : y)
                if (!same(x[p.name], p.value, where + "." + p.name.toString(), difference))
                    return false;
            return true;
        }
        // Every other pairing ends here, such as a number against a string or an array against an
        // object.
        return fail(difference, where,
                    "kinds differ: " + juce::JSON::toString(a, true) + " vs " +
                        juce::JSON::toString(b, true));
    }
};

} // namespace quorin_test
