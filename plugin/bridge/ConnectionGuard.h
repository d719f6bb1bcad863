#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorin_plugin {

// Decides which of the page server's connections to close so that local programs without the
// page's token cannot crowd the page out, whether by holding requests half-sent (a header line
// every few seconds) or by opening connections faster than they end.
//
// A connection counts as a stranger until one of its requests presents the token. A stranger must
// complete a request within the deadline of opening or of its previous request, or it is overdue;
// and at most strangerLimit strangers are kept: one more closes the stranger that made progress
// least recently. So the server's other places stay free for the page, whose requests present the
// token at once and are then left alone. Connections are named by their socket.
//
// Plain bookkeeping without a lock or a clock of its own: the server serialises the calls and
// closes what it is told to. Allocates.
class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionGuard(std::size_t strangerLimit, Clock::duration requestDeadline);

    // A connection opened. Returns the stranger to close to make room for it, if one must go.
    std::optional<int> opened(int socket, Clock::time_point now);

    // A request's headers arrived on the connection, with or without the token.
    void requestArrived(int socket, bool withToken, Clock::time_point now);

    // The connection is gone (closed by either side); its socket may be reused from now on.
    void closed(int socket);

    // Strangers past their deadline and not yet handed out to close; each is handed out once.
    std::vector<int> takeOverdue(Clock::time_point now);

    // The earliest deadline of a stranger not yet handed out, if any.
    std::optional<Clock::time_point> nextDeadline() const;

private:
    struct Connection {
        bool stranger = true;
        // Handed out to close; it still holds its socket until closed() says it is gone.
        bool closing = false;
        Clock::time_point deadline;
    };

    std::size_t strangerLimit;
    Clock::duration requestDeadline;
    std::unordered_map<int, Connection> connections;
};

} // namespace quorin_plugin
