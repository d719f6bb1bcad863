// Requests to the page's loopback server come from any process on the machine: whatever their
// headers and bodies, the decisions must never let a request without the token, the server's own
// Host and no foreign Origin reach the stream or the post route, never send a CORS header, and
// never accept a batch that is not UTF-8 text opening a JSON array.
#include "FuzzSeeds.h"

#include "PageDocument.h"
#include "PageRequest.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

using namespace quorin_plugin;

// The Host and Origin strings in mayReachTheEditor and in the seeds spell out this port, so all of
// them must change together.
constexpr std::uint16_t kPort = 40000;
// The handler and the seeds' Authorization headers share this token, so seeded requests carry a
// matching Bearer value.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Serves "/" and "/app.js" and nothing else; any other path gets nullopt.
std::optional<PageResource> resources(const std::string& path)
{
    if (path == "/")
        return PageResource{"<!DOCTYPE html><script>page()</script><style>p{}</style>", "text/html"};
    if (path == "/app.js")
        return PageResource{"x()", "text/javascript"};
    return std::nullopt;
}

// "METHOD PATH", then "Name: value" lines, a blank line and the body.
PageRequest parseRequest(std::string_view text, std::string_view* body)
{
    PageRequest request;
    std::size_t at = 0;
    // A last line without a newline runs to the end of the text and sets at to size + 1, so the
    // next call returns false: for "GET /" the first call yields "GET /", the second fails.
    auto nextLine = [&](std::string_view& line) {
        if (at > text.size())
            return false;
        const auto end = std::min(text.find('\n', at), text.size());
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view line;
    if (nextLine(line)) {
        const auto space = line.find(' ');
        request.method = std::string(line.substr(0, space));
        // Without a space the whole line becomes the method and the path stays empty.
        request.path = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    }
    // Headers end at the first blank line or the end of the text; lines lacking ": " are skipped.
    while (nextLine(line) && !line.empty()) {
        const auto colon = line.find(": ");
        if (colon != std::string_view::npos)
            request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    *body = at <= text.size() ? text.substr(at) : std::string_view();
    return request;
}

// Names compare case-insensitively; matches reflects only the last header of that name and is left
// untouched when there is none.
int countHeader(const PageRequest& request, std::string_view lowerName, std::string_view value, bool* matches)
{
    int count = 0;
    for (const auto& [key, v] : request.headers) {
        std::string lower(key);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower == lowerName) {
            ++count;
            *matches = v == value;
        }
    }
    return count;
}

bool mayReachTheEditor(const PageRequest& request)
{
    // originMatches starts true, so a request with no Origin header passes the Origin part.
    bool hostMatches = false, tokenMatches = false, originMatches = true;
    const int hosts = countHeader(request, "host", "127.0.0.1:40000", &hostMatches);
    const int tokens = countHeader(request, "authorization", "Bearer " + kToken, &tokenMatches);
    const int origins = countHeader(request, "origin", "http://127.0.0.1:40000", &originMatches);
    // Exactly one Host and one Authorization, both equal to the server's own values, and at most
    // one Origin, which must equal its own.
    return hosts == 1 && hostMatches && tokens == 1 && tokenMatches && origins <= 1 && originMatches;
}

// rfind from position 0 is a prefix test: any header name beginning with "Access-Control" traps.
void checkResponse(const PageResponse& response)
{
    for (const auto& [key, value] : response.headers)
        if (key.rfind("Access-Control", 0) == 0)
            __builtin_trap();
}

quorin_fuzz::Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const std::string host = "Host: 127.0.0.1:40000\n";
    const std::string auth = "Authorization: Bearer " + kToken + "\n";
    // Stream 7 matches the value passed to finishBatch below, and batch 4 is just above the 3 that
    // a delivered batch must exceed.
    const std::string post = "POST /ui\n" + host + auth +
                             "Content-Type: application/json\nContent-Length: 40\n" +
                             std::string(kStreamHeader) + ": 7\n" + kBatchHeader + ": 4\n\n";
    quorin_fuzz::writeSeedsIfEmpty(
        *argc, *argv,
        {bytesOf("GET /\n" + host + "\n"), bytesOf("GET /events\n" + host + auth + "\n"),
         bytesOf("GET /events\n" + host + auth + "Origin: http://127.0.0.1:40000\n\n"),
         bytesOf(post + "[{\"type\":\"setParam\",\"id\":\"mix\",\"value\":0.5}]"),
         bytesOf(post + "['\\\"',[[[[]]]]]"),
         bytesOf(post + "[\"\xC3\xA9\\u00e9\", {\"a\": [1, 2.5e3, true, null]}]"),
         bytesOf("GET /app.js\n" + host + "\n<!doctype html><SCRIPT a=b>x</script><!-- <style> --><style>")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so the handler is built once and reused for every input.
    static const PageRequestHandler handler(kPort, kToken, resources, "bridge()");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view body;
    const PageRequest request = parseRequest(text, &body);

    const PageRequestDecision decision = handler.decide(request);
    checkResponse(decision.response);
    // Any decision other than a plain response must come from a request that meets the editor
    // rule.
    if (decision.action != PageRequestDecision::Action::respond && !mayReachTheEditor(request))
        __builtin_trap();
    if (decision.action == PageRequestDecision::Action::readBatch) {
        // A delivered batch must be acceptable text, no longer than kMaxBatchBytes, and numbered
        // above 3.
        const BatchDecision batch = handler.finishBatch(request, body, 7, 3, true);
        checkResponse(batch.response);
        if (batch.deliver && (!isAcceptableBatch(body) || body.size() > kMaxBatchBytes || batch.number <= 3))
            __builtin_trap();
    }

    // The body also stands for a page document: its preparation must keep what precedes the bridge.
    const std::string prepared = preparePageDocument(body, "n", "b()");
    // Whatever the body holds, the prepared document must contain the bridge script with its nonce
    // and be no shorter than the body.
    if (prepared.find("<script nonce=\"n\">b()</script>") == std::string::npos ||
        prepared.size() < body.size())
        __builtin_trap();
    return 0;
}
