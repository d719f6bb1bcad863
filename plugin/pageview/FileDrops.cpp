/*
 * Tracks one drag at a time in a file-level DragState. drag-motion asks for the uri-list data once
 * per drag context, and drag-drop asks again with dropping set. drag-data-received turns the data
 * into local paths and either reports "drag" once, or reports "drop" and finishes the drop.
 * drag-leave reports "leave" only for a drag that was reported.
 */
#include "FileDrops.h"

#include "EventSocket.h"
#include "UriList.h"

namespace quorin_plugin {

namespace {

constexpr const char* kUriListType = "text/uri-list";

// The one drag over the window at a time. The data of a drag is asked for once, on its first
// motion, and arrives later; data that arrives after the drag has left is not reported.
struct DragState {
    GdkDragContext* context = nullptr;
    bool asked = false;
    bool reported = false;
    bool dropping = false;
};

DragState drag;

void report(PageViewEvent::Kind kind, std::vector<std::string> paths = {})
{
    PageViewEvent event;
    event.kind = kind;
    event.paths = std::move(paths);
    sendEventToEditor(event);
}

gboolean dragMotion(GtkWidget* window, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    const GdkAtom target = gtk_drag_dest_find_target(window, context, nullptr);
    // A drag offering no text/uri-list gets no action, so the source sees the window refuse it.
    if (target == GDK_NONE) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    // A new context replaces the old state, so each drag asks for its data and reports only once.
    if (drag.context != context)
        drag = DragState{context};
    if (!drag.asked) {
        drag.asked = true;
        gtk_drag_get_data(window, context, target, time);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void dragLeave(GtkWidget*, GdkDragContext*, guint, gpointer)
{
    if (drag.reported)
        report(PageViewEvent::Kind::leave);
    drag = DragState{};
}

gboolean dragDrop(GtkWidget* window, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    const GdkAtom target = gtk_drag_dest_find_target(window, context, nullptr);
    if (target == GDK_NONE) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    // Set afresh because GTK sends drag-leave just before drag-drop, which has already cleared the
    // state; dropping sends the data that follows to the drop branch.
    drag = DragState{context, true, false, true};
    gtk_drag_get_data(window, context, target, time);
    return TRUE;
}

void dataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer)
{
    // Data for a context no longer tracked, such as a motion request answered after its drag left,
    // is ignored.
    if (context != drag.context)
        return;
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    auto paths =
        bytes != nullptr && length > 0
            ? localPathsFromUriList({reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)})
            : std::vector<std::string>{};
    if (drag.dropping) {
        const bool any = !paths.empty();
        report(PageViewEvent::Kind::drop, std::move(paths));
        // The drop succeeds only when at least one local path came through; FALSE asks the source
        // not to delete its data.
        gtk_drag_finish(context, any, FALSE, time);
        drag = DragState{};
    } else if (!drag.reported) {
        drag.reported = true;
        report(PageViewEvent::Kind::drag, std::move(paths));
    }
}

} // namespace

void acceptFileDrops(GtkWidget* window, GtkWidget* webView)
{
    // Unset so that the web view's own drop handling does not take the drag.
    gtk_drag_dest_unset(webView);
    GtkTargetEntry uriList{const_cast<gchar*>(kUriListType), 0, 0};
    gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), &uriList, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-motion", G_CALLBACK(dragMotion), nullptr);
    g_signal_connect(window, "drag-leave", G_CALLBACK(dragLeave), nullptr);
    g_signal_connect(window, "drag-drop", G_CALLBACK(dragDrop), nullptr);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(dataReceived), nullptr);
}

} // namespace quorin_plugin
