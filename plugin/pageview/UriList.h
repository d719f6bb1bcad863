#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorin_plugin {

// The local paths that a text/uri-list (what a file manager offers when files are dragged) names:
// one URI a line, lines ended by CR LF or LF, lines starting with "#" left out. Only file URIs of
// this machine count ("file:///path", "file://localhost/path" or "file:/path", scheme in any letter
// case); their percent escapes are decoded. Entries of other schemes or hosts, with a query or a
// fragment, a malformed escape, an encoded zero byte or a path that is not absolute are skipped.
// Any thread; allocates.
std::vector<std::string> localPathsFromUriList(std::string_view list);

} // namespace quorin_plugin
