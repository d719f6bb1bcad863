#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace quorin_test {

// HTTP spoken by hand over a TCP socket to 127.0.0.1, so tests control every byte a client sends.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            connectError = errno;
            close(fd);
            fd = -1;
        }
    }
    ~RawConnection()
    {
        if (fd >= 0)
            close(fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd >= 0; }
    int error() const { return connectError; }

    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return fd >= 0;
    }

    // Reads until needle has arrived (anywhere in what was received), the peer closes or the time
    // is up; returns everything received so far. With no time at all it reads what has arrived.
    const std::string& readUntil(const std::string& needle, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fd >= 0 && !peerClosed && (needle.empty() || received.find(needle) == std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                peerClosed = true;
            else
                received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }

    // Reads until the peer closes the connection (or the time is up).
    const std::string& readToEnd(int timeoutMs = 5000) { return readUntil({}, timeoutMs); }

    bool closedByPeer() const { return peerClosed; }
    const std::string& text() const { return received; }

private:
    int fd = -1;
    int connectError = 0;
    bool peerClosed = false;
    std::string received;
};

// The status code of a response text, 0 when there is none.
inline int statusOf(const std::string& response)
{
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12)
        return 0;
    return std::stoi(response.substr(9, 3));
}

// The value of a response header (name compared without case), or empty.
inline std::string headerOf(const std::string& response, const std::string& name)
{
    const auto headEnd = response.find("\r\n\r\n");
    std::size_t at = response.find("\r\n");
    while (at != std::string::npos && at < headEnd) {
        const auto lineEnd = response.find("\r\n", at + 2);
        const std::string line = response.substr(at + 2, lineEnd - at - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos && colon == name.size() &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return line.substr(line.find_first_not_of(' ', colon + 1));
        at = lineEnd;
    }
    return {};
}

// The body of a complete response (after the blank line), undecoded.
inline std::string bodyOf(const std::string& response)
{
    const auto headEnd = response.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : response.substr(headEnd + 4);
}

// Sends one request on a fresh connection that the server closes after answering; returns the
// whole response.
inline std::string roundTrip(std::uint16_t port, const std::string& request, int timeoutMs = 5000)
{
    RawConnection connection(port);
    connection.send(request);
    return connection.readToEnd(timeoutMs);
}

} // namespace quorin_test
