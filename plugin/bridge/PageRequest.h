#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin_plugin {

// One embedded resource as the server hands it out.
struct PageResource {
    std::string bytes;
    std::string mimeType;
};

// Maps a request path ("/", "/index.html", ...) to an embedded resource, or to none.
// Called on the server's threads; must not touch the disk.
using PageResourceProvider = std::function<std::optional<PageResource>(const std::string& path)>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the HTTP server parsed it, body excluded.
struct PageRequest {
    std::string method;
    // The decoded path without the query.
    std::string path;
    HeaderList headers;
};

struct PageResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
};

// What the server does with a request once its headers are known.
struct PageRequestDecision {
    enum class Action { respond, openStream, readBatch };
    Action action = Action::respond;
    // The answer when the action is respond; the status and headers of the stream for openStream.
    PageResponse response;
};

// Largest body of the "ui" route.
inline constexpr std::size_t kMaxBatchBytes = 65536;

// Header names of the bridge: the page's stream number on its posts, and each batch's number,
// counted from 1 per stream and kept when the page sends a batch again.
inline constexpr const char* kStreamHeader = "X-Page-Stream";
inline constexpr const char* kBatchHeader = "X-Page-Batch";

// What to do with a complete "ui" batch.
struct BatchDecision {
    PageResponse response;
    // Hand the batch on; false for a refusal and for a batch that was handed on before.
    bool deliver = false;
    // The batch's number, when it has a valid one.
    std::uint64_t number = 0;
};

// The decisions of the loopback page server, free of any socket so they can be tested and fuzzed:
// who may talk to it (token, Host, Origin), which routes exist, and what each answers. Every
// answer carries no-store, no-sniff, no-referrer and no-framing headers and never a CORS header.
// Immutable after construction; any thread.
class PageRequestHandler {
public:
    // token: the 64 hexadecimal digits the page must present as "Authorization: Bearer <token>".
    // bridgeScript: the script inserted at the start of every served HTML document.
    PageRequestHandler(std::uint16_t port, std::string token, PageResourceProvider resources,
                       std::string bridgeScript);

    // Decides on a request from its line and headers. Allocates.
    PageRequestDecision decide(const PageRequest& request) const;

    // Answers a complete "ui" batch whose headers decide() accepted. currentStream is the number of
    // the live event stream (0 for none), lastDelivered the number of the last batch of that stream
    // handed on (0 for none), queueHasRoom whether another batch may be queued. A batch numbered
    // no higher than lastDelivered was handed on before and lost only its answer: it is answered
    // as accepted and not handed on again. Allocates.
    BatchDecision finishBatch(const PageRequest& request, std::string_view body, std::uint64_t currentStream,
                              std::uint64_t lastDelivered, bool queueHasRoom) const;

    // "http://127.0.0.1:<port>".
    const std::string& origin() const { return ownOrigin; }

private:
    PageResponse refusal(int status, std::string_view reason) const;
    PageResponse serveResource(const std::string& path) const;
    bool hasToken(const PageRequest& request) const;

    std::string ownHost;
    std::string ownOrigin;
    std::string expectedAuthorization;
    PageResourceProvider resources;
    std::string bridgeScript;
};

// True when body can be what the page posts: valid UTF-8 without NUL whose first non-blank
// character opens a JSON array. Whether the framework's JSON reader can read it safely is checked
// where it is read.
bool isAcceptableBatch(std::string_view body);

// One Server-Sent Event: "event: <name>" and one "data: " line per line of data, then a blank line.
std::string formatServerSentEvent(std::string_view name, std::string_view data);

// Compares two texts in time that depends only on their lengths.
bool equalInConstantTime(std::string_view a, std::string_view b);

} // namespace quorin_plugin
