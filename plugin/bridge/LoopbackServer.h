#pragma once

#include "ConnectionGuard.h"
#include "PageRequest.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace quorin_plugin {

// The page's small HTTP server (GNU libmicrohttpd), bound to 127.0.0.1 on a port the system picks.
// It serves the embedded resources, carries the editor's events to the page over one event stream
// and hands the page's posted "ui" batches on. Only a request with this server's token (32 random
// bytes, given to the page in the address fragment), its own Host and no foreign Origin reaches the
// stream or the post route (PageRequestHandler). One thread per connection, at most
// kConnectionLimit connections, idle ones closed after kIdleTimeoutSeconds.
//
// Other local programs can reach the port too. A ConnectionGuard keeps them from crowding the
// page out: connections that have not presented the token are closed when they have not completed
// a request within kRequestDeadlineMilliseconds, and at most kStrangerLimit of them are kept (a
// newcomer closes the one that made progress least recently), so the other places of the
// connection limit stay free for the page, whose requests carry the token.
//
// The newest stream is the live one: opening a stream ends the one before ("stay"), whose page then
// goes quiet; posts must name the live stream. Events emitted with no live stream are dropped.
class LoopbackServer {
public:
    static constexpr unsigned kConnectionLimit = 32;
    static constexpr unsigned kIdleTimeoutSeconds = 15;
    // Connections without the token: how many are kept, and how long each may take per request.
    // The page needs a handful (its event stream, a post or two, the document); the rest is room.
    static constexpr unsigned kStrangerLimit = 16;
    static constexpr int kRequestDeadlineMilliseconds = 4000;
    // A page that reads nothing for this long is sent a reload.
    static constexpr std::size_t kStreamQueueBytes = std::size_t{8} << 20;
    static constexpr int kMaxPendingBatches = 64;
    static constexpr int kKeepAliveMilliseconds = 5000;
    static constexpr int kStreamEndWaitMilliseconds = 250;
    static constexpr std::size_t kMaxUserAgentChars = 200;

    struct Options {
        PageResourceProvider resources;
        // Called on a server thread with one accepted batch (a JSON array as text). The receiver
        // calls batchDelivered() once it has handed the batch on.
        std::function<void(std::string batch)> onBatch;
        // Optional; called on a server thread with the client's User-Agent (printable ASCII, at
        // most kMaxUserAgentChars) whenever the page document is served.
        std::function<void(const std::string& userAgent)> onPageServed;
    };

    explicit LoopbackServer(Options options);
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Opens the socket and starts serving; on failure returns false with a reason. Call once.
    // Any thread; allocates.
    bool start(std::string& error);

    // Ends the live stream (its page told to stay), closes every connection and the port and joins
    // every thread. Idempotent. Any thread but the server's own.
    void stop();

    std::uint16_t port() const { return boundPort; }

    // "http://127.0.0.1:<port>/#token=<token>": the page's address with its credential.
    std::string rootUrl() const;

    // Whether a page holds the live stream. Any thread.
    bool hasStream() const;

    // Queues one event for the live stream; false when there is none and the event was dropped.
    // Names beginning "bridge-" belong to the bridge and names with line breaks cannot be framed:
    // both are refused. Never waits for the network. Any thread; allocates.
    bool emit(std::string_view name, std::string_view json);

    // Ends the live stream; its page reloads itself when pageShouldReload, else goes quiet.
    // Any thread.
    void endStream(bool pageShouldReload);

    // A batch handed on by onBatch has been delivered: frees its place in the queue. Any thread.
    void batchDelivered();

private:
    struct Stream;
    struct Request;
    struct Callbacks;
    friend struct Callbacks;

    int openStream(MHD_Connection* connection, const PageResponse& headers);
    int finishBatch(MHD_Connection* connection, Request& request);
    void endStreamLocked(const char* reason);
    void notePageServed(const PageRequest& request, const PageResponse& response) const;
    void connectionOpened(int socket);
    void connectionClosed(int socket);
    void requestArrived(int socket, bool withToken);
    // The guard's thread: closes connections as their deadlines pass.
    void closeOverdueConnections();

    Options options;
    std::string token;
    std::uint16_t boundPort = 0;
    std::unique_ptr<PageRequestHandler> handler;
    MHD_Daemon* daemon = nullptr;
    int listenSocket = -1;

    mutable std::mutex mutex;
    std::condition_variable streamWake;
    std::shared_ptr<Stream> liveStream;
    std::uint64_t streamCount = 0;
    // Stream responses not yet finished, ended ones included.
    int openStreams = 0;
    bool stopping = false;
    std::atomic<int> pendingBatches{0};

    // Guards the connection bookkeeping. A socket is shut down only under this lock and only while
    // the guard still knows it, which the server's close notice ends before the socket is closed.
    std::mutex connectionsMutex;
    std::condition_variable connectionsWake;
    ConnectionGuard connectionGuard{kStrangerLimit, std::chrono::milliseconds(kRequestDeadlineMilliseconds)};
    bool guardStopping = false;
    std::thread guardThread;
};

} // namespace quorin_plugin
