/*
 * Runs the loopback HTTP server on libmicrohttpd. Each request's headers go first to the
 * PageRequestHandler, whose decision either answers at once, opens the event stream or starts
 * reading a "ui" batch; a batch body is gathered across calls and judged again before onBatch
 * receives it. Events from emit are queued on the live Stream under mutex and drained by
 * readStream on that stream's own connection thread, with streamWake waking readers, stop and
 * openStream alike. Connection notices and request arrivals feed the ConnectionGuard under
 * connectionsMutex, while a separate guard thread shuts down sockets whose deadlines pass. stop
 * ends the streams first, then the guard thread, then the daemon.
 */
#include "LoopbackServer.h"

#include "PageBridgeScript.h"
#include "SecureRandom.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorin_plugin {

// The events waiting for one stream's connection, guarded by the server's mutex.
struct LoopbackServer::Stream {
    // Taken from ++streamCount, so the first stream is 1 and 0 can stand for no stream in
    // finishBatch.
    std::uint64_t number = 0;
    // Whole formatted events and keep-alive comments in send order; readStream may hand the front
    // one out in several pieces.
    std::deque<std::string> chunks;
    // Bytes of the front chunk already copied out; reset to 0 when that chunk is popped.
    std::size_t frontOffset = 0;
    // Bytes of emitted events not yet copied out, checked against kStreamQueueBytes; the
    // bridge-open, bridge-end and keep-alive chunks are never added here.
    std::size_t queuedBytes = 0;
    // Nothing more is queued; the connection ends once the queue is drained.
    bool ended = false;
    // The number of the last "ui" batch of this stream's page handed on.
    std::uint64_t lastBatch = 0;
};

// A "ui" post whose body is being read.
struct LoopbackServer::Request {
    PageRequest request;
    // Holds at most kMaxBatchBytes + 1 bytes, because onRequest caps each append.
    std::string body;
};

namespace {

// Copies every request header in arrival order, with null keys or values becoming empty strings;
// returning MHD_YES keeps the iteration going.
HeaderList collectHeaders(MHD_Connection* connection)
{
    HeaderList headers;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* list, MHD_ValueKind, const char* key, const char* value) {
            static_cast<HeaderList*>(list)->emplace_back(key != nullptr ? key : "",
                                                         value != nullptr ? value : "");
            return MHD_YES;
        },
        &headers);
    return headers;
}

MHD_Result queueResponse(MHD_Connection* connection, const PageResponse& answer)
{
    // MHD_RESPMEM_MUST_COPY makes libmicrohttpd keep its own copy of the body, so answer may go
    // away once this returns.
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    // MHD_NO from the request callback makes libmicrohttpd close the connection.
    if (response == nullptr)
        return MHD_NO;
    for (const auto& [key, value] : answer.headers)
        MHD_add_response_header(response, key.c_str(), value.c_str());
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Only this reference is dropped; the queued response stays with the connection until it is
    // sent.
    MHD_destroy_response(response);
    return result;
}

int socketOf(MHD_Connection* connection)
{
    // -1 when libmicrohttpd cannot report the socket; onConnection then ignores the event.
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info != nullptr ? info->connect_fd : -1;
}

} // namespace

struct LoopbackServer::Callbacks {
    // What a stream's response reads from; owned by the response.
    struct StreamReader {
        LoopbackServer* server;
        std::shared_ptr<Stream> stream;
    };

    // Called first with only the headers (*requestState null). For a batch it is then called once
    // per piece of body, and once more with *uploadSize 0 when the body is complete.
    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char* uploadData, std::size_t* uploadSize,
                                void** requestState)
    {
        auto& server = *static_cast<LoopbackServer*>(self);
        if (*requestState == nullptr) {
            PageRequest request{method != nullptr ? method : "", url != nullptr ? url : "",
                                collectHeaders(connection)};
            const PageRequestDecision decision = server.handler->decide(request);
            // Only the stream and the post route are decided on the token; every other answer
            // comes before any proof of it.
            server.requestArrived(socketOf(connection),
                                  decision.action != PageRequestDecision::Action::respond);
            switch (decision.action) {
            case PageRequestDecision::Action::respond:
                server.notePageServed(request, decision.response);
                return queueResponse(connection, decision.response);
            case PageRequestDecision::Action::openStream:
                return static_cast<MHD_Result>(server.openStream(connection, decision.response));
            // A non-null *requestState marks the later calls for this request; onRequestCompleted
            // deletes it however the request ends.
            case PageRequestDecision::Action::readBatch:
                *requestState = new Request{std::move(request), {}};
                return MHD_YES;
            }
            // Reached only for an action the switch does not name; the connection is then closed.
            return MHD_NO;
        }
        auto& request = *static_cast<Request*>(*requestState);
        if (*uploadSize > 0) {
            // One byte beyond the limit is kept so that the batch is refused as too large.
            const std::size_t room = kMaxBatchBytes + 1 - request.body.size();
            // With a limit of 10 and 8 bytes held, room is 3: a 5-byte piece adds 3, the body
            // reaches 11 and finishBatch refuses it. Later pieces add nothing but are still
            // reported as consumed.
            request.body.append(uploadData, std::min(room, *uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        // This is the empty call after the last piece, so the whole body is here.
        return static_cast<MHD_Result>(server.finishBatch(connection, request));
    }

    static void onRequestCompleted(void*, MHD_Connection*, void** requestState, MHD_RequestTerminationCode)
    {
        // Requests that were not batches leave *requestState null, and deleting a null pointer
        // does nothing.
        delete static_cast<Request*>(*requestState);
        *requestState = nullptr;
    }

    // The server tells of a connection's end before it closes the socket.
    static void onConnection(void* self, MHD_Connection* connection, void**,
                             MHD_ConnectionNotificationCode event)
    {
        auto& server = *static_cast<LoopbackServer*>(self);
        const int socket = socketOf(connection);
        if (socket < 0)
            return;
        // Any event other than MHD_CONNECTION_NOTIFY_STARTED counts as the end.
        if (event == MHD_CONNECTION_NOTIFY_STARTED)
            server.connectionOpened(socket);
        else
            server.connectionClosed(socket);
    }

    // Runs on the stream's connection thread: waits for events, sending a comment line when the
    // page has had nothing for a while so that neither side takes the connection for idle.
    static ssize_t readStream(void* context, std::uint64_t, char* buffer, std::size_t max)
    {
        auto& reader = *static_cast<StreamReader*>(context);
        auto& server = *reader.server;
        auto& stream = *reader.stream;
        std::unique_lock lock(server.mutex);
        // streamWake is shared by every stream, stop and openStream, so a wake may be meant for
        // someone else; the loop rechecks this stream's own state.
        while (stream.chunks.empty() && !stream.ended) {
            const auto woke =
                server.streamWake.wait_for(lock, std::chrono::milliseconds(kKeepAliveMilliseconds));
            // Only a real timeout with still nothing to send adds the keep-alive, which is an
            // event-stream comment line carrying no event.
            if (woke == std::cv_status::timeout && stream.chunks.empty() && !stream.ended)
                stream.chunks.emplace_back(": keep-alive\n\n");
        }
        // Empty here means ended and drained. ended is set only together with a queued bridge-end
        // event, so the page receives that reason before the stream ends.
        if (stream.chunks.empty())
            return MHD_CONTENT_READER_END_OF_STREAM;
        const std::string& front = stream.chunks.front();
        // A 30-byte chunk read with max 16 goes out as 16 and then 14 bytes; frontOffset moves 0,
        // 16, 30, and then the chunk is popped.
        const std::size_t count = std::min(max, front.size() - stream.frontOffset);
        std::memcpy(buffer, front.data() + stream.frontOffset, count);
        stream.frontOffset += count;
        // The floor stops the uncounted bridge and keep-alive chunks from wrapping the count below
        // zero.
        stream.queuedBytes -= std::min(stream.queuedBytes, count);
        if (stream.frontOffset == front.size()) {
            stream.chunks.pop_front();
            stream.frontOffset = 0;
        }
        return static_cast<ssize_t>(count);
    }

    // Called once the stream's response is finished (sent or abandoned).
    static void releaseStream(void* context)
    {
        // Also called by openStream when the response cannot be created, which undoes its
        // liveStream and openStreams bookkeeping.
        auto* reader = static_cast<StreamReader*>(context);
        auto& server = *reader->server;
        {
            std::lock_guard lock(server.mutex);
            // A page that went away leaves no live stream behind to collect events for nobody.
            if (server.liveStream == reader->stream)
                server.liveStream.reset();
            --server.openStreams;
        }
        // Dropping the reader releases its share of the Stream; endStreamLocked may already have
        // released the server's share.
        delete reader;
        // Wakes stop, which waits for openStreams to reach 0.
        server.streamWake.notify_all();
    }
};

LoopbackServer::LoopbackServer(Options options) : options(std::move(options)) {}

LoopbackServer::~LoopbackServer()
{
    // Also runs when start failed or was never called; stop handles both.
    stop();
}

bool LoopbackServer::start(std::string& error)
{
    // An empty result means the random source failed. The token becomes the Bearer credential and
    // the fragment of rootUrl.
    token = randomHex(32);
    if (token.empty()) {
        error = "the system's random source failed";
        return false;
    }
    listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0 so the system picks one; getsockname reads back which one it picked.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listenSocket < 0 || bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenSocket, 64) != 0 ||
        getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno comes from whichever step failed.
        error = std::string("no local port: ") + std::strerror(errno);
        if (listenSocket >= 0)
            close(listenSocket);
        listenSocket = -1;
        return false;
    }
    boundPort = ntohs(address.sin_port);
    // Built only now, because the handler checks Host and Origin against the bound port.
    handler = std::make_unique<PageRequestHandler>(boundPort, token, options.resources,
                                                   std::string(pageBridgeScript()));

    // The daemon serves on the socket opened above (port argument 0), and every callback receives
    // this server as context. One thread per connection is what lets readStream block between
    // events.
    daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
        &Callbacks::onRequest, this, MHD_OPTION_LISTEN_SOCKET, listenSocket, MHD_OPTION_CONNECTION_LIMIT,
        kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t{32768}, MHD_OPTION_NOTIFY_COMPLETED,
        &Callbacks::onRequestCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::onConnection, this,
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (daemon == nullptr) {
        error = "the HTTP server did not start";
        // The daemon did not take the socket, so it is closed here.
        close(listenSocket);
        listenSocket = -1;
        return false;
    }
    // Started only once the daemon is running, so stop joins it only then.
    guardThread = std::thread([this] { closeOverdueConnections(); });
    return true;
}

void LoopbackServer::stop()
{
    {
        std::unique_lock lock(mutex);
        // stopping keeps openStream from making a new live stream while the server winds down.
        stopping = true;
        endStreamLocked("stay");
        streamWake.notify_all();
        // Give the streams a moment to send their end, so their pages know to stay quiet.
        streamWake.wait_for(lock, std::chrono::milliseconds(kStreamEndWaitMilliseconds),
                            [this] { return openStreams == 0; });
    }
    // Joinable only after a successful start and before the first join, which keeps repeated stops
    // harmless.
    if (guardThread.joinable()) {
        {
            std::lock_guard lock(connectionsMutex);
            // Set under connectionsMutex so the guard thread cannot miss it between its check and
            // its wait.
            guardStopping = true;
        }
        connectionsWake.notify_all();
        guardThread.join();
    }
    if (daemon != nullptr) {
        // Joins every connection thread and closes the listening socket.
        MHD_stop_daemon(daemon);
        daemon = nullptr;
        // The daemon closed the socket, so it must not be closed again.
        listenSocket = -1;
    }
}

std::string LoopbackServer::rootUrl() const
{
    // The token rides in the fragment, which browsers do not send in requests; the server checks
    // it only in the Authorization header.
    return "http://127.0.0.1:" + std::to_string(boundPort) + "/#token=" + token;
}

bool LoopbackServer::hasStream() const
{
    std::lock_guard lock(mutex);
    return liveStream != nullptr;
}

bool LoopbackServer::emit(std::string_view name, std::string_view json)
{
    // rfind with position 0 is a prefix test.
    if (name.empty() || name.rfind("bridge-", 0) == 0 || name.find_first_of("\r\n") != std::string_view::npos)
        return false;
    // Formatted before taking the lock, so the lock covers only the queueing.
    std::string chunk = formatServerSentEvent(name, json);
    {
        std::lock_guard lock(mutex);
        if (liveStream == nullptr)
            return false;
        // When the limit would be exceeded, this event is not queued. The page gets bridge-end
        // "reload" instead, and the call still returns true.
        if (liveStream->queuedBytes + chunk.size() > kStreamQueueBytes) {
            // The page stopped reading: it starts again and asks for everything anew.
            endStreamLocked("reload");
        } else {
            liveStream->queuedBytes += chunk.size();
            liveStream->chunks.push_back(std::move(chunk));
        }
    }
    // Also wakes a reader whose stream was just ended, so that it sends the end.
    streamWake.notify_all();
    return true;
}

void LoopbackServer::endStream(bool pageShouldReload)
{
    {
        std::lock_guard lock(mutex);
        endStreamLocked(pageShouldReload ? "reload" : "stay");
    }
    streamWake.notify_all();
}

// The caller holds mutex and must notify streamWake afterwards. The end event queues behind
// anything already waiting and is not counted in queuedBytes. Only the server forgets the Stream;
// the reader's shared_ptr keeps it alive until it has drained.
void LoopbackServer::endStreamLocked(const char* reason)
{
    if (liveStream == nullptr)
        return;
    liveStream->chunks.push_back(formatServerSentEvent("bridge-end", reason));
    liveStream->ended = true;
    liveStream.reset();
}

void LoopbackServer::notePageServed(const PageRequest& request, const PageResponse& response) const
{
    // Only successful HTML answers count as the page being served; scripts and other resources do
    // not.
    if (!options.onPageServed || response.status != 200)
        return;
    const auto isHeader = [](const auto& header, const char* name) { return header.first == name; };
    // An exact-case match is enough, because PageRequestHandler names this header itself.
    const auto type = std::find_if(response.headers.begin(), response.headers.end(),
                                   [&](const auto& h) { return isHeader(h, "Content-Type"); });
    if (type == response.headers.end() || type->second.rfind("text/html", 0) != 0)
        return;
    // Printable ASCII only, and not too much of it: the text ends up in the log.
    std::string userAgent;
    // Every User-Agent header found is appended. Whether char is signed or not, bytes at or above
    // 0x80 fail the printable test and become '?'.
    for (const auto& [key, value] : request.headers)
        if (strcasecmp(key.c_str(), "User-Agent") == 0)
            for (char c : value.substr(0, kMaxUserAgentChars))
                userAgent.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    options.onPageServed(userAgent);
}

void LoopbackServer::connectionOpened(int socket)
{
    {
        std::lock_guard lock(connectionsMutex);
        // A socket the guard gives up to make room is shut down here, under connectionsMutex,
        // while the guard still knows it.
        if (const auto crowdedOut = connectionGuard.opened(socket, ConnectionGuard::Clock::now()))
            shutdown(*crowdedOut, SHUT_RDWR);
    }
    // The guard thread may now need a deadline earlier than the one it is sleeping toward.
    connectionsWake.notify_all();
}

void LoopbackServer::connectionClosed(int socket)
{
    std::lock_guard lock(connectionsMutex);
    connectionGuard.closed(socket);
}

void LoopbackServer::requestArrived(int socket, bool withToken)
{
    std::lock_guard lock(connectionsMutex);
    // The guard's bookkeeping is touched only under connectionsMutex, both from libmicrohttpd's
    // threads and from the guard thread.
    connectionGuard.requestArrived(socket, withToken, ConnectionGuard::Clock::now());
}

void LoopbackServer::closeOverdueConnections()
{
    std::unique_lock lock(connectionsMutex);
    // Each pass shuts down whatever is overdue, then sleeps until the next deadline or a wake from
    // connectionOpened or stop; a spurious wake just runs another pass.
    while (!guardStopping) {
        // Shutting the socket down wakes its connection's thread, which then closes it as it would
        // a connection its client ended.
        for (int socket : connectionGuard.takeOverdue(ConnectionGuard::Clock::now()))
            shutdown(socket, SHUT_RDWR);
        if (const auto next = connectionGuard.nextDeadline())
            connectionsWake.wait_until(lock, *next);
        else
            connectionsWake.wait(lock);
    }
}

void LoopbackServer::batchDelivered()
{
    // Balances the fetch_add in finishBatch, making room below kMaxPendingBatches.
    pendingBatches.fetch_sub(1);
}

int LoopbackServer::openStream(MHD_Connection* connection, const PageResponse& headers)
{
    auto stream = std::make_shared<Stream>();
    {
        std::lock_guard lock(mutex);
        // Once stop has begun, no stream opens and the connection is closed.
        if (stopping)
            return MHD_NO;
        // One live stream at a time: the previous page is told to stay quiet.
        endStreamLocked("stay");
        stream->number = ++streamCount;
        // The first event tells the page its stream number; finishBatch accepts only posts whose
        // kStreamHeader names the live number.
        stream->chunks.push_back(formatServerSentEvent("bridge-open", std::to_string(stream->number)));
        liveStream = stream;
        ++openStreams;
    }
    // Wakes the previous stream's reader so that it sends its end.
    streamWake.notify_all();

    auto* reader = new Callbacks::StreamReader{this, stream};
    // MHD_SIZE_UNKNOWN sends a body of no declared length until readStream reports its end;
    // readStream is asked for at most 4096 bytes at a time.
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Callbacks::readStream,
                                                               reader, &Callbacks::releaseStream);
    if (response == nullptr) {
        Callbacks::releaseStream(reader);
        return MHD_NO;
    }
    for (const auto& [key, value] : headers.headers)
        MHD_add_response_header(response, key.c_str(), value.c_str());
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

int LoopbackServer::finishBatch(MHD_Connection* connection, Request& request)
{
    // The stream number and last batch are read under mutex, then the handler judges the request
    // without holding the lock.
    std::shared_ptr<Stream> stream;
    std::uint64_t current = 0;
    std::uint64_t lastDelivered = 0;
    {
        std::lock_guard lock(mutex);
        // A null stream gives current 0, which the handler refuses as stale, so stream is set
        // whenever deliver is true below.
        stream = liveStream;
        current = stream != nullptr ? stream->number : 0;
        lastDelivered = stream != nullptr ? stream->lastBatch : 0;
    }
    BatchDecision decision = handler->finishBatch(request.request, request.body, current, lastDelivered,
                                                  pendingBatches.load() < kMaxPendingBatches);
    if (decision.deliver) {
        std::lock_guard lock(mutex);
        // Only the page posts, one batch at a time; a copy racing its original is still one batch.
        decision.deliver = decision.number > stream->lastBatch;
        // Two posts with the same number can both pass the handler on the same snapshot. With
        // lastBatch 4 and two posts of 5, the first raises lastBatch to 5 and delivers; the second
        // finds 5 > 5 false and still gets the 204.
        stream->lastBatch = std::max(stream->lastBatch, decision.number);
    }
    if (decision.deliver) {
        pendingBatches.fetch_add(1);
        // onBatch runs outside mutex on this connection thread; pendingBatches stays raised until
        // the receiver calls batchDelivered.
        options.onBatch(std::move(request.body));
    }
    return queueResponse(connection, decision.response);
}

} // namespace quorin_plugin
