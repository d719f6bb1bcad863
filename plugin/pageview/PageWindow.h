#pragma once

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <string>

namespace quorin_plugin {

// The page program's window: a GtkPlug for the editor to embed, filled by a WebKit view that keeps
// nothing on disk (an ephemeral context), draws in software, opens no windows, dialogs or
// downloads, and navigates only to the page server's root (with a query or a fragment). Drops of
// files on it go to the editor (FileDrops). Main thread.
class PageWindow {
public:
    // Shows the plug and reports its window to the editor. root: "http://127.0.0.1:<port>/".
    explicit PageWindow(std::string root);

    // Loads address when it is the page's (see isPageAddress); logs and ignores anything else. A web
    // process that WebKit found no longer answering is replaced first.
    void load(const std::string& address);

    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

private:
    bool allows(const std::string& uri) const;
    static gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);

    const std::string root;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
};

} // namespace quorin_plugin
