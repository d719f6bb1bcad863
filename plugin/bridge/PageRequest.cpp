/*
 * Judges each request from its method, path and headers alone. A foreign Host or Origin is
 * refused; "/events" and "/ui" need the token and lead LoopbackServer to open the stream or read a
 * batch; any other GET is served from the resource provider, with HTML documents getting a fresh
 * nonce and their policy. Once a batch body has been read, finishBatch checks it against the live
 * stream's number and the last batch delivered. Every method is const and keeps no state between
 * calls. Free helpers test batch bodies, frame server-sent events and compare secrets in constant
 * time.
 */
#include "PageRequest.h"

#include "PageDocument.h"
#include "SecureRandom.h"

#include <algorithm>
#include <cctype>

namespace quorin_plugin {

namespace {

// ASCII case folding per byte; the sizes are compared first, so std::equal never reads past b.
bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The request's only value of a header; nullopt when absent, and *repeated set when it occurs
// more than once (a second Host or token is never a browser's doing).
std::optional<std::string_view> singleHeader(const PageRequest& request, std::string_view name,
                                             bool* repeated)
{
    // Keeps the last value seen. *repeated is only ever set, never cleared, so one flag can gather
    // repeats of several headers.
    std::optional<std::string_view> found;
    for (const auto& [key, value] : request.headers) {
        if (!equalNoCase(key, name))
            continue;
        if (found)
            *repeated = true;
        found = value;
    }
    return found;
}

bool isJsonContentType(std::string_view type)
{
    // Takes the media type before any parameters and trims trailing spaces. "application/json;
    // charset=utf-8" and "Application/JSON" both pass; a leading space does not.
    const auto semicolon = type.find(';');
    std::string_view essence = type.substr(0, semicolon);
    while (!essence.empty() && essence.back() == ' ')
        essence.remove_suffix(1);
    return equalNoCase(essence, "application/json");
}

std::optional<std::uint64_t> parseDecimal(std::string_view text)
{
    // At most 19 digits: the largest such number, 9999999999999999999, is below 2^64, so value
    // cannot overflow. Signs, blanks and empty text are refused, while leading zeros are accepted.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Length of the UTF-8 sequence starting with lead, 0 when lead cannot start one.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong two-byte forms,
    // and 0xF5 and above would lead past U+10FFFF.
    return 0;
}

bool isValidUtf8WithoutNul(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == 0)
            return false;
        const int length = sequenceLength(lead);
        // A sequence cut short by the end of the text is refused.
        if (length == 0 || text.size() - i < static_cast<std::size_t>(length))
            return false;
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        // The second byte alone decides the remaining bad forms: ED A0 80 would be the surrogate
        // U+D800, and E0 80 80 an overlong NUL.
        const auto second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Overlong three- and four-byte forms, UTF-16 surrogates and code points above U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

PageResponse withCommonHeaders(PageResponse response)
{
    // Added to every answer, refusals included.
    HeaderList common = {{"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"},
                         {"X-Frame-Options", "DENY"},
                         {"Cross-Origin-Resource-Policy", "same-origin"}};
    // The HTML answer brings its own pagePolicy, and everything else gets a policy that allows
    // nothing; an exact-case match is enough because both names are written in this file.
    const bool hasPolicy = std::any_of(response.headers.begin(), response.headers.end(),
                                       [](const auto& h) { return h.first == "Content-Security-Policy"; });
    if (!hasPolicy)
        common.emplace_back("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
    response.headers.insert(response.headers.end(), common.begin(), common.end());
    return response;
}

} // namespace

PageRequestHandler::PageRequestHandler(std::uint16_t port, std::string token, PageResourceProvider resources,
                                       std::string bridgeScript)
    : ownHost("127.0.0.1:" + std::to_string(port)), ownOrigin("http://" + ownHost),
      expectedAuthorization("Bearer " + token), resources(std::move(resources)),
      bridgeScript(std::move(bridgeScript))
{
}

PageResponse PageRequestHandler::refusal(int status, std::string_view reason) const
{
    PageResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    // A 405 names the two methods this handler answers.
    if (status == 405)
        response.headers.emplace_back("Allow", "GET, POST");
    response.body = std::string(reason) + "\n";
    return withCommonHeaders(std::move(response));
}

bool PageRequestHandler::hasToken(const PageRequest& request) const
{
    bool repeated = false;
    const auto authorization = singleHeader(request, "Authorization", &repeated);
    // Exactly one Authorization header, compared in constant time so the time taken does not
    // depend on where it differs from the token.
    return authorization && !repeated && equalInConstantTime(*authorization, expectedAuthorization);
}

PageRequestDecision PageRequestHandler::decide(const PageRequest& request) const
{
    PageRequestDecision decision;
    bool repeated = false;
    // Host and Origin share one repeated flag, so a second copy of either refuses the request. A
    // missing Origin passes; a missing or different Host does not.
    const auto host = singleHeader(request, "Host", &repeated);
    const auto origin = singleHeader(request, "Origin", &repeated);
    // The Host check shuts out pages of other names that resolve to this machine (DNS rebinding);
    // the Origin check, pages of other origins on this machine.
    if (repeated || !host || *host != ownHost || (origin && *origin != ownOrigin)) {
        decision.response = refusal(403, "forbidden");
        return decision;
    }

    const bool isGet = request.method == "GET";
    const bool isPost = request.method == "POST";
    // /events needs GET and the token. The answer carries only the event-stream headers; the body
    // comes later from the stream.
    if (request.path == "/events" && isGet) {
        if (!hasToken(request)) {
            decision.response = refusal(401, "unauthorized");
        } else {
            decision.action = PageRequestDecision::Action::openStream;
            decision.response.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
            decision.response = withCommonHeaders(std::move(decision.response));
        }
        return decision;
    }
    // The checks run in order: token (401), framing (411), size (413), type (415), and the first
    // failure decides. The three body headers share repeatedBodyHeader, so a repeated Content-Type
    // also ends in 411.
    if (request.path == "/ui" && isPost) {
        bool repeatedBodyHeader = false;
        const auto length = singleHeader(request, "Content-Length", &repeatedBodyHeader);
        const auto type = singleHeader(request, "Content-Type", &repeatedBodyHeader);
        // A Content-Length that is not plain digits counts as missing.
        const auto parsedLength = length ? parseDecimal(*length) : std::nullopt;
        if (!hasToken(request))
            decision.response = refusal(401, "unauthorized");
        else if (singleHeader(request, "Transfer-Encoding", &repeatedBodyHeader) || !parsedLength ||
                 repeatedBodyHeader)
            decision.response = refusal(411, "a body needs one Content-Length and no Transfer-Encoding");
        else if (*parsedLength > kMaxBatchBytes)
            decision.response = refusal(413, "body too large");
        else if (!type || !isJsonContentType(*type))
            decision.response = refusal(415, "the body must be application/json");
        else
            decision.action = PageRequestDecision::Action::readBatch;
        return decision;
    }
    // Any other method on any path, a POST to /events included, gets 405; a GET of /ui falls
    // through to the resources.
    if (!isGet) {
        decision.response = refusal(405, "method not allowed");
        return decision;
    }
    decision.response = serveResource(request.path);
    return decision;
}

PageResponse PageRequestHandler::serveResource(const std::string& path) const
{
    // With no provider, every path is 404.
    auto resource = resources ? resources(path) : std::nullopt;
    if (!resource)
        return refusal(404, "not found");

    PageResponse response;
    if (resource->mimeType == "text/html") {
        // A new nonce each time the document is served, shared by its policy and by every script
        // and style element preparePageDocument marks.
        const std::string nonce = randomHex(16);
        if (nonce.empty())
            return refusal(500, "no random source");
        response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                            {"Content-Security-Policy", pagePolicy(nonce)},
                            {"Cross-Origin-Opener-Policy", "same-origin"}};
        response.body = preparePageDocument(resource->bytes, nonce, bridgeScript);
    } else {
        // Other types go out under the type the provider named, with the bytes unchanged.
        response.headers = {{"Content-Type", resource->mimeType}};
        response.body = std::move(resource->bytes);
    }
    return withCommonHeaders(std::move(response));
}

BatchDecision PageRequestHandler::finishBatch(const PageRequest& request, std::string_view body,
                                              std::uint64_t currentStream, std::uint64_t lastDelivered,
                                              bool queueHasRoom) const
{
    BatchDecision decision;
    bool repeated = false;
    const auto stream = singleHeader(request, kStreamHeader, &repeated);
    // A missing, repeated or non-numeric stream header gives nullopt, which equals no number; the
    // explicit 0 test stops a header of "0" from matching "no live stream".
    const auto streamNumber = stream && !repeated ? parseDecimal(*stream) : std::nullopt;
    // A page whose stream is not the live one is stale: a newer page (or none) owns the editor.
    if (currentStream == 0 || streamNumber != currentStream) {
        decision.response = refusal(409, "stale page");
        return decision;
    }
    const auto batch = singleHeader(request, kBatchHeader, &repeated);
    const auto batchNumber = batch && !repeated ? parseDecimal(*batch) : std::nullopt;
    // Numbers start at 1 because lastDelivered starts at 0; a repeated batch header counts as
    // missing.
    if (!batchNumber || *batchNumber == 0)
        decision.response = refusal(400, "a batch needs its number");
    else if (body.size() > kMaxBatchBytes)
        decision.response = refusal(413, "body too large");
    else if (!isAcceptableBatch(body))
        decision.response = refusal(400, "the body must be a JSON array");
    else if (*batchNumber > lastDelivered && !queueHasRoom)
        decision.response = refusal(503, "busy");
    else {
        // With lastDelivered 4, batch 5 is delivered, or refused with 503 when the queue is full.
        // Batch 4 or 3 gets 204 without delivery, even when the queue is full.
        decision.number = *batchNumber;
        decision.deliver = *batchNumber > lastDelivered;
        // 204 carries no body.
        decision.response.status = 204;
        decision.response = withCommonHeaders(std::move(decision.response));
    }
    return decision;
}

bool isAcceptableBatch(std::string_view body)
{
    // Only the first non-blank character and the encoding are checked, not the JSON itself; an
    // empty or all-blank body fails.
    const auto first = body.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && body[first] == '[' && isValidUtf8WithoutNul(body);
}

std::string formatServerSentEvent(std::string_view name, std::string_view data)
{
    std::string out;
    out.reserve(name.size() + data.size() + 24);
    // Name "x" with data "a\r\nb\rc" gives "event: x\ndata: a\ndata: b\ndata: c\n\n"; empty data
    // gives one empty data line.
    out.append("event: ").append(name).append("\ndata: ");
    // CR LF, CR and LF all end a line of an event stream: each starts a new data line.
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            out.append("\ndata: ");
        } else {
            out.push_back(c);
        }
    }
    out.append("\n\n");
    return out;
}

bool equalInConstantTime(std::string_view a, std::string_view b)
{
    // The length is compared first, so the timing reveals only whether lengths differ. For equal
    // lengths every byte is visited and the differences are OR-ed together.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace quorin_plugin
