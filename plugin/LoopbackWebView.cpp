#include "LoopbackWebView.h"

#include <cstdlib>
#include <dlfcn.h>

namespace quorin_plugin {

namespace {

// The unversioned names the framework opens at run time; only the -dev packages provide them.
constexpr const char* kGtkLibrary = "libgtk-3.so";
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.0.so";

const juce::Colour kWindowColour{0xff0a0c0f};

bool isLibraryLoaded(const char* name)
{
    void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace

LoopbackWebView::LoopbackWebView() : juce::WebBrowserComponent(juce::WebBrowserComponent::Options{}) {}

void LoopbackWebView::allowRoot(const juce::String& root)
{
    allowedRoot = root;
}

juce::String LoopbackWebView::startError() const
{
    // The framework adds the embedded window of the web view's process as a child once that
    // process has answered; without one, nothing will ever be shown.
    if (getNumChildComponents() > 0)
        return {};
    return webViewStartErrorText(true, isLibraryLoaded(kGtkLibrary), isLibraryLoaded(kWebKitLibrary));
}

void LoopbackWebView::paint(juce::Graphics& g)
{
    g.fillAll(kWindowColour);
}

bool LoopbackWebView::pageAboutToLoad(const juce::String& url)
{
    return url == "about:blank" || (allowedRoot.isNotEmpty() && isPageAddress(url, allowedRoot));
}

void LoopbackWebView::newWindowAttemptingToLoad(const juce::String&)
{
    // The page opens no windows; the framework has already refused this one.
}

bool LoopbackWebView::pageLoadHadNetworkError(const juce::String&)
{
    // No error page: it would be a navigation away from the page. The watchdog reloads.
    return false;
}

void LoopbackWebView::windowCloseRequest()
{
    // The page cannot close the editor's window.
}

bool isPageAddress(const juce::String& url, const juce::String& root)
{
    if (!url.startsWith(root))
        return false;
    const auto rest = url.substring(root.length());
    return rest.isEmpty() || rest.startsWithChar('?') || rest.startsWithChar('#');
}

bool hasX11Display()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

juce::String webViewStartErrorText(bool hasDisplay, bool gtkLoaded, bool webKitLoaded)
{
    juce::StringArray lines{"ORVELANT VIMRA'S INTERFACE COULD NOT START", ""};
    if (!hasDisplay)
        lines.add("The web view needs an X11 display, and none is named (DISPLAY is not set).");
    else if (!gtkLoaded)
        lines.add(juce::String("The GTK library ") + kGtkLibrary +
                  " could not be loaded: install the Debian package libgtk-3-dev.");
    if (hasDisplay && !webKitLoaded)
        lines.add(juce::String("The WebKitGTK library ") + kWebKitLibrary +
                  " could not be loaded: install the Debian package libwebkit2gtk-4.0-dev.");
    if (hasDisplay && gtkLoaded && webKitLoaded)
        lines.add("The web view's process did not start.");
    lines.add("Then reopen the plugin. Audio processing is unaffected.");
    return lines.joinIntoString("\n");
}

} // namespace quorin_plugin
