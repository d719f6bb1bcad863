/*
 * Table-driven tests of two free functions: the check that decides which addresses the web view
 * may navigate to, and the text shown when the view cannot start.
 */
#include "LoopbackWebView.h"

#include <gtest/gtest.h>

namespace {

using namespace quorin_plugin;

TEST(LoopbackWebViewTest, NavigationStaysOnThePageServersRoot)
{
    const juce::String root = "http://127.0.0.1:4321/";
    struct Case {
        const char* url;
        bool allowed;
    };
    // Only the exact root, optionally followed by a query or fragment, is allowed. Port 43210
    // shares the root's text as a prefix but must still fail. So must another name for the
    // loopback host, another path, another scheme and an empty address.
    const Case cases[] = {
        {"http://127.0.0.1:4321/", true},
        {"http://127.0.0.1:4321/#token=abc", true},
        {"http://127.0.0.1:4321/?dbg#token=abc", true},
        {"http://127.0.0.1:4321/index.html", false},
        {"http://127.0.0.1:43210/", false},
        {"http://localhost:4321/", false},
        {"https://example.com/", false},
        {"data:text/plain,error", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPageAddress(c.url, root), c.allowed) << c.url;
}

TEST(LoopbackWebViewTest, StartErrorNamesWhatIsMissingAndItsPackage)
{
    struct Case {
        bool display;
        bool gtk;
        bool webKit;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // In the first row every library is unavailable too, yet only the display is named. The
    // generic "did not start" appears only when all three are present.
    const Case cases[] = {
        {false, false, false, {"X11 display", "DISPLAY"}, {"libgtk-3", "libwebkit2gtk", "did not start"}},
        {true, false, true, {"libgtk-3.so", "libgtk-3-dev"}, {"libwebkit2gtk", "did not start", "DISPLAY"}},
        {true, true, false, {"libwebkit2gtk-4.0.so", "libwebkit2gtk-4.0-dev"}, {"libgtk-3", "did not start"}},
        {true, false, false, {"libgtk-3-dev", "libwebkit2gtk-4.0-dev"}, {"did not start"}},
        {true, true, true, {"did not start"}, {"libgtk-3", "libwebkit2gtk", "DISPLAY"}},
    };
    for (const auto& c : cases) {
        const auto text = webViewStartErrorText(c.display, c.gtk, c.webKit);
        // Every case shares the same heading and closing line.
        EXPECT_TRUE(text.startsWith("ORVELANT VIMRA'S INTERFACE COULD NOT START\n\n"));
        EXPECT_TRUE(text.endsWith("Audio processing is unaffected."));
        for (const char* part : c.present)
            EXPECT_TRUE(text.contains(part)) << part;
        for (const char* part : c.absent)
            EXPECT_FALSE(text.contains(part)) << part;
    }
}

} // namespace
