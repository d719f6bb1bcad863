/*
 * Writes one protocol line to the editor socket, looping over partial sends and retrying
 * interrupted ones; a send that fails or writes nothing ends the program and its children.
 */
#include "EventSocket.h"

#include "ProgramExit.h"

#include <cerrno>
#include <sys/socket.h>

namespace quorin_plugin {

void sendEventToEditor(const PageViewEvent& event)
{
    const std::string line = pageViewEventLine(event);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t sent =
            ::send(kPageViewSocketDescriptor, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            exitWithChildren();
        done += static_cast<std::size_t>(sent);
    }
}

} // namespace quorin_plugin
