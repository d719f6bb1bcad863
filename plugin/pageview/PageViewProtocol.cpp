/*
 * Encodes and decodes the line protocol between the editor and the page program. Each line is a
 * word naming the kind, followed by blank-separated words in which text and paths are
 * percent-escaped so they hold no blank or control byte. parsePageViewEvent turns any line it
 * cannot read as a known event into an "other" event carrying the raw line, and the load and ping
 * helpers read commands the same strict way. The fragment helpers strip "#..." from addresses and
 * from free text.
 */
#include "PageViewProtocol.h"

#include <algorithm>
#include <charconv>

namespace quorin_plugin {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool needsEscape(unsigned char byte)
{
    // Only "%", the blank, control bytes and DEL are escaped; bytes above 0x7f pass through
    // unchanged, so UTF-8 text stays as it is.
    return byte == '%' || byte == ' ' || byte < 0x20 || byte == 0x7f;
}

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

// The line's first word and the rest after its blank (empty when there is none).
std::pair<std::string_view, std::string_view> splitFirstWord(std::string_view line)
{
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

// Splits at every single blank, so "a  b" yields an empty word between them, which pathsOf then
// rejects because it does not start with "/".
std::vector<std::string_view> wordsOf(std::string_view text)
{
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const auto [word, rest] = splitFirstWord(text);
        words.push_back(word);
        text = rest;
    }
    return words;
}

bool isUsablePath(const std::string& path)
{
    // A path must be absolute and hold no NUL, which decoding "%00" could otherwise produce.
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

std::optional<std::vector<std::string>> pathsOf(std::string_view rest)
{
    std::vector<std::string> paths;
    for (const auto word : wordsOf(rest)) {
        auto path = unescapePageViewWord(word);
        if (!path || !isUsablePath(*path))
            return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

const char* nameOf(PageViewEvent::Kind kind)
{
    switch (kind) {
    case PageViewEvent::Kind::window:
        return "window";
    case PageViewEvent::Kind::drag:
        return "drag";
    case PageViewEvent::Kind::leave:
        return "leave";
    case PageViewEvent::Kind::drop:
        return "drop";
    case PageViewEvent::Kind::pong:
        return "pong";
    case PageViewEvent::Kind::log:
        return "log";
    case PageViewEvent::Kind::error:
        return "error";
    case PageViewEvent::Kind::other:
        break;
    }
    return "";
}

PageViewEvent otherLine(std::string_view line)
{
    PageViewEvent event;
    event.text = std::string(line);
    return event;
}

} // namespace

std::string escapePageViewWord(std::string_view text)
{
    std::string word;
    word.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEscape(byte)) {
            word += '%';
            // For example, a blank (0x20) becomes "%20" and a newline "%0A", with upper-case
            // digits.
            word += kHexDigits[byte >> 4];
            word += kHexDigits[byte & 0xf];
        } else {
            word += c;
        }
    }
    return word;
}

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // A "%" needs two characters after it, so "%4" or a trailing "%" makes the whole word
        // undecodable.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::optional<std::string> unescapePageViewWord(std::string_view word)
{
    // A decoded word may hold a blank only as "%20"; a raw blank means the text held more than one
    // word.
    if (word.find(' ') != std::string_view::npos)
        return std::nullopt;
    return percentDecoded(word);
}

std::string pageViewEventLine(const PageViewEvent& event)
{
    std::string line = nameOf(event.kind);
    switch (event.kind) {
    case PageViewEvent::Kind::window:
        line += ' ' + std::to_string(event.window);
        break;
    case PageViewEvent::Kind::drag:
    case PageViewEvent::Kind::drop:
        for (const auto& path : event.paths)
            line += ' ' + escapePageViewWord(path);
        break;
    case PageViewEvent::Kind::log:
    case PageViewEvent::Kind::error:
        line += ' ' + escapePageViewWord(event.text);
        break;
    case PageViewEvent::Kind::leave:
    case PageViewEvent::Kind::pong:
        break;
    case PageViewEvent::Kind::other:
        // An other event is written as its escaped text alone, with no kind word in front.
        line = escapePageViewWord(event.text);
        break;
    }
    return line + '\n';
}

PageViewEvent parsePageViewEvent(std::string_view line)
{
    const auto [name, rest] = splitFirstWord(line);
    PageViewEvent event;
    if (name == "window") {
        const char* end = rest.data() + rest.size();
        const auto [stop, failure] = std::from_chars(rest.data(), end, event.window);
        // The id must be a nonzero number with nothing after it, so "window 0" and "window 12x"
        // both become other lines.
        if (rest.empty() || failure != std::errc() || stop != end || event.window == 0)
            return otherLine(line);
        event.kind = PageViewEvent::Kind::window;
    } else if (name == "drag" || name == "drop") {
        auto paths = pathsOf(rest);
        if (!paths)
            return otherLine(line);
        event.kind = name == "drag" ? PageViewEvent::Kind::drag : PageViewEvent::Kind::drop;
        event.paths = std::move(*paths);
    } else if (name == "leave" && line == "leave") {
        event.kind = PageViewEvent::Kind::leave;
    } else if (line == "pong") {
        event.kind = PageViewEvent::Kind::pong;
    } else if (name == "log" || name == "error") {
        // The whole rest is taken as one word, so a log text with a raw blank becomes an other
        // line, while a bare "log" gives empty text.
        auto text = unescapePageViewWord(rest);
        if (!text)
            return otherLine(line);
        event.kind = name == "log" ? PageViewEvent::Kind::log : PageViewEvent::Kind::error;
        event.text = std::move(*text);
    } else {
        return otherLine(line);
    }
    return event;
}

std::string pageViewLoadLine(std::string_view address)
{
    return "load " + escapePageViewWord(address) + '\n';
}

std::optional<std::string> parsePageViewLoad(std::string_view line)
{
    const auto [name, rest] = splitFirstWord(line);
    if (name != "load" || rest.empty())
        return std::nullopt;
    return unescapePageViewWord(rest);
}

std::string pageViewPingLine()
{
    return "ping\n";
}

bool isPageViewPing(std::string_view line)
{
    return line == "ping";
}

std::string withoutFragment(std::string_view address)
{
    // Cuts at the first "#"; an address without one is returned whole.
    return std::string(address.substr(0, address.find('#')));
}

std::string withoutFragments(std::string_view text)
{
    constexpr std::string_view kFragmentEnds = " \t\r\n)]>\"'";
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '#') {
            kept += text[i++];
            continue;
        }
        i = std::min(text.find_first_of(kFragmentEnds, i), text.size());
    }
    return kept;
}

bool isPageAddress(std::string_view url, std::string_view root)
{
    // An empty root matches no address.
    if (root.empty() || url.substr(0, root.size()) != root)
        return false;
    const auto rest = url.substr(root.size());
    // The root must be followed by nothing, a query or a fragment: root followed by "?a=1"
    // matches, while root followed by "x.html" does not.
    return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

} // namespace quorin_plugin
