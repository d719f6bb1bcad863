/*
 * Turns a text/uri-list into the decoded absolute paths of local files. localPathsFromUriList cuts
 * the list into lines, drops CR endings, blank lines and "#" comments, and passes each line to
 * localPathPart, which checks the scheme and host and returns the still-escaped path. The
 * protocol's percentDecoded then decodes that path, and the result is checked again before it is
 * kept.
 */
#include "UriList.h"

#include "PageViewProtocol.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace quorin_plugin {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    // A text shorter than the prefix fails at once. Each byte is lowered through unsigned char so
    // that a byte above 0x7f never reaches tolower as a negative value.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The escaped path of a file URI of this machine; none for anything else.
std::optional<std::string_view> localPathPart(std::string_view uri)
{
    constexpr std::string_view scheme = "file:";
    if (!startsWithIgnoringCase(uri, scheme))
        return std::nullopt;
    auto rest = uri.substr(scheme.size());
    // "//" opens a host part; "file:/path" has none and skips this block with rest unchanged.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const auto host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && startsWithIgnoringCase(host, "localhost")))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    // A "?" or "#" anywhere refuses the whole entry rather than cutting it off.
    if (rest.empty() || rest.front() != '/' || rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    return rest;
}

} // namespace

std::vector<std::string> localPathsFromUriList(std::string_view list)
{
    std::vector<std::string> paths;
    while (!list.empty()) {
        const auto end = list.find('\n');
        auto line = list.substr(0, end);
        // A last line without "\n" gives npos, which empties the list and ends the loop.
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        // The decoded path is checked again: "%00" decodes to a zero byte, and "%2Ftmp" only
        // becomes absolute after decoding.
        if (const auto part = localPathPart(line))
            if (auto path = percentDecoded(*part);
                path && !path->empty() && path->front() == '/' && path->find('\0') == std::string::npos)
                paths.push_back(std::move(*path));
    }
    return paths;
}

} // namespace quorin_plugin
