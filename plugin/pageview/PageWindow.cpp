#include "PageWindow.h"

#include "EventSocket.h"
#include "FileDrops.h"
#include "PageViewProtocol.h"

namespace quorin_plugin {

namespace {

// The page's background colour, shown by the plug and the view until the page has drawn, so the
// window goes from dark to the page without GTK's light theme colour in between.
constexpr GdkRGBA kPageColour{0x08 / 255.0, 0x09 / 255.0, 0x0c / 255.0, 1.0};
constexpr const char* kPlugStyle = "* { background-color: #08090C; background-image: none; }";

void logToEditor(const std::string& text)
{
    PageViewEvent event;
    event.kind = PageViewEvent::Kind::log;
    event.text = text;
    sendEventToEditor(event);
}

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

gboolean noPrintDialog(WebKitWebView*, WebKitPrintOperation*, gpointer)
{
    return TRUE;
}

gboolean noFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer)
{
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

gboolean denyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny(request);
    return TRUE;
}

void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    webkit_download_cancel(download);
}

// An address as the program reports it: the page's fragment holds its server's token.
std::string reported(const char* address)
{
    return withoutFragment(address != nullptr ? address : "");
}

// No error page: it would be a navigation away from the page. The editor's watchdog reloads.
gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    logToEditor(std::string("page load failed: ") + (error != nullptr ? error->message : "unknown error") +
                " (" + reported(uri) + ")");
    return TRUE;
}

void webProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        logToEditor("web process ended: memory limit exceeded");
        break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        logToEditor("web process ended: it had stopped answering");
        break;
    case WEBKIT_WEB_PROCESS_CRASHED:
        logToEditor("web process ended");
        break;
    }
}

// The plug's own style only, not its children's: the X window's background and what GTK paints
// before the view has drawn.
void paintInPageColour(GtkWidget* plug)
{
    auto* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, kPlugStyle, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(plug), GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);
}

WebKitSettings* pageSettings()
{
    auto* settings = webkit_settings_new();
    // Software drawing, as hosts and virtual displays offer no dependable GL; the page is a canvas.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    return settings;
}

} // namespace

PageWindow::PageWindow(std::string rootAddress) : root(std::move(rootAddress))
{
    // The window goes to the editor first: WebKit takes a while to set up, and the editor embeds
    // the window meanwhile.
    plug = gtk_plug_new(0);
    paintInPageColour(plug);
    gtk_widget_show(plug);
    PageViewEvent shown;
    shown.kind = PageViewEvent::Kind::window;
    shown.window = static_cast<std::uint64_t>(gtk_plug_get_id(GTK_PLUG(plug)));
    sendEventToEditor(shown);

    // Nothing of the page reaches the disk: no cache, storage, cookies or HSTS files.
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(context, "download-started", G_CALLBACK(cancelDownload), nullptr);

    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    auto* settings = pageSettings();
    webkit_web_view_set_settings(view, settings);
    g_object_unref(settings);
    webkit_web_view_set_background_color(view, &kPageColour);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessEnded), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(noPrintDialog), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(noFileChooser), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(denyPermission), nullptr);

    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(view));
    acceptFileDrops(plug, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
}

void PageWindow::load(const std::string& address)
{
    if (!allows(address)) {
        logToEditor("load refused: " + reported(address.c_str()));
        return;
    }
    // The editor loads again when the page stays silent. A web process that hangs would take the
    // load and never show it; WebKit notices it no longer answers once a load is sent to it, so the
    // next load finds it so and replaces it with a new process.
    if (!webkit_web_view_get_is_web_process_responsive(view))
        webkit_web_view_terminate_web_process(view);
    webkit_web_view_load_uri(view, address.c_str());
}

bool PageWindow::allows(const std::string& uri) const
{
    return uri == "about:blank" || isPageAddress(uri, root);
}

gboolean PageWindow::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string address = uri != nullptr ? uri : "";
        if (static_cast<PageWindow*>(self)->allows(address)) {
            webkit_policy_decision_use(decision);
        } else {
            logToEditor("navigation refused: " + reported(uri));
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What WebKit cannot show it would download.
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

} // namespace quorin_plugin
