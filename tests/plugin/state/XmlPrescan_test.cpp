/*
 * Tests xmlIsSafeToParse, a scan of XML text before parsing, with a nesting limit of 4 in every
 * case. One table covers how nesting depth is counted. The other covers which declarations,
 * references and malformed markup are refused. Each case's name appears in its failure message.
 */
#include "state/XmlPrescan.h"

#include <gtest/gtest.h>

namespace {

using quorin_plugin::xmlIsSafeToParse;

// depth nested elements, each with an attribute, closed in reverse order.
juce::String nested(int depth)
{
    juce::String text;
    for (int i = 0; i < depth; ++i)
        text << "<e" << i << " a=\"1\">";
    for (int i = depth; --i >= 0;)
        text << "</e" << i << ">";
    return text;
}

TEST(XmlPrescan, DepthCountsElementsThatHoldChildren)
{
    struct Case {
        const char* what;
        juce::String text;
        bool safe;
    };
    // An empty element counts as a level while open: d at level 4 passes, e at level 5 fails.
    // Markup inside comments, instructions before the root, attribute values and CDATA is not
    // counted. A quoted /> does not close the tag.
    const Case cases[] = {
        {"at the limit", nested(4), true},
        {"one too deep", nested(5), false},
        {"empty elements close themselves", "<a><b><c><d/><d/><d /></c></b></a>", true},
        {"empty element one too deep", "<a><b><c><d><e/></d></c></b></a>", false},
        {"siblings do not add up", "<a><b><c/></b><b><c/></b><b><c/></b></a>", true},
        {"header, comment and processing instruction before the root",
         "<?xml version=\"1.0\"?><!-- <x><x><x><x><x> --><?p <x>?><a><!-- <x><x><x><x><x> --></a>", true},
        {"markup inside attribute values", "<a v=\"&lt;b&gt;&lt;c&gt;\" w='<x><y><z><q><r>'/>", true},
        {"a closing bracket inside a value does not end the tag", "<a v=\"/>\"><b><c><d><e/></d></c></b></a>",
         false},
        {"character data hides markup", "<a><![CDATA[<x><x><x><x><x>]]></a>", true},
        {"the one written by the framework",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<QuorinState version=\"1\">\n  <QuorinParams>\n    "
         "<PARAM id=\"mix\" value=\"0.5\"/>\n  </QuorinParams>\n</QuorinState>\n",
         true},
        {"empty text", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlIsSafeToParse(c.text, 4), c.safe) << c.what;
}

TEST(XmlPrescan, RefusesWhatTheParserWouldGuessAtOrExpand)
{
    struct Case {
        const char* what;
        const char* text;
        bool safe;
    };
    // Only the five named entities, in any letter case, and character references up to 10FFFF with
    // at most seven digits pass. Declarations, other entities, unterminated constructs and
    // instructions inside an element are refused. Closing tags with nothing open are let through.
    const Case cases[] = {
        {"document type", "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", false},
        {"any other declaration", "<a><!ELEMENT b></a>", false},
        {"an entity of a declaration", "<a>&e;</a>", false},
        {"named entities in any case", "<a v=\"&AMP;&quot;&Apos;&lt;&gt;\">&amp;</a>", true},
        {"character references", "<a v=\"&#10;&#x1F600;&#X10FFFF;\">&#1114111;</a>", true},
        {"a code point beyond Unicode", "<a>&#x110000;</a>", false},
        {"too many digits", "<a>&#00000065;</a>", false},
        {"no digits", "<a>&#;</a>", false},
        {"an unterminated reference", "<a>&#65</a>", false},
        {"a blank after the opening bracket", "< a/>", false},
        {"an attribute without a value", "<a b><c/></a>", false},
        {"an unquoted value", "<a b=1/>", false},
        {"an unterminated value", "<a b=\"1/>", false},
        {"an unterminated tag", "<a b=\"1\"", false},
        {"an unterminated comment", "<a><!-- </a>", false},
        {"an unterminated closing tag", "<a></a", false},
        {"an unterminated instruction", "<?xml", false},
        {"an instruction inside an element", "<a><?p?>text</a>", false},
        {"stray closing tags", "</x></x><a/>", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlIsSafeToParse(c.text, 4), c.safe) << c.what;
}

} // namespace
