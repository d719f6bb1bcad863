/*
 * Runs the page program on one end of a Unix socket pair and reads its event lines on a thread of
 * its own. start spawns the child holding the other end, and the constructor starts the reader.
 * The reader polls the socket and a wake descriptor, splits the bytes into lines and posts each
 * parsed event to the message thread through a weak pointer to the inbox. The destructor drops the
 * inbox, shuts the socket, wakes and joins the reader, then ends the child.
 */
#include "page/PageViewProcess.h"

#include "LineSplitter.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quorin_plugin {

namespace {

// How long the program may take to end after its socket closed before it is killed.
constexpr std::chrono::milliseconds kEndGrace{1000};
constexpr std::size_t kReadBytes = 65536;

} // namespace

struct PageViewProcess::Inbox {
    Listener& listener;
};

std::unique_ptr<PageViewProcess> PageViewProcess::start(const std::string& program, const std::string& root,
                                                        Listener& listener, std::string& error)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    ChildProcess::Options options;
    options.program = program;
    options.arguments = {std::to_string(::getpid()), root};
    // Descriptors below the protocol one are the null device; stderr is the same socket end, so
    // anything the child or its loader writes there arrives as lines too.
    options.descriptors.assign(kPageViewSocketDescriptor + 1, ChildProcess::kNullDevice);
    options.descriptors[2] = ends[1];
    options.descriptors[kPageViewSocketDescriptor] = ends[1];
    auto started = startOnChannel(options, ends[0], ends[1], error);
    if (!started)
        return nullptr;
    return std::unique_ptr<PageViewProcess>(
        new PageViewProcess(std::move(started->child), ends[0], started->wake, listener));
}

PageViewProcess::PageViewProcess(ChildProcess startedChild, int socketToUse, int wakeToUse,
                                 Listener& listener)
    : child(std::move(startedChild)), socket(socketToUse), wake(wakeToUse),
      inbox(std::make_shared<Inbox>(Inbox{listener}))
{
    reader = std::thread([this, target = std::weak_ptr<Inbox>(inbox)] { readEvents(target); });
}

PageViewProcess::~PageViewProcess()
{
    // This comes first, so that events already posted but not yet delivered, and those the reader
    // posts while finishing, find an expired weak pointer.
    inbox.reset();
    // The program's end of file; the socket itself stays open until the reader has stopped.
    ::shutdown(socket, SHUT_WR);
    const std::uint64_t one = 1;
    // A readable wake descriptor makes the reader return at once, without posting pageViewEnded.
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof(one));
    reader.join();
    // spoke is read only after the join, when the reader can no longer write it.
    child.endWithin(spoke && answering ? kEndGrace : std::chrono::milliseconds(0));
    ::close(socket);
    ::close(wake);
}

void PageViewProcess::send(const std::string& line)
{
    if (sendFailed)
        return;
    // MSG_DONTWAIT turns a full socket into a short or failed send instead of blocking, and
    // MSG_NOSIGNAL avoids SIGPIPE from a closed peer.
    const ssize_t sent = ::send(socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    sendFailed = sent != static_cast<ssize_t>(line.size());
}

void PageViewProcess::readEvents(const std::weak_ptr<Inbox>& target)
{
    LineSplitter lines(kMaxPageViewLineBytes);
    std::vector<char> buffer(kReadBytes);
    pollfd watched[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents != 0)
            return;
        const ssize_t count = ::read(socket, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        // Zero is the program's end of file and a negative count a read error; either ends the
        // loop and posts pageViewEnded.
        if (count <= 0)
            break;
        spoke = true;
        lines.feed({buffer.data(), static_cast<std::size_t>(count)}, [&target](std::string_view line) {
            juce::MessageManager::callAsync([target, event = parsePageViewEvent(line)] {
                if (auto box = target.lock())
                    box->listener.pageViewEvent(event);
            });
        });
    }
    juce::MessageManager::callAsync([target] {
        if (auto box = target.lock())
            box->listener.pageViewEnded();
    });
}

} // namespace quorin_plugin
