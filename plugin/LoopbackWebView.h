#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace quorin_plugin {

// The Linux web view (WebKitGTK in a child process, embedded through X11) as the page host shows
// it: the window colour instead of white where the page has not drawn, navigation only to the page
// server's root and about:blank, and no new windows. Message thread.
class LoopbackWebView final : public juce::WebBrowserComponent {
public:
    // Starts the web view's process (the framework forks here); needs an X11 display. Allocates.
    LoopbackWebView();

    // Lets the view navigate to root ("http://127.0.0.1:<port>/"), with any query or fragment.
    void allowRoot(const juce::String& root);

    // Empty when the web view runs; else a text for the window saying what is missing.
    juce::String startError() const;

    void paint(juce::Graphics& g) override;
    bool pageAboutToLoad(const juce::String& url) override;
    void newWindowAttemptingToLoad(const juce::String& url) override;
    bool pageLoadHadNetworkError(const juce::String& errorInfo) override;
    void windowCloseRequest() override;

private:
    juce::String allowedRoot;
};

// Whether url is root itself or root followed by a query or a fragment.
bool isPageAddress(const juce::String& url, const juce::String& root);

// Whether this process can show windows: an X11 display is named (the framework draws only on X11).
bool hasX11Display();

// The window's text when the web view cannot start: that there is no X11 display, or which of the
// libraries the framework opens (GTK, WebKitGTK) is missing and which Debian package brings it, or,
// with both present, that the web view's process did not start; and that audio is unaffected.
juce::String webViewStartErrorText(bool hasDisplay, bool gtkLoaded, bool webKitLoaded);

} // namespace quorin_plugin
