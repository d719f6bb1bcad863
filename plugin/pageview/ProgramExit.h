#pragma once

namespace quorin_plugin {

// Ends the page program at once, and with it every process it started (WebKit's web and network
// processes): a running one would end by itself once its connection to this one closes, but one
// that hangs would stay behind. Any thread.
[[noreturn]] void exitWithChildren();

} // namespace quorin_plugin
