#include "ConnectionGuard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace quorin_plugin;
using namespace std::chrono_literals;
using Clock = ConnectionGuard::Clock;

const Clock::time_point t0{};

std::vector<int> sorted(std::vector<int> sockets)
{
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

TEST(ConnectionGuardTest, StrangerMustCompleteARequestWithinTheDeadlineOfItsLast)
{
    ConnectionGuard guard(8, 4s);
    guard.opened(10, t0);
    guard.opened(11, t0 + 1s);
    EXPECT_EQ(guard.nextDeadline(), t0 + 4s);
    // A request without the token renews the deadline, one with it ends the stranger's watch.
    guard.requestArrived(10, false, t0 + 3s);
    guard.opened(12, t0 + 3s);
    guard.requestArrived(12, true, t0 + 3500ms);
    guard.requestArrived(12, false, t0 + 3600ms);

    EXPECT_TRUE(guard.takeOverdue(t0 + 4900ms).empty());
    EXPECT_EQ(guard.takeOverdue(t0 + 5s), std::vector<int>{11});
    EXPECT_TRUE(guard.takeOverdue(t0 + 6s).empty()) << "handed out once";
    EXPECT_EQ(guard.nextDeadline(), t0 + 7s);
    EXPECT_EQ(guard.takeOverdue(t0 + 60s), std::vector<int>{10});
    EXPECT_EQ(guard.nextDeadline(), std::nullopt);

    // A closed socket is forgotten, and its number may come back as a new connection.
    guard.closed(11);
    guard.requestArrived(11, false, t0 + 61s);
    EXPECT_EQ(guard.nextDeadline(), std::nullopt);
    guard.opened(11, t0 + 62s);
    EXPECT_EQ(guard.nextDeadline(), t0 + 66s);
}

TEST(ConnectionGuardTest, NewcomerBeyondTheLimitClosesTheStrangerThatProgressedLeastRecently)
{
    ConnectionGuard guard(3, 4s);
    EXPECT_EQ(guard.opened(1, t0), std::nullopt);
    EXPECT_EQ(guard.opened(2, t0 + 1ms), std::nullopt);
    EXPECT_EQ(guard.opened(3, t0 + 2ms), std::nullopt);
    EXPECT_EQ(guard.opened(4, t0 + 3ms), 1);
    guard.requestArrived(4, true, t0 + 4ms);
    guard.requestArrived(2, false, t0 + 5ms);
    // Neither the stranger handed out to close (its socket is still going) nor the one with the
    // token counts: two strangers wait, so the newcomer closes nobody.
    EXPECT_EQ(guard.opened(5, t0 + 6ms), std::nullopt);
    EXPECT_EQ(guard.opened(6, t0 + 7ms), 3);
    guard.closed(1);
    EXPECT_EQ(guard.opened(7, t0 + 8ms), 2);
    EXPECT_EQ(sorted(guard.takeOverdue(t0 + 60s)), (std::vector<int>{5, 6, 7}));
}

} // namespace
