#include "LoopbackServer.h"
#include "ProcessInspection.h"
#include "RawHttp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

using namespace quorin_plugin;
using quorin_test::bodyOf;
using quorin_test::headerOf;
using quorin_test::RawConnection;
using quorin_test::roundTrip;
using quorin_test::statusOf;

// Only the root path resolves, and every other path is a 404; the page holds one style and one
// script so that the nonce count below can include them.
std::optional<PageResource> testResources(const std::string& path)
{
    if (path == "/")
        return PageResource{"<!DOCTYPE html><style>b{}</style><script>page()</script>", "text/html"};
    return std::nullopt;
}

class LoopbackServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        LoopbackServer::Options options;
        options.resources = testResources;
        // Batches are appended under mutex and announced on batchArrived, so that waitForBatches
        // on the test thread can wait for them.
        options.onBatch = [this](std::string batch) {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(batch));
            batchArrived.notify_all();
        };
        // Records the User-Agent of each page served; the test reads the list under the same
        // mutex.
        options.onPageServed = [this](const std::string& userAgent) {
            std::lock_guard lock(mutex);
            servedTo.push_back(userAgent);
        };
        server = std::make_unique<LoopbackServer>(std::move(options));
        std::string error;
        // A failed start ends the test here and reports the server's error text.
        ASSERT_TRUE(server->start(error)) << error;
        port = server->port();
        const std::string root = server->rootUrl();
        // Everything after "#token=" (7 characters) in the root URL is the token.
        token = root.substr(root.find("#token=") + 7);
    }

    // The exact Host the server accepts; a different name with the same port is refused with 403.
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string bearer() const { return "Authorization: Bearer " + token + "\r\n"; }

    std::string get(const std::string& path, const std::string& headers = {}) const
    {
        // Connection: close makes the server end the connection after answering, and that close is
        // what roundTrip's read to the end waits for.
        return "GET " + path + " HTTP/1.1\r\n" + host() + "Connection: close\r\n" + headers + "\r\n";
    }

    // A post of the next batch (numbered from 1 across the test), or of the batch numbered batch.
    std::string post(const std::string& body, std::uint64_t stream, const std::string& headers = {},
                     std::uint64_t batch = 0)
    {
        // Zero takes the next number, so with lastBatch at 2 the post is batch 3; passing
        // lastBatch again resends the previous number.
        batch = batch != 0 ? batch : ++lastBatch;
        return "POST /ui HTTP/1.1\r\n" + host() + bearer() +
               "Connection: close\r\nContent-Type: application/json\r\n" +
               "Content-Length: " + std::to_string(body.size()) + "\r\n" + kStreamHeader + ": " +
               std::to_string(stream) + "\r\n" + kBatchHeader + ": " + std::to_string(batch) + "\r\n" +
               headers + "\r\n" + body;
    }

    // Opens an event stream and waits for its number.
    std::unique_ptr<RawConnection> openStream(std::uint64_t* number = nullptr)
    {
        auto stream = std::make_unique<RawConnection>(port);
        // The stream request carries the token and, unlike get, keeps the connection open.
        stream->send("GET /events HTTP/1.1\r\n" + host() + bearer() + "\r\n");
        const std::string& text = stream->readUntil("event: bridge-open\ndata: ");
        const auto at = text.find("event: bridge-open\ndata: ");
        // The number may arrive split, so reading on to the blank line that ends the event
        // completes it. stoull then starts 25 characters in, just after the marker, and stops at
        // the newline. If the marker never comes, number is left unchanged.
        stream->readUntil("\n\n", 2000);
        if (number != nullptr && at != std::string::npos)
            *number = std::stoull(text.substr(at + 25));
        return stream;
    }

    std::vector<std::string> waitForBatches(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // Waits at most five seconds and returns whatever has arrived, so a shortfall shows up as
        // a size mismatch in the test rather than a hang.
        batchArrived.wait_for(lock, std::chrono::seconds(5), [&] { return batches.size() >= count; });
        return batches;
    }

    std::unique_ptr<LoopbackServer> server;
    std::uint16_t port = 0;
    std::string token;
    std::mutex mutex;
    std::condition_variable batchArrived;
    std::vector<std::string> batches;
    std::vector<std::string> servedTo;
    std::uint64_t lastBatch = 0;
};

TEST_F(LoopbackServerTest, ListensOnLoopbackOnly)
{
    char expected[32];
    // In /proc/net/tcp the local column is a hex address, a colon and the port as four hex digits;
    // expected is the loopback address with the server's port.
    std::snprintf(expected, sizeof(expected), "0100007F:%04X", port);
    bool listening = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // Skips rows that are not listening (state 0A) or are on another port, comparing only
            // the part after the 9 characters of address and colon; a matching row on any other
            // address then fails the next check.
            if (state != "0A" || local.substr(local.find(':') + 1) != std::string(expected).substr(9))
                continue;
            EXPECT_EQ(local, expected) << table;
            listening = true;
        }
    }
    EXPECT_TRUE(listening);
    EXPECT_EQ(server->rootUrl().rfind("http://127.0.0.1:" + std::to_string(port) + "/#token=", 0), 0u);
    EXPECT_EQ(token.size(), 64u);
}

TEST_F(LoopbackServerTest, StreamAndPostNeedTokenHostAndOrigin)
{
    const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::string rightHost = host();
    const auto withHost = [&](const std::string& hostLine, const std::string& rest) {
        return "GET /events HTTP/1.1\r\n" + hostLine + "Connection: close\r\n" + rest + "\r\n";
    };
    // Token problems answer 401, and a wrong Host or Origin answers 403 even with the right token.
    // The token is read only from the Authorization header, and the page itself needs none.
    const Case cases[] = {
        {"no token", get("/events"), 401},
        {"wrong token", get("/events", "Authorization: Bearer " + std::string(64, '0') + "\r\n"), 401},
        {"token in the query", get("/events?token=" + token), 401},
        {"forged Host", withHost("Host: localhost:" + std::to_string(port) + "\r\n", bearer()), 403},
        {"rebound name", withHost("Host: attacker.example:" + std::to_string(port) + "\r\n", bearer()), 403},
        {"foreign Origin", get("/events", bearer() + "Origin: http://127.0.0.1:1\r\n"), 403},
        {"post without token",
         "POST /ui HTTP/1.1\r\n" + rightHost +
             "Connection: close\r\nContent-Type: application/json\r\n"
             "Content-Length: 2\r\n\r\n[]",
         401},
        {"post from a foreign origin",
         post("[]", 1, "Origin: http://localhost:" + std::to_string(port) + "\r\n"), 403},
        {"page from own origin", get("/", own), 200},
    };
    for (const auto& c : cases) {
        const std::string response = roundTrip(port, c.request);
        EXPECT_EQ(statusOf(response), c.status) << c.name;
        // No answer, whether refused or not, may carry cross-origin headers.
        EXPECT_EQ(response.find("Access-Control"), std::string::npos) << c.name;
    }
    // None of the refused requests opened a stream or delivered a batch.
    EXPECT_FALSE(server->hasStream());
    EXPECT_TRUE(batches.empty());
}

TEST_F(LoopbackServerTest, PageCarriesItsPolicyAndFramingHeaders)
{
    const std::string response = roundTrip(port, get("/"));
    ASSERT_EQ(statusOf(response), 200);
    EXPECT_EQ(headerOf(response, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(headerOf(response, "X-Frame-Options"), "DENY");
    EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(headerOf(response, "Cache-Control"), "no-store");
    EXPECT_EQ(headerOf(response, "Referrer-Policy"), "no-referrer");
    const std::string policy = headerOf(response, "Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    // The nonce runs from just after the 7 characters of "'nonce-" up to the next quote.
    const auto nonceAt = policy.find("'nonce-") + 7;
    const std::string nonce = policy.substr(nonceAt, policy.find('\'', nonceAt) - nonceAt);
    const std::string body = bodyOf(response);
    // The bridge, the style and the page's script, each with the response's nonce.
    const std::string attribute = "nonce=\"" + nonce + "\"";
    std::size_t count = 0;
    for (auto at = body.find(attribute); at != std::string::npos; at = body.find(attribute, at + 1))
        ++count;
    // Three elements carry the nonce: the injected bridge script, the page's style and the page's
    // script.
    EXPECT_EQ(count, 3u);
    EXPECT_NE(body.find("window, \"__JUCE__\""), std::string::npos);
    // Only the exact root path is served.
    EXPECT_EQ(statusOf(roundTrip(port, get("/index.htm"))), 404);
}

TEST_F(LoopbackServerTest, PageServedIsReportedWithItsClientsAgent)
{
    roundTrip(port, get("/", "User-Agent: TestAgent/1.0 (X11)\r\n"));
    roundTrip(port, get("/"));
    // Neither a missing page nor an unauthorised stream request counts as a page served, so these
    // five requests give three reports.
    roundTrip(port, get("/missing", "User-Agent: Other\r\n"));
    roundTrip(port, get("/events", "User-Agent: Other\r\n"));
    roundTrip(port, get("/", "User-Agent: A\x01\xC3\xA9" + std::string(300, 'x') + "\r\n"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(servedTo.size(), 3u);
    EXPECT_EQ(servedTo[0], "TestAgent/1.0 (X11)");
    EXPECT_EQ(servedTo[1], "");
    // The control byte and both bytes of the two-byte UTF-8 character each become '?', and the x's
    // are cut so the whole value is kMaxUserAgentChars long.
    EXPECT_EQ(servedTo[2], "A???" + std::string(LoopbackServer::kMaxUserAgentChars - 4, 'x'));
}

TEST_F(LoopbackServerTest, BatchesArriveInOrderFromTheLiveStreamOnly)
{
    std::uint64_t first = 0;
    auto stream = openStream(&first);
    ASSERT_GT(first, 0u);
    EXPECT_EQ(statusOf(roundTrip(port, post("[{\"type\":\"ready\",\"v\":1}]", first))), 204);
    // A batch sent again because its answer was lost is answered as accepted but handed on once.
    EXPECT_EQ(statusOf(roundTrip(port, post("[{\"type\":\"ready\",\"v\":1}]", first, {}, lastBatch))), 204);
    EXPECT_EQ(statusOf(roundTrip(port, post("[{\"type\":\"hb\",\"v\":1}]", first))), 204);

    std::uint64_t second = 0;
    auto newer = openStream(&second);
    // Each new stream gets the next number.
    EXPECT_EQ(second, first + 1);
    // The newer page counts its batches from 1 again.
    lastBatch = 0;
    // The older page is told to stay quiet and its stream ends; its posts are stale.
    EXPECT_NE(stream->readToEnd().find("event: bridge-end\ndata: stay\n\n"), std::string::npos);
    EXPECT_TRUE(stream->closedByPeer());
    // A post naming the replaced stream answers 409 and is not handed on.
    EXPECT_EQ(statusOf(roundTrip(port, post("[{\"type\":\"hb\",\"v\":1}]", first))), 409);
    EXPECT_EQ(statusOf(roundTrip(port, post("[{\"type\":\"corpus\",\"v\":1}]", second))), 204);

    // Three batches in all: ready, hb and the new page's corpus; neither the resent ready nor the
    // stale post is among them.
    const auto received = waitForBatches(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "[{\"type\":\"ready\",\"v\":1}]");
    EXPECT_EQ(received[1], "[{\"type\":\"hb\",\"v\":1}]");
    EXPECT_EQ(received[2], "[{\"type\":\"corpus\",\"v\":1}]");
}

TEST_F(LoopbackServerTest, BadBodiesAreRefused)
{
    std::uint64_t number = 0;
    auto stream = openStream(&number);
    // The head of a post with neither Content-Length nor a batch number; each case below completes
    // it.
    const std::string start = "POST /ui HTTP/1.1\r\n" + host() + bearer() +
                              "Connection: close\r\nContent-Type: application/json\r\n" + kStreamHeader +
                              ": " + std::to_string(number) + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        // Refused on their headers: the body is not sent, so the answer cannot be lost to a reset.
        {"oversize", start + "Content-Length: 70000\r\n\r\n", 413},
        {"chunked", start + "Transfer-Encoding: chunked\r\n\r\n", 411},
        {"not an array", post("{\"type\":\"hb\"}", number), 400},
        {"invalid UTF-8", post("[\"\xFF\"]", number), 400},
    };
    // The last two cases are well framed but rejected for their content with 400, while oversize
    // gets 413 and chunked gets 411.
    for (const auto& c : cases)
        EXPECT_EQ(statusOf(roundTrip(port, c.request)), c.status) << c.name;
    // No refused body reaches onBatch.
    EXPECT_TRUE(batches.empty());
}

TEST_F(LoopbackServerTest, QueueOfUndeliveredBatchesIsBounded)
{
    std::uint64_t number = 0;
    auto stream = openStream(&number);
    // The fixture's onBatch never calls batchDelivered, so each accepted post stays pending until
    // the limit is reached.
    for (int i = 0; i < LoopbackServer::kMaxPendingBatches; ++i)
        ASSERT_EQ(statusOf(roundTrip(port, post("[]", number))), 204) << i;
    // One post more than kMaxPendingBatches is refused with 503.
    EXPECT_EQ(statusOf(roundTrip(port, post("[]", number))), 503);
    // Marking one batch delivered frees exactly one place.
    server->batchDelivered();
    EXPECT_EQ(statusOf(roundTrip(port, post("[]", number))), 204);
}

TEST_F(LoopbackServerTest, HeaderFloodAndIdleConnectionsDoNotStarveThePage)
{
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Ten connections that send only a request line and then stay silent.
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        idle.back()->send("GET / HTTP/1.1\r\n");
    }
    RawConnection flood(port);
    std::string headers = "GET / HTTP/1.1\r\n" + host();
    // About 4000 header lines of roughly 55 bytes each, a request head the server must refuse.
    for (int i = 0; i < 4000; ++i)
        headers += "X-Flood-" + std::to_string(i) + ": " + std::string(40, 'x') + "\r\n";
    flood.send(headers + "\r\n");
    // Refused and closed; the answer itself may be lost to the reset that unread bytes cause.
    EXPECT_NE(statusOf(flood.readToEnd()), 200);
    EXPECT_TRUE(flood.closedByPeer());

    // The page is still served within three seconds despite the idle and flooding connections.
    EXPECT_EQ(statusOf(roundTrip(port, get("/"), 3000)), 200);
}

TEST_F(LoopbackServerTest, ConnectionBeyondTheStrangerLimitClosesTheStalestStranger)
{
    // The page's stream holds the token and takes none of the strangers' places.
    std::uint64_t number = 0;
    auto stream = openStream(&number);
    std::vector<std::unique_ptr<RawConnection>> held;
    // Fills every stranger place with a connection that has sent only a request line.
    for (unsigned i = 0; i < LoopbackServer::kStrangerLimit; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        held.back()->send("GET / HTTP/1.1\r\n");
        // One at a time, so their order is the server's order too.
        usleep(5000);
    }
    // The newcomer is served; the stranger that made progress least recently is closed.
    EXPECT_EQ(statusOf(roundTrip(port, get("/"), 3000)), 200);
    // The first held connection, the one that progressed least recently, has been closed by the
    // server.
    held.front()->readToEnd(3000);
    EXPECT_TRUE(held.front()->closedByPeer());
    for (std::size_t i = 1; i < held.size(); ++i) {
        // A zero timeout with a needle that never arrives only collects what is already there, so
        // the check does not wait.
        held[i]->readUntil("never", 0);
        EXPECT_FALSE(held[i]->closedByPeer()) << i;
    }
    // The page's stream and its posts are unaffected.
    EXPECT_TRUE(server->hasStream());
    EXPECT_EQ(statusOf(roundTrip(port, post("[]", number))), 204);
}

// A program that opens 32 connections and trickles one header line into each every second
// (slowloris) neither keeps the page out nor keeps its connections beyond the request deadline.
TEST_F(LoopbackServerTest, HalfOpenRequestsLeaveRoomForThePageAndAreClosedAtTheirDeadline)
{
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < 32; ++i) {
        trickling.push_back(std::make_unique<RawConnection>(port));
        // Each connection starts a request with its line and Host but never ends the head.
        trickling.back()->send("GET / HTTP/1.1\r\n" + host());
    }
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t number = 0;
    auto stream = openStream(&number);
    ASSERT_GT(number, 0u) << "the page's stream opens while the half-open requests trickle on";
    EXPECT_EQ(statusOf(roundTrip(port, post("[{\"type\":\"ready\",\"v\":1}]", number))), 204);

    // Once a second every connection gets another header line, for up to 8 seconds or until the
    // server has closed them all.
    for (int line = 0; std::chrono::steady_clock::now() - started < std::chrono::seconds(8); ++line) {
        for (auto& connection : trickling)
            connection->send("X-Trickle-" + std::to_string(line) + ": 1\r\n");
        const auto open = std::count_if(trickling.begin(), trickling.end(), [](const auto& connection) {
            // Reads what has arrived without waiting, which also notices a close.
            connection->readUntil("\r\n\r\n", 0);
            return !connection->closedByPeer();
        });
        if (open == 0)
            break;
        usleep(1000000);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    for (auto& connection : trickling) {
        EXPECT_TRUE(connection->closedByPeer());
        // Closed without any response, so no status can be read.
        EXPECT_EQ(statusOf(connection->text()), 0);
    }
    // All were closed within the request deadline plus 2.5 seconds of slack, even though each sent
    // a line every second.
    EXPECT_LT(took, std::chrono::milliseconds(LoopbackServer::kRequestDeadlineMilliseconds + 2500));
    // The page's stream stays.
    EXPECT_TRUE(server->hasStream());
    EXPECT_TRUE(server->emit("viz", "{}"));
    EXPECT_NE(stream->readUntil("event: viz").find("event: viz"), std::string::npos);
}

TEST_F(LoopbackServerTest, EventsReachTheLiveStreamInOrderAndNeedOne)
{
    // Without a stream there is nothing to emit to.
    EXPECT_FALSE(server->emit("state", "{}"));
    auto stream = openStream();
    ASSERT_TRUE(server->hasStream());
    EXPECT_TRUE(server->emit("state", "{\"p\":{}}"));
    EXPECT_TRUE(server->emit("map", "{\"n\":0}"));
    // Names of the server's own control events are refused. So are names with a newline, which
    // would break the event framing, and the empty name.
    EXPECT_FALSE(server->emit("bridge-open", "9"));
    EXPECT_FALSE(server->emit("bridge-end", "stay"));
    EXPECT_FALSE(server->emit("two\nlines", "{}"));
    EXPECT_FALSE(server->emit("", "{}"));
    // Each event is framed as an event line, a data line and a blank line, and events arrive in
    // the order they were emitted.
    const std::string& text = stream->readUntil("event: map\ndata: {\"n\":0}\n\n");
    const auto state = text.find("event: state\ndata: {\"p\":{}}\n\n");
    ASSERT_NE(state, std::string::npos);
    EXPECT_LT(state, text.find("event: map"));
    // headerOf reads the head of the stream's response too.
    EXPECT_EQ(headerOf(text, "Content-Type"), "text/event-stream; charset=utf-8");

    // Ending with true tells the page to reload, whereas a replacement or a stop tells it to stay.
    server->endStream(true);
    EXPECT_FALSE(server->hasStream());
    EXPECT_NE(stream->readToEnd().find("event: bridge-end\ndata: reload\n\n"), std::string::npos);
    EXPECT_TRUE(stream->closedByPeer());
    EXPECT_FALSE(server->emit("viz", "{}"));
}

TEST_F(LoopbackServerTest, StreamOfAPageThatWentAwayIsNoLongerLive)
{
    auto stream = openStream();
    stream.reset();
    // Emits every 50 ms for at most about 10 seconds, so the server has writes through which the
    // closed connection can show.
    for (int i = 0; i < 200 && server->hasStream(); ++i) {
        server->emit("viz", "{}");
        usleep(50000);
    }
    EXPECT_FALSE(server->hasStream());
}

TEST_F(LoopbackServerTest, PageThatStopsReadingIsToldToReload)
{
    auto stream = openStream();
    const std::string big(1 << 20, 'x');
    int sent = 0;
    // The client reads nothing, so one-MiB events pile up, and the server must drop the stream
    // before 64 of them.
    while (server->hasStream() && sent < 64) {
        server->emit("viz", big);
        ++sent;
    }
    EXPECT_FALSE(server->hasStream());
    EXPECT_LT(sent, 64);
    // The reload notice comes after the data already queued, hence the long read.
    EXPECT_NE(stream->readToEnd(20000).find("event: bridge-end\ndata: reload\n\n"), std::string::npos);
}

TEST_F(LoopbackServerTest, StopEndsTheStreamClosesThePortAndJoins)
{
    auto stream = openStream();
    RawConnection idle(port);
    idle.send("GET / HTTP/1.1\r\n");
    // Stops while a live stream and a half-sent request are both pending.
    server->stop();
    EXPECT_NE(stream->readToEnd().find("event: bridge-end\ndata: stay\n\n"), std::string::npos);
    EXPECT_TRUE(stream->closedByPeer());
    idle.readToEnd(2000);
    EXPECT_TRUE(idle.closedByPeer());
    // No file descriptor of this process is left bound to the port after stop.
    EXPECT_TRUE(quorin_test::socketsBoundTo(port).empty());
    // A second stop must simply return.
    server->stop();
}

TEST_F(LoopbackServerTest, ServerSocketsAreClosedInProgramsThisProcessStarts)
{
    auto stream = openStream();
    const auto held = quorin_test::socketsBoundTo(port);
    // The listening socket and the stream's accepted one, none inherited across exec.
    ASSERT_EQ(held.size(), 2u);
    // FD_CLOEXEC on each one means a program started through exec does not inherit it.
    for (int fd : held)
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    // The stream still works after the inspection.
    EXPECT_TRUE(server->emit("viz", "{}"));
    EXPECT_NE(stream->readUntil("event: viz").find("event: viz"), std::string::npos);
}

} // namespace
