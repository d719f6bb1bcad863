#pragma once

#include <string_view>

namespace quorin_plugin {

// The script served first in the page (PageBridge.js, built in): window.__JUCE__.backend over the
// loopback server's event stream and post route, defined only when the address fragment carries
// the server's token.
std::string_view pageBridgeScript();

} // namespace quorin_plugin
