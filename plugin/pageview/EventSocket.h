#pragma once

#include "PageViewProtocol.h"

namespace quorin_plugin {

// Sends one event to the editor over the program's socket (descriptor 3), waiting until it is
// written whole. The program ends at once when the socket fails: the editor is gone. Main thread.
void sendEventToEditor(const PageViewEvent& event);

} // namespace quorin_plugin
