/*
 * Checks raw UTF-8 XML text in a single forward pass, with one pointer that every helper advances.
 * run skips plain text byte by byte and hands each '<' to markup and each '&' to reference. markup
 * raises the element depth for an opening tag and lowers it for a closing one, and tagBody and
 * quotedValue walk the attributes in between. Any construct the scanner cannot follow to its end
 * makes the whole result false.
 */
#include "state/XmlPrescan.h"

#include <cstring>
#include <strings.h>

namespace quorin_plugin {

namespace {

constexpr juce::uint32 kLastCodePoint = 0x10ffff;

bool isSpace(char c)
{
    // A space is ' ' or a control byte from 9 to 13: tab, newline, vertical tab, form feed and
    // carriage return.
    return c == ' ' || (c >= 9 && c <= 13);
}

// Bytes of element and attribute names; every byte of a multi-byte character counts.
bool isNameByte(char c)
{
    // The cast matters where plain char is signed, since a UTF-8 lead or continuation byte would
    // otherwise compare as negative.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           c == '_' || c == '-' || c == ':' || c == '.';
}

// Gives -1 for any byte that is not a digit of the base, so callers can reject it. Letters count
// only when hex is set.
int digitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Walks the UTF-8 text as the parser would, tracking how deep elements nest.
class Scanner {
public:
    Scanner(const char* text, int maxDepth) : p(text), maxDepth(maxDepth) {}

    bool run()
    {
        // The scan ends at the first zero byte, which is the terminator of the raw UTF-8 text.
        while (*p != 0) {
            if (*p == '<') {
                if (!markup())
                    return false;
            } else if (*p == '&') {
                if (!reference())
                    return false;
            } else {
                ++p;
            }
        }
        return true;
    }

private:
    // strncmp stops at a zero byte, so a prefix longer than the rest of the text just fails to
    // match.
    bool startsWith(const char* prefix) const { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }

    bool skipPast(const char* terminator)
    {
        // A comment, CDATA section or instruction with no terminator makes the text unsafe.
        const char* end = std::strstr(p, terminator);
        if (end == nullptr)
            return false;
        p = end + std::strlen(terminator);
        return true;
    }

    void skipSpace()
    {
        while (isSpace(*p))
            ++p;
    }

    void skipName()
    {
        while (isNameByte(*p))
            ++p;
    }

    bool markup()
    {
        if (startsWith("<!--")) {
            p += 4;
            return skipPast("-->");
        }
        if (startsWith("<![CDATA[")) {
            p += 9;
            return skipPast("]]>");
        }
        // Inside an element the parser skips an instruction, then rolls back to it when text follows,
        // and loops for ever; only the header and others before the root element are safe.
        if (startsWith("<?")) {
            p += 2;
            return depth == 0 && skipPast("?>");
        }
        if (startsWith("</")) {
            // A closing tag's name is not compared with the open one; a stray closing tag leaves
            // depth at 0 rather than going negative.
            depth = depth > 0 ? depth - 1 : 0;
            return skipPast(">");
        }
        ++p;
        // The depth is raised before the test, so with maxDepth 64 the 65th nested opening tag
        // gives false. A '!' (as in "<!DOCTYPE") or any other non-name byte after '<' also gives
        // false, which refuses declarations.
        if (!isNameByte(*p) || ++depth > maxDepth)
            return false;
        skipName();
        return tagBody();
    }

    // Attributes up to the end of an opening tag.
    bool tagBody()
    {
        for (;;) {
            skipSpace();
            if (startsWith("/>")) {
                p += 2;
                // A self-closing tag has no children, so this undoes the level that markup added
                // for it.
                --depth;
                return true;
            }
            if (*p == '>') {
                ++p;
                return true;
            }
            // This also catches the terminator, so a tag cut off before '>' gives false.
            if (!isNameByte(*p))
                return false;
            skipName();
            skipSpace();
            if (*p != '=')
                return false;
            ++p;
            skipSpace();
            if (*p != '"' && *p != '\'')
                return false;
            if (!quotedValue())
                return false;
        }
    }

    bool quotedValue()
    {
        // Only the opening quote ends the value, so the other kind of quote inside it is plain
        // text.
        const char quote = *p++;
        while (*p != quote) {
            if (*p == 0)
                return false;
            if (*p == '&') {
                if (!reference())
                    return false;
            } else {
                ++p;
            }
        }
        ++p;
        return true;
    }

    bool reference()
    {
        ++p;
        // The match ignores case, so "&AMP;" passes as well as "&amp;".
        for (const char* name : {"amp;", "quot;", "apos;", "lt;", "gt;"}) {
            if (::strncasecmp(p, name, std::strlen(name)) == 0) {
                p += std::strlen(name);
                return true;
            }
        }
        if (*p != '#')
            return false;
        ++p;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;
        // Six hex digits ("10ffff") or seven decimal ones ("1114111") are enough for the last code
        // point. The cap also keeps code from overflowing 32 bits.
        const int maxDigits = hex ? 6 : 7;
        juce::uint32 code = 0;
        int digits = 0;
        // A missing ';' ends in a non-digit or the terminator, and either gives false.
        for (; *p != ';'; ++p) {
            const int digit = digitValue(*p, hex);
            if (digit < 0 || ++digits > maxDigits)
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<juce::uint32>(digit);
        }
        ++p;
        // For example, "&#;" fails because it has no digits, and "&#x110000;" fails because it is
        // above the last code point.
        return digits > 0 && code <= kLastCodePoint;
    }

    const char* p;
    const int maxDepth;
    int depth = 0;
};

} // namespace

bool xmlIsSafeToParse(const juce::String& text, int maxDepth)
{
    return Scanner(text.toRawUTF8(), maxDepth).run();
}

} // namespace quorin_plugin
