/*
 * Tests preparePageDocument and pagePolicy. preparePageDocument puts a bridge script element
 * carrying the nonce into an HTML page and adds the nonce to each script and style start tag.
 * pagePolicy builds the Content-Security-Policy string for a nonce. Expected outputs are whole
 * strings, so any byte added or moved anywhere fails a case.
 */
#include "PageDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorin_plugin;

const std::string kBridge = "/*bridge*/";
const std::string kNonce = "abc123";
// This is the form kBridge takes once wrapped with kNonce, and the cases below compare against it
// byte for byte.
const std::string kBridgeElement = "<script nonce=\"abc123\">/*bridge*/</script>";

TEST(PageDocumentTest, BridgeScriptGoesFirstButAfterTheDoctype)
{
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The bridge element goes right after a doctype that closes with '>', keeping any leading
    // byte-order mark and blanks in front of it. Otherwise it goes at the very start, and an
    // unterminated doctype counts as no doctype.
    const Case cases[] = {
        {"doctype", "<!DOCTYPE html><html></html>", "<!DOCTYPE html>" + kBridgeElement + "<html></html>"},
        {"lower-case doctype after blanks", "\n <!doctype html>\n<p>",
         "\n <!doctype html>" + kBridgeElement + "\n<p>"},
        {"byte-order mark", "\xEF\xBB\xBF<!DOCTYPE html><p>",
         "\xEF\xBB\xBF<!DOCTYPE html>" + kBridgeElement + "<p>"},
        {"mark without doctype", "\xEF\xBB\xBF<p>", "\xEF\xBB\xBF" + kBridgeElement + "<p>"},
        {"no doctype", "<html><head></head></html>", kBridgeElement + "<html><head></head></html>"},
        {"unterminated doctype", "<!DOCTYPE html", kBridgeElement + "<!DOCTYPE html"},
        {"empty", "", kBridgeElement},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preparePageDocument(c.html, kNonce, kBridge), c.expected) << c.name;
}

TEST(PageDocumentTest, EveryScriptAndStyleElementGetsTheNonceAndTheirTextStaysAsItIs)
{
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The nonce becomes the first attribute of each tag, ahead of any existing ones, and the tag
    // keeps its own letter case.
    const std::string n = " nonce=\"abc123\"";
    const Case cases[] = {
        {"plain", "<script>a()</script><style>b{}</style>",
         "<script" + n + ">a()</script><style" + n + ">b{}</style>"},
        {"attributes and case", "<SCRIPT type=\"module\">x</SCRIPT><Style media=all>y</STYLE>",
         "<SCRIPT" + n + " type=\"module\">x</SCRIPT><Style" + n + " media=all>y</STYLE>"},
        {"markup inside a script is text", "<script>s='<script><style>'</script>",
         "<script" + n + ">s='<script><style>'</script>"},
        {"comments are left alone", "<!-- <script>no</script> --><script>yes</script>",
         "<!-- <script>no</script> --><script" + n + ">yes</script>"},
        {"similar names are not elements", "<scripts><styled><p>", "<scripts><styled><p>"},
        {"unterminated script runs to the end", "<script>open", "<script" + n + ">open"},
        {"lone angle brackets", "a < b > c <", "a < b > c <"},
    };
    // Each expected page starts with the bridge element because none of these inputs has a
    // doctype.
    for (const auto& c : cases)
        EXPECT_EQ(preparePageDocument(c.html, kNonce, kBridge), kBridgeElement + c.expected) << c.name;
}

TEST(PageDocumentTest, PolicyAllowsOnlyNoncedCodeAndOwnConnections)
{
    // Only nonce-marked scripts and styles may run, images and fonts may come only from data URLs,
    // and fetches may go only to the page's own origin.
    EXPECT_EQ(pagePolicy("n1"),
              "default-src 'none'; script-src 'nonce-n1'; style-src 'nonce-n1'; img-src data:; "
              "font-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
              "frame-ancestors 'none'");
}

} // namespace
