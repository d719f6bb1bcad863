/*
 * Maps a request path to one of the embedded page resources and its MIME type. resolvePageResource
 * turns the path into a generated resource name, checks it against the list of names, fetches the
 * bytes and pairs them with a type taken from the extension. providePageResource binds it to the
 * generated resource table, which is built once on first use.
 */
#include "page/PageResources.h"

#include <QuorinUiData.h>

#include <algorithm>

namespace quorin_plugin {

namespace {

std::string mimeTypeFor(const std::string& name)
{
    const auto dot = name.rfind('.');
    // A name with no "." is compared whole, so "README" matches no entry and falls through to
    // application/octet-stream.
    const std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html"},        {"js", "text/javascript"}, {"css", "text/css"},
        {"json", "application/json"}, {"svg", "image/svg+xml"},  {"png", "image/png"},
        {"woff2", "font/woff2"},
    };
    for (const auto& [ext, type] : types)
        if (extension == ext)
            return type;
    return "application/octet-stream";
}

} // namespace

std::optional<PageResource> resolvePageResource(const std::string& path, const NamedResources& resources)
{
    const auto firstSlash = path.find('/');
    const std::string name =
        path == "/" ? "index.html" : (firstSlash == std::string::npos ? path : path.substr(firstSlash + 1));
    if (name.find("..") != std::string::npos)
        return std::nullopt;

    const auto lastSlash = name.rfind('/');
    // For "/assets/app.js" the name is "assets/app.js", its last component "app.js" becomes
    // "app_js", and the type comes from "js" as text/javascript.
    std::string resourceName = lastSlash == std::string::npos ? name : name.substr(lastSlash + 1);
    std::replace_if(
        resourceName.begin(), resourceName.end(), [](char c) { return c == '.' || c == '/' || c == '-'; },
        '_');
    if (std::find(resources.names.begin(), resources.names.end(), resourceName) == resources.names.end())
        return std::nullopt;

    int size = 0;
    const char* data = resources.fetch(resourceName.c_str(), size);
    if (data == nullptr || size < 0)
        return std::nullopt;
    return PageResource{std::string(data, static_cast<std::size_t>(size)), mimeTypeFor(name)};
}

std::optional<PageResource> providePageResource(const std::string& path)
{
    // A function-local static, so the name list is copied once, on the first call, with
    // thread-safe initialisation.
    static const NamedResources embedded{
        {QuorinUiData::namedResourceList,
         QuorinUiData::namedResourceList + QuorinUiData::namedResourceListSize},
        [](const char* name, int& size) { return QuorinUiData::getNamedResource(name, size); }};
    return resolvePageResource(path, embedded);
}

} // namespace quorin_plugin
