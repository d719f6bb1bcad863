/*
 * Keeps one record per socket; opened, takeOverdue and nextDeadline each scan that map for
 * strangers that are still waiting. A stranger marked as closing drops out of all three until
 * closed() erases it.
 */
#include "ConnectionGuard.h"

namespace quorin_plugin {

namespace {

bool isWaitingStranger(const auto& entry)
{
    return entry.second.stranger && !entry.second.closing;
}

} // namespace

ConnectionGuard::ConnectionGuard(std::size_t strangerLimit, Clock::duration requestDeadline)
    : strangerLimit(strangerLimit), requestDeadline(requestDeadline)
{
}

std::optional<int> ConnectionGuard::opened(int socket, Clock::time_point now)
{
    std::size_t strangers = 0;
    auto stalest = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (!isWaitingStranger(*it))
            continue;
        ++strangers;
        if (stalest == connections.end() || it->second.deadline < stalest->second.deadline)
            stalest = it;
    }
    // The new connection enters as a stranger but is counted only at the next opening. Example:
    // limit 2 with two strangers waiting means this third one closes the stranger with the
    // earliest deadline.
    connections[socket] = Connection{true, false, now + requestDeadline};
    if (strangers < strangerLimit || stalest == connections.end())
        return std::nullopt;
    stalest->second.closing = true;
    return stalest->first;
}

void ConnectionGuard::requestArrived(int socket, bool withToken, Clock::time_point now)
{
    const auto it = connections.find(socket);
    if (it == connections.end())
        return;
    // Once any request brings the token, the connection is never a stranger again.
    it->second.stranger = it->second.stranger && !withToken;
    it->second.deadline = now + requestDeadline;
}

void ConnectionGuard::closed(int socket)
{
    connections.erase(socket);
}

std::vector<int> ConnectionGuard::takeOverdue(Clock::time_point now)
{
    std::vector<int> overdue;
    for (auto& entry : connections) {
        if (isWaitingStranger(entry) && entry.second.deadline <= now) {
            entry.second.closing = true;
            overdue.push_back(entry.first);
        }
    }
    return overdue;
}

std::optional<ConnectionGuard::Clock::time_point> ConnectionGuard::nextDeadline() const
{
    std::optional<Clock::time_point> earliest;
    for (const auto& entry : connections)
        if (isWaitingStranger(entry) && (!earliest || entry.second.deadline < *earliest))
            earliest = entry.second.deadline;
    return earliest;
}

} // namespace quorin_plugin
