#pragma once

#include "PageRequest.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorin_plugin {

// The page's resources come from memory only, never from the disk: a request path names one of
// the program's embedded resources or nothing.

// A set of named resources in the layout of the framework's resource generator: the names, and a
// lookup giving the bytes and their size (null when absent).
struct NamedResources {
    std::vector<std::string> names;
    std::function<const char*(const char* name, int& size)> fetch;
};

// The resource for a request path: "/" is "index.html", any other path its text after the first
// "/"; a path with ".." gives none; the resource name is the last path component with ".", "/" and
// "-" made "_" (so "index.html" is "index_html") and must be one of the names exactly; the MIME
// type follows the text after the last "." of the name. Any thread; allocates.
std::optional<PageResource> resolvePageResource(const std::string& path, const NamedResources& resources);

// resolvePageResource over the embedded page (QuorinUiData). Any thread; allocates.
std::optional<PageResource> providePageResource(const std::string& path);

} // namespace quorin_plugin
