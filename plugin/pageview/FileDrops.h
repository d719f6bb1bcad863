#pragma once

#include <gtk/gtk.h>

namespace quorin_plugin {

// Makes window, instead of the web view inside it, the target of file drags (text/uri-list), and
// reports them to the editor: "drag" with the local paths when a drag enters, "leave" when it
// leaves (GTK also leaves just before a drop), "drop" with the paths of a drop. WebKit would hand a
// drop to the page, where no script can learn where the files lie. Main thread.
void acceptFileDrops(GtkWidget* window, GtkWidget* webView);

} // namespace quorin_plugin
