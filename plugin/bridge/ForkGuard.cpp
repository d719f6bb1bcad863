#include "ForkGuard.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorin_plugin {

namespace {

// Every entry is (port << 32) | (fd + 1), 0 when free. Constant-initialised and trivially
// destructible: a child that exits runs no destructor of ours.
constexpr int kWatchSlots = 512;
std::atomic<std::uint64_t> watched[kWatchSlots];
std::once_flag handlerInstalled;

std::uint64_t entryFor(int fd, std::uint16_t port)
{
    return (static_cast<std::uint64_t>(port) << 32) | static_cast<std::uint32_t>(fd + 1);
}

int fdOf(std::uint64_t entry)
{
    return static_cast<int>(entry & 0xffffffffu) - 1;
}

// Runs in the child right after fork. An entry may be stale (its fd closed and the number reused),
// so only a socket still bound to 127.0.0.1 on the watched port is closed.
void closeWatchedSocketsInChild()
{
    for (auto& slot : watched) {
        const std::uint64_t entry = slot.load(std::memory_order_relaxed);
        if (entry == 0)
            continue;
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        const int fd = fdOf(entry);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && address.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
            ntohs(address.sin_port) == (entry >> 32))
            close(fd);
    }
}

} // namespace

void watchSocketAcrossFork(int fd, std::uint16_t localPort)
{
    std::call_once(handlerInstalled, [] { pthread_atfork(nullptr, nullptr, closeWatchedSocketsInChild); });
    const std::uint64_t entry = entryFor(fd, localPort);
    for (auto& slot : watched) {
        std::uint64_t expected = 0;
        if (slot.compare_exchange_strong(expected, entry))
            return;
    }
    // A full table leaves this socket unwatched: a forked child may hold it until the child ends.
}

void forgetSocketAcrossFork(int fd)
{
    for (auto& slot : watched) {
        std::uint64_t entry = slot.load();
        if (entry != 0 && fdOf(entry) == fd)
            slot.compare_exchange_strong(entry, 0);
    }
}

} // namespace quorin_plugin
