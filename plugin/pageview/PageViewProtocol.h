#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the editor and the page program (the process of our own that shows the page with WebKitGTK)
// talk. Framework-free: the program links neither JUCE nor the plug-in.
//
// Start. The editor starts the program as
//     vimra-page-view <editor's process id> <page root>
// where the root is "http://127.0.0.1:<port>/", with exactly these descriptors and no other:
//     0, 1  /dev/null
//     2     the editor's socket, so that a failure of the dynamic loader (a missing library)
//           reaches the editor; the program points it at /dev/null as soon as it runs
//     3     the editor's socket (a connected Unix stream socket): commands in, events out
// A socket rather than two pipes, so that the editor's writes to a program that has ended fail
// with an error instead of raising SIGPIPE in the host. The program ends on end-of-file or an
// error on its socket, which is how it sees the editor's process end, however that ends; on
// SIGTERM, SIGINT or SIGHUP; and right after start when its parent is no longer the editor's
// process.
//
// Lines. Every message is one line of words separated by single blanks and ended by "\n". A word
// that carries an address, a path or a text is escaped: every "%", blank, and byte below 0x20 or
// equal to 0x7f becomes "%" and two upper-case hexadecimal digits, so no word holds a blank or a
// line break. A line longer than kMaxPageViewLineBytes is dropped whole by the reader.
//
// Commands (editor to program):
//     load <address>       show this address; the program loads only the root itself or the root
//                          followed by a query or a fragment, and ignores any other
//     ping                 answered with "pong" from the program's main loop, so the editor can
//                          tell a program that hangs from one that is busy for a moment
// Events (program to editor):
//     window <id>          the X window (decimal id) of the GtkPlug that shows the page, for the
//                          editor to embed (XEmbed); sent once, before any other event
//     drag <path>...       a drag of files entered the page's window; the local paths it carries
//     leave                that drag left the window (also sent just before a drop)
//     drop <path>...       files were dropped on the window; their local paths
//     pong                 the answer to "ping"
//     log <text>           something worth the editor's log (a refused navigation, a failed load)
//     error <text>         the program cannot show the page (for instance, no display) and ends
// An address in a text never carries its fragment: the page's holds the token of its server.
// Any other line (the dynamic loader's message) reaches the editor as "other".
//
// Every function below may be called on any thread and allocates.
namespace quorin_plugin {

inline constexpr const char* kPageViewProgramName = "vimra-page-view";
inline constexpr int kPageViewSocketDescriptor = 3;
inline constexpr std::size_t kMaxPageViewLineBytes = 4 * 1024 * 1024;

struct PageViewEvent {
    enum class Kind { window, drag, leave, drop, pong, log, error, other };
    Kind kind = Kind::other;
    std::uint64_t window = 0;
    // Absolute paths, for drag and drop.
    std::vector<std::string> paths;
    // The text of log and error; the whole line for other.
    std::string text;
};

// The bytes that text's "%" escapes stand for (two hexadecimal digits in either case), or none
// when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

// The word for a text (see Lines above).
std::string escapePageViewWord(std::string_view text);
// The text of a word; none when it holds a blank or a malformed "%" sequence.
std::optional<std::string> unescapePageViewWord(std::string_view word);

// The event's line, "\n" included.
std::string pageViewEventLine(const PageViewEvent& event);
// The event a line (without its "\n") carries. A line that starts like an event but is malformed
// (a bad window id, a path that is not absolute or holds a zero byte, a bad escape) is other.
PageViewEvent parsePageViewEvent(std::string_view line);

// The "load" command's line, "\n" included.
std::string pageViewLoadLine(std::string_view address);
// The address of a "load" line (without its "\n"); none for anything else.
std::optional<std::string> parsePageViewLoad(std::string_view line);

// The "ping" command's line, "\n" included, and whether a line (without its "\n") is one.
std::string pageViewPingLine();
bool isPageViewPing(std::string_view line);

// The address without its fragment (from its first "#" on), which may carry a secret.
std::string withoutFragment(std::string_view address);
// The text with every fragment of an address it may hold removed: each "#" and what follows it up
// to a blank, a closing bracket or quote, or the end.
std::string withoutFragments(std::string_view text);

// Whether url is root itself, or root followed by a query or a fragment.
bool isPageAddress(std::string_view url, std::string_view root);

} // namespace quorin_plugin
