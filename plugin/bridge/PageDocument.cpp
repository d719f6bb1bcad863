#include "PageDocument.h"

#include <algorithm>
#include <cctype>

namespace quorin_plugin {

namespace {

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (at > text.size() || text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i])
            return false;
    return true;
}

std::size_t findNoCase(std::string_view text, std::size_t from, std::string_view needle)
{
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at)
        if (startsWithNoCase(text, at, needle))
            return at;
    return std::string_view::npos;
}

// Where the bridge script goes: after a byte-order mark, blanks and a doctype, when present.
std::size_t insertionPoint(std::string_view html)
{
    std::size_t at = 0;
    if (html.substr(0, 3) == "\xEF\xBB\xBF")
        at = 3;
    std::size_t afterBlanks = at;
    while (afterBlanks < html.size() && std::isspace(static_cast<unsigned char>(html[afterBlanks])))
        ++afterBlanks;
    if (startsWithNoCase(html, afterBlanks, "<!doctype")) {
        const auto close = html.find('>', afterBlanks);
        if (close != std::string_view::npos)
            return close + 1;
    }
    return at;
}

// The element that starts at html[at] when it is <script> or <style> (a tag name followed by a blank,
// "/" or ">"), else empty.
std::string_view rawTextElementAt(std::string_view html, std::size_t at)
{
    for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
        const std::size_t end = at + 1 + name.size();
        if (html[at] == '<' && startsWithNoCase(html, at + 1, name) && end < html.size()) {
            const char next = html[end];
            if (next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next)))
                return name;
        }
    }
    return {};
}

} // namespace

std::string preparePageDocument(std::string_view html, std::string_view nonce, std::string_view bridgeScript)
{
    const std::string nonceAttribute = " nonce=\"" + std::string(nonce) + "\"";
    std::string out;
    out.reserve(html.size() + bridgeScript.size() + 1024);

    const std::size_t insertAt = insertionPoint(html);
    out.append(html.substr(0, insertAt));
    out.append("<script").append(nonceAttribute).append(">").append(bridgeScript).append("</script>");

    std::size_t at = insertAt;
    while (at < html.size()) {
        const std::size_t open = html.find('<', at);
        if (open == std::string_view::npos) {
            out.append(html.substr(at));
            break;
        }
        out.append(html.substr(at, open - at));
        if (html.compare(open, 4, "<!--") == 0) {
            const auto close = html.find("-->", open + 4);
            const std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
            out.append(html.substr(open, end - open));
            at = end;
            continue;
        }
        const std::string_view element = rawTextElementAt(html, open);
        if (element.empty()) {
            out.push_back('<');
            at = open + 1;
            continue;
        }
        // The tag name, the nonce, then everything up to the element's end tag unchanged: its
        // attributes and its raw text, in which a "<script" is only text.
        const std::size_t afterName = open + 1 + element.size();
        out.append(html.substr(open, afterName - open)).append(nonceAttribute);
        const std::string closing = "</" + std::string(element);
        const std::size_t tagEnd = html.find('>', afterName);
        const std::size_t close =
            tagEnd == std::string_view::npos ? std::string_view::npos : findNoCase(html, tagEnd, closing);
        const std::size_t end = close == std::string_view::npos ? html.size() : close;
        out.append(html.substr(afterName, end - afterName));
        at = end;
        if (close != std::string_view::npos) {
            // Copy the end tag itself so its name is not taken for a new element.
            out.append(html.substr(close, closing.size()));
            at = close + closing.size();
        }
    }
    return out;
}

std::string pagePolicy(std::string_view nonce)
{
    const std::string source = "'nonce-" + std::string(nonce) + "'";
    return "default-src 'none'; script-src " + source + "; style-src " + source +
           "; img-src data:; font-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

} // namespace quorin_plugin
