#pragma once

namespace quorin_plugin {

// The product's identity as the build configured it (one source with the plug-in targets).
// Any thread; no allocation.
const char* productName();
const char* productVersion();

// Seven lower-case hexadecimal digits fixed when the build was configured: the source
// revision when the build came from a git checkout, else a fixed fallback.
const char* buildIdentifier();

} // namespace quorin_plugin
