#include "PageRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace quorin_plugin;
using Action = PageRequestDecision::Action;

// kPort, kHost and kOrigin must agree, because only a Host of exactly this numeric address and
// port, and an Origin of the same, pass.
constexpr std::uint16_t kPort = 40123;
// The token is 64 'a' characters, and requests carry it as "Bearer " followed by the token.
const std::string kToken(64, 'a');
const std::string kHost = "127.0.0.1:40123";
const std::string kOrigin = "http://127.0.0.1:40123";

// This lookup is handed to the handler. "/" gives an HTML page whose script must gain the nonce
// and "/app.css" a stylesheet. Any other path gives nothing, which the handler answers with 404.
std::optional<PageResource> testResources(const std::string& path)
{
    if (path == "/")
        return PageResource{"<!DOCTYPE html><script>page()</script>", "text/html"};
    if (path == "/app.css")
        return PageResource{"b{}", "text/css"};
    return std::nullopt;
}

PageRequestHandler makeHandler()
{
    return PageRequestHandler(kPort, kToken, testResources, "bridge()");
}

// Returns the first header whose name matches exactly, with case, or an empty string, so a missing
// header never equals an expected value.
std::string headerValue(const PageResponse& response, const std::string& name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

// rfind from position 0 matches only a name that begins with "Access-Control", so this reports any
// CORS header at all.
bool hasCorsHeader(const PageResponse& response)
{
    return std::any_of(response.headers.begin(), response.headers.end(),
                       [](const auto& h) { return h.first.rfind("Access-Control", 0) == 0; });
}

// The valid Host always comes first and the extras are appended after it, so passing another Host
// yields two, as the "two Hosts" case needs.
PageRequest request(std::string method, std::string path, HeaderList extra)
{
    HeaderList headers = {{"Host", kHost}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return {std::move(method), std::move(path), std::move(headers)};
}

// These are the headers of a well-formed POST: the token, JSON type and a length that defaults to
// the two bytes of "[]".
HeaderList postHeaders(std::string length = "2")
{
    return {{"Authorization", "Bearer " + kToken},
            {"Content-Type", "application/json"},
            {"Content-Length", length}};
}

TEST(PageRequestTest, DecisionsFollowHostOriginTokenAndRoute)
{
    struct Case {
        const char* name;
        PageRequest request;
        Action action;
        int status;
    };
    const std::string bearer = "Bearer " + kToken;
    // Cases written as brace lists skip request() to test a missing or wrong Host. A bad Host
    // gives 403 even with a valid token, as "rebound name" shows. Bodies up to 65536 bytes pass
    // and 65537 gives 413. A missing, negative or chunked length gives 411. Any Origin but
    // kOrigin, "null" included, gives 403.
    const Case cases[] = {
        {"page", request("GET", "/", {}), Action::respond, 200},
        {"other resource", request("GET", "/app.css", {}), Action::respond, 200},
        {"unknown resource", request("GET", "/app.js", {}), Action::respond, 404},
        {"page from own origin", request("GET", "/", {{"Origin", kOrigin}}), Action::respond, 200},
        {"stream", request("GET", "/events", {{"Authorization", bearer}}), Action::openStream, 200},
        {"stream without token", request("GET", "/events", {}), Action::respond, 401},
        {"stream with wrong token",
         request("GET", "/events", {{"Authorization", "Bearer " + std::string(64, 'b')}}), Action::respond,
         401},
        {"stream with short token", request("GET", "/events", {{"Authorization", bearer.substr(1)}}),
         Action::respond, 401},
        {"stream with two tokens",
         request("GET", "/events", {{"Authorization", bearer}, {"Authorization", bearer}}), Action::respond,
         401},
        {"no Host", {"GET", "/", {}}, Action::respond, 403},
        {"named Host", {"GET", "/", {{"Host", "localhost:40123"}}}, Action::respond, 403},
        {"rebound name",
         {"GET", "/events", {{"Host", "evil.example:40123"}, {"Authorization", bearer}}},
         Action::respond,
         403},
        {"other port", {"GET", "/", {{"Host", "127.0.0.1:40124"}}}, Action::respond, 403},
        {"no port", {"GET", "/", {{"Host", "127.0.0.1"}}}, Action::respond, 403},
        {"two Hosts", request("GET", "/", {{"Host", kHost}}), Action::respond, 403},
        {"foreign Origin",
         request("GET", "/events", {{"Origin", "http://127.0.0.1:8080"}, {"Authorization", bearer}}),
         Action::respond, 403},
        {"named Origin", request("GET", "/", {{"Origin", "http://localhost:40123"}}), Action::respond, 403},
        {"opaque Origin", request("GET", "/", {{"Origin", "null"}}), Action::respond, 403},
        {"post", request("POST", "/ui", postHeaders()), Action::readBatch, 200},
        {"post largest body", request("POST", "/ui", postHeaders("65536")), Action::readBatch, 200},
        {"post body too large", request("POST", "/ui", postHeaders("65537")), Action::respond, 413},
        {"post without length",
         request("POST", "/ui", {{"Authorization", bearer}, {"Content-Type", "application/json"}}),
         Action::respond, 411},
        {"post chunked",
         request("POST", "/ui",
                 {{"Authorization", bearer},
                  {"Content-Type", "application/json"},
                  {"Transfer-Encoding", "chunked"}}),
         Action::respond, 411},
        {"post with a bad length", request("POST", "/ui", postHeaders("-1")), Action::respond, 411},
        {"post as text",
         request("POST", "/ui",
                 {{"Authorization", bearer}, {"Content-Type", "text/plain"}, {"Content-Length", "2"}}),
         Action::respond, 415},
        {"post with charset",
         request("POST", "/ui",
                 {{"Authorization", bearer},
                  {"Content-Type", "application/json; charset=utf-8"},
                  {"Content-Length", "2"}}),
         Action::readBatch, 200},
        {"post without token",
         request("POST", "/ui", {{"Content-Type", "application/json"}, {"Content-Length", "2"}}),
         Action::respond, 401},
        {"post from a foreign page",
         request("POST", "/ui",
                 [] {
                     // This starts from a valid POST and adds only a foreign Origin, so the 403
                     // comes from the Origin check alone.
                     auto h = postHeaders();
                     h.emplace_back("Origin", "http://127.0.0.1:9");
                     return h;
                 }()),
         Action::respond, 403},
        {"post elsewhere", request("POST", "/", postHeaders()), Action::respond, 405},
        {"preflight",
         request("OPTIONS", "/ui",
                 {{"Origin", "http://127.0.0.1:9"}, {"Access-Control-Request-Method", "POST"}}),
         Action::respond, 403},
        {"own preflight", request("OPTIONS", "/ui", {}), Action::respond, 405},
        {"put", request("PUT", "/", {}), Action::respond, 405},
    };
    const auto handler = makeHandler();
    for (const auto& c : cases) {
        const auto decision = handler.decide(c.request);
        EXPECT_EQ(decision.action, c.action) << c.name;
        EXPECT_EQ(decision.response.status, c.status) << c.name;
        EXPECT_FALSE(hasCorsHeader(decision.response)) << c.name;
        // A readBatch decision is not yet an answer: the body must still be read and passed to
        // finishBatch. Only responses that are actually sent are checked for framing, caching and
        // policy headers.
        if (decision.action == Action::readBatch)
            continue;
        // Every sent response, errors included, must forbid framing and storing.
        EXPECT_EQ(headerValue(decision.response, "X-Frame-Options"), "DENY") << c.name;
        EXPECT_EQ(headerValue(decision.response, "Cache-Control"), "no-store") << c.name;
        EXPECT_NE(headerValue(decision.response, "Content-Security-Policy").find("frame-ancestors 'none'"),
                  std::string::npos)
            << c.name;
    }
}

TEST(PageRequestTest, PageIsServedWithTheBridgeAndAFreshNonce)
{
    const auto handler = makeHandler();
    const auto first = handler.decide(request("GET", "/", {})).response;
    const auto second = handler.decide(request("GET", "/", {})).response;
    EXPECT_EQ(headerValue(first, "Content-Type"), "text/html; charset=utf-8");

    const std::string policy = headerValue(first, "Content-Security-Policy");
    // The 7 is the length of "'nonce-", and the nonce runs to the next single quote.
    const auto nonceAt = policy.find("'nonce-") + 7;
    const std::string nonce = policy.substr(nonceAt, policy.find('\'', nonceAt) - nonceAt);
    // The second request must get a different nonce, shown by the first one not appearing in its
    // policy.
    EXPECT_EQ(nonce.size(), 32u);
    // The bridge element sits after the doctype and before the page's own script, and both carry
    // the policy's nonce.
    EXPECT_EQ(first.body, "<!DOCTYPE html><script nonce=\"" + nonce + "\">bridge()</script><script nonce=\"" +
                              nonce + "\">page()</script>");
    EXPECT_EQ(headerValue(second, "Content-Security-Policy").find(nonce), std::string::npos);

    // A non-HTML resource keeps its own type and body, with nothing added.
    const auto css = handler.decide(request("GET", "/app.css", {})).response;
    EXPECT_EQ(headerValue(css, "Content-Type"), "text/css");
    EXPECT_EQ(css.body, "b{}");
}

TEST(PageRequestTest, BatchNeedsTheLiveStreamItsNumberAnArrayAndRoom)
{
    struct Case {
        const char* name;
        std::string stream;
        std::string batch;
        std::string body;
        std::uint64_t live;
        bool room;
        int status;
        bool deliver;
    };
    // The live stream's last batch handed on is number 4.
    const Case cases[] = {
        {"accepted", "3", "5", "[{\"type\":\"ready\"}]", 3, true, 204, true},
        {"empty array", "3", "9", " []", 3, true, 204, true},
        {"sent again", "3", "4", "[]", 3, true, 204, false},
        {"sent again with a full queue", "3", "2", "[]", 3, false, 204, false},
        {"older stream", "2", "5", "[]", 3, true, 409, false},
        {"no live stream", "0", "5", "[]", 0, true, 409, false},
        {"no stream number", "", "5", "[]", 3, true, 409, false},
        {"garbage stream number", "3x", "5", "[]", 3, true, 409, false},
        {"no batch number", "3", "", "[]", 3, true, 400, false},
        {"batch number 0", "3", "0", "[]", 3, true, 400, false},
        {"garbage batch number", "3", "-5", "[]", 3, true, 400, false},
        {"object", "3", "5", "{}", 3, true, 400, false},
        {"too large", "3", "5", std::string(kMaxBatchBytes + 1, ' '), 3, true, 413, false},
        {"queue full", "3", "5", "[]", 3, false, 503, false},
    };
    const auto handler = makeHandler();
    for (const auto& c : cases) {
        auto headers = postHeaders();
        if (!c.stream.empty())
            headers.emplace_back(kStreamHeader, c.stream);
        if (!c.batch.empty())
            headers.emplace_back(kBatchHeader, c.batch);
        // The arguments after the body are the live stream number, the last delivered batch number
        // 4 and whether the queue has room. Batch 5 on live stream 3 is new and delivered. Batches
        // 4 and 2 are at or below 4, so they get 204 without delivery even with a full queue. A
        // stream number that is missing, unparsable or not the live one gives 409. A live value of
        // 0 means no stream, so "0" fails too.
        const auto decision = handler.finishBatch(request("POST", "/ui", headers), c.body, c.live, 4, c.room);
        EXPECT_EQ(decision.response.status, c.status) << c.name;
        EXPECT_EQ(decision.deliver, c.deliver) << c.name;
        // Only 204 answers report the parsed batch number back, whether the batch was delivered or
        // was a resend.
        if (c.status == 204) {
            EXPECT_EQ(decision.number, std::stoull(c.batch)) << c.name;
        }
    }
}

TEST(PageRequestTest, BatchMustBeUtf8TextOpeningAnArray)
{
    struct Case {
        const char* name;
        std::string body;
        bool acceptable;
    };
    // A batch must start with '[' after optional CR, LF, tab or space. It must hold no NUL and be
    // UTF-8 without overlong forms, surrogates, code points past U+10FFFF or cut-off sequences.
    const Case cases[] = {
        {"messages", "[{\"type\":\"setParam\",\"id\":\"mix\",\"value\":0.5}]", true},
        {"leading blanks", "\r\n\t [1]", true},
        {"not an array", "{\"a\":1}", false},
        {"only blanks", " \n", false},
        {"empty", "", false},
        {"NUL", std::string("[\0]", 3), false},
        {"invalid UTF-8", "[\"\xC3\x28\"]", false},
        {"overlong UTF-8", "[\"\xC0\xAF\"]", false},
        {"surrogate in UTF-8", "[\"\xED\xA0\x80\"]", false},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false},
        {"truncated UTF-8", "[\"\xE2\x82", false},
        {"non-ASCII text", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\"]", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAcceptableBatch(c.body), c.acceptable) << c.name;
}

TEST(PageRequestTest, EventsAreFramedLineByLine)
{
    struct Case {
        const char* name;
        std::string data;
        std::string framed;
    };
    // CRLF, CR and LF all end a line, each line gets its own "data:" field, and a blank line
    // closes the event. Empty data still yields one empty data field.
    const Case cases[] = {
        {"one line", "{\"a\":1}", "event: viz\ndata: {\"a\":1}\n\n"},
        {"empty", "", "event: viz\ndata: \n\n"},
        {"line feeds", "a\nb", "event: viz\ndata: a\ndata: b\n\n"},
        {"carriage returns", "a\r\nb\rc", "event: viz\ndata: a\ndata: b\ndata: c\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatServerSentEvent("viz", c.data), c.framed) << c.name;
}

TEST(PageRequestTest, TokenComparisonNeedsEqualLengthAndBytes)
{
    // The whole header value is compared, prefix included, and differing lengths never match, even
    // when one is a prefix of the other.
    EXPECT_TRUE(equalInConstantTime("Bearer abc", "Bearer abc"));
    EXPECT_FALSE(equalInConstantTime("Bearer abd", "Bearer abc"));
    EXPECT_FALSE(equalInConstantTime("Bearer ab", "Bearer abc"));
    EXPECT_FALSE(equalInConstantTime("", "Bearer abc"));
}

} // namespace
