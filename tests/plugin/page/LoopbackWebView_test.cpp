/*
 * Checks the text shown when the page program ends early. pageViewEndReason reads a reason out of
 * the program's last error line, and pageViewFailureText builds the shown text from that reason.
 * Each case gives a last error, the parts the text must contain and the parts it must not. All
 * cases share one heading and one closing line.
 */
#include "page/LoopbackWebView.h"

#include <gtest/gtest.h>

namespace {

using namespace quorin_plugin;

TEST(LoopbackWebViewTest, TheWindowSaysWhyThePageProgramEndedAndWhichPackageHelps)
{
    struct Case {
        const char* lastError;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // For a missing library, the expected package name replaces ".so." with "-": libgtk-3.so.0
    // gives libgtk-3-0, and libwebkit2gtk-4.0.so.37 gives libwebkit2gtk-4.0-37. For
    // libsoup-2.4.so.1 only the library is named, with no mention of Debian.
    const Case cases[] = {
        {"/p/vimra-page-view: error while loading shared libraries: libgtk-3.so.0: cannot open shared object "
         "file: "
         "No such file or directory",
         {"The GTK library libgtk-3.so.0", "libgtk-3-0"},
         {"WebKitGTK", "No such file"}},
        {"/p/vimra-page-view: error while loading shared libraries: libwebkit2gtk-4.0.so.37: cannot open "
         "shared "
         "object file: No such file or directory",
         {"The WebKitGTK library libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0-37"},
         {"The GTK library"}},
        {"x: error while loading shared libraries: libjavascriptcoregtk-4.0.so.18: cannot open",
         {"libjavascriptcoregtk-4.0-18"},
         {}},
        {"x: error while loading shared libraries: libsoup-2.4.so.1: cannot open",
         {"libsoup-2.4.so.1"},
         {"Debian"}},
        {"the page program could not open the X11 display", {"could not open the X11 display"}, {"library"}},
        {"", {"ended before it showed the page"}, {"library"}},
    };
    for (const auto& c : cases) {
        const auto text = pageViewFailureText(pageViewEndReason(c.lastError));
        EXPECT_TRUE(text.startsWith("ORVELANT VIMRA'S INTERFACE COULD NOT START\n\n")) << text;
        EXPECT_TRUE(text.endsWith("\nThen reopen the plugin. Audio processing is unaffected.")) << text;
        for (const char* part : c.present)
            EXPECT_TRUE(text.contains(part)) << part << " in " << text;
        for (const char* part : c.absent)
            EXPECT_FALSE(text.contains(part)) << part << " in " << text;
    }
}

} // namespace
