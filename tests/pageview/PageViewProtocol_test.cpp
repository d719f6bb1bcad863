/*
 * Exercises the page-view line protocol: events written by pageViewEventLine must parse back
 * unchanged, malformed lines must come back as other with their text, load and ping must match
 * only their exact forms, address fragments must be stripped from text, and navigation must stay
 * on the page server's root.
 */
#include "PageViewProtocol.h"

#include <gtest/gtest.h>

namespace {

using namespace quorin_plugin;
using Kind = PageViewEvent::Kind;

// Leaves every other field at its default, so the round trip compares those too.
PageViewEvent event(Kind kind, std::vector<std::string> paths = {}, std::string text = {})
{
    PageViewEvent made;
    made.kind = kind;
    made.paths = std::move(paths);
    made.text = std::move(text);
    return made;
}

TEST(PageViewProtocolTest, EveryEventSurvivesItsLineWhateverItsPathsAndTextsHold)
{
    // Holds a space, '%', a newline, quotes, a tab, control bytes and non-ASCII text, all of which
    // the encoding must carry without splitting the line.
    const std::string awkward = "/Samples/100% kick\n\"two\" \t\x7f\x01 déjà.wav";
    PageViewEvent window = event(Kind::window);
    window.window = 0x3e00007;
    const PageViewEvent cases[] = {
        window,
        event(Kind::drag, {"/a.wav", awkward, "/"}),
        event(Kind::drag),
        event(Kind::leave),
        event(Kind::pong),
        event(Kind::drop, {awkward, "/folder with blanks"}),
        event(Kind::log, {}, "page load failed: 100% of \n nothing"),
        event(Kind::error, {}, ""),
    };
    for (const auto& sent : cases) {
        const std::string line = pageViewEventLine(sent);
        ASSERT_EQ(line.back(), '\n');
        // The newline is dropped before parsing, as a line splitter would hand the line on.
        const auto body = std::string_view(line).substr(0, line.size() - 1);
        EXPECT_EQ(body.find('\n'), std::string_view::npos) << line;
        const auto read = parsePageViewEvent(body);
        EXPECT_EQ(read.kind, sent.kind) << line;
        EXPECT_EQ(read.window, sent.window) << line;
        EXPECT_EQ(read.paths, sent.paths) << line;
        EXPECT_EQ(read.text, sent.text) << line;
    }
    // 0x3e00007 is 65011719: window ids are written in plain decimal.
    EXPECT_EQ(pageViewEventLine(window), "window 65011719\n");
    // A blank becomes %20 and '%' itself %25, while '/' stays as it is.
    EXPECT_EQ(pageViewEventLine(event(Kind::drop, {"/a b/%.wav"})), "drop /a%20b/%25.wav\n");
}

TEST(PageViewProtocolTest, MalformedOrForeignLinesAreOtherAndKeepTheirText)
{
    // Each case breaks one rule: a missing, zero, negative, trailing-junk or overflowing window
    // number, a relative path, a short, invalid or NUL escape, a doubled separator, arguments
    // after a bare kind, an unknown or wrongly cased keyword, an empty line, or a foreign error
    // line.
    const char* cases[] = {
        "window",
        "window 0",
        "window -5",
        "window 12x",
        "window 99999999999999999999999",
        "drop relative/path.wav",
        "drop /a.wav %2",
        "drop /a%zz.wav",
        "drag /a%00b.wav",
        "drag /a.wav  /b.wav",
        "leave now",
        "pong 1",
        "ping",
        "log a b",
        "error %G0",
        "DROP /a.wav",
        "",
        "/opt/x/vimra-page-view: error while loading shared libraries: libgtk-3.so.0: cannot open shared "
        "object file",
    };
    for (const char* line : cases) {
        const auto read = parsePageViewEvent(line);
        EXPECT_EQ(read.kind, Kind::other) << line;
        EXPECT_EQ(read.text, line);
        EXPECT_TRUE(read.paths.empty()) << line;
    }
}

TEST(PageViewProtocolTest, LoadCarriesAnyAddressAndNothingElseIsALoad)
{
    // The space, '%' and newline must be escaped, while ':', '/', '?' and '#' pass unchanged.
    const std::string address = "http://127.0.0.1:4321/?dbg#token=ab cd%\n";
    const auto line = pageViewLoadLine(address);
    EXPECT_EQ(line, "load http://127.0.0.1:4321/?dbg#token=ab%20cd%25%0A\n");
    EXPECT_EQ(parsePageViewLoad(std::string_view(line).substr(0, line.size() - 1)), address);
    for (const char* other : {"load", "load ", "load a b", "loadx http://x/", "reload http://x/", "load %4"})
        EXPECT_EQ(parsePageViewLoad(other), std::nullopt) << other;
}

TEST(PageViewProtocolTest, PingIsItsOwnLineAndNoOtherCommand)
{
    const auto line = pageViewPingLine();
    EXPECT_TRUE(isPageViewPing(std::string_view(line).substr(0, line.size() - 1)));
    EXPECT_EQ(parsePageViewLoad("ping"), std::nullopt);
    for (const char* other : {"ping ", "ping 1", "pong", "PING", "", "load ping"})
        EXPECT_FALSE(isPageViewPing(other)) << other;
}

TEST(PageViewProtocolTest, NoFragmentOfAnAddressSurvivesInATextOrAnAddress)
{
    const std::string token = "#token=" + std::string(64, 'a');
    struct Case {
        std::string text;
        std::string kept;
    };
    // A fragment runs from '#' to the next whitespace, closing bracket, quote or parenthesis, so
    // the text around each address survives.
    const Case cases[] = {
        {"http://127.0.0.1:4321/" + token, "http://127.0.0.1:4321/"},
        {"page load failed: Load request cancelled (http://127.0.0.1:4321/" + token + ")",
         "page load failed: Load request cancelled (http://127.0.0.1:4321/)"},
        {"navigation refused: http://127.0.0.1:4321/?dbg" + token + " and http://x/#a#b",
         "navigation refused: http://127.0.0.1:4321/?dbg and http://x/"},
        {"[http://x/#frag] \"http://y/#z\" <http://w/#v>", "[http://x/] \"http://y/\" <http://w/>"},
        {"#\n#only\tend#", "\n\tend"},
        {"no address at all", "no address at all"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutFragments(c.text), c.kept) << c.text;
        // Stripping twice changes nothing.
        EXPECT_EQ(withoutFragments(c.kept), c.kept) << c.kept;
    }
    // A single address keeps only what precedes its first '#'.
    EXPECT_EQ(withoutFragment("http://127.0.0.1:4321/?dbg" + token + " x"), "http://127.0.0.1:4321/?dbg");
    EXPECT_EQ(withoutFragment("about:blank"), "about:blank");
    EXPECT_EQ(withoutFragment("#"), "");
}

TEST(PageViewProtocolTest, NavigationStaysOnThePageServersRoot)
{
    const std::string root = "http://127.0.0.1:4321/";
    struct Case {
        const char* url;
        bool allowed;
    };
    // Only the exact root, optionally with a query or fragment, is allowed; another path, port,
    // host spelling, scheme or a missing trailing slash is refused.
    const Case cases[] = {
        {"http://127.0.0.1:4321/", true},
        {"http://127.0.0.1:4321/#token=abc", true},
        {"http://127.0.0.1:4321/?dbg#token=abc", true},
        {"http://127.0.0.1:4321/index.html", false},
        {"http://127.0.0.1:43210/", false},
        {"http://127.0.0.1:4321", false},
        {"http://localhost:4321/", false},
        {"https://example.com/", false},
        {"data:text/plain,error", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPageAddress(c.url, root), c.allowed) << c.url;
    // An empty root allows nothing.
    EXPECT_FALSE(isPageAddress("http://127.0.0.1:4321/", ""));
}

} // namespace
