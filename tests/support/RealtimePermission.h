#pragma once

#include <functional>
#include <pthread.h>

namespace quorin_test {

// Whether this process may move a thread into the real-time class (a privileged user, or a user with a
// real-time limit). Any thread; starts and joins a probe thread.
bool realtimeGranted();

// Runs fn on a thread of its own that the system refuses the real-time class, as it refuses an
// unprivileged user without a real-time limit, and waits for it: meanwhile the process's real-time
// limit is 0, and the thread gives up the privilege that overrides the limit. Threads that fn starts
// inherit the refusal; other threads keep their privilege. Linux.
void runWithoutRealtimePermission(const std::function<void()>& fn);

// A thread's scheduling policy (SCHED_OTHER, SCHED_RR ...) and its real-time level.
struct Scheduling {
    int policy = -1;
    int priority = -1;
};

// Any thread; the scheduling of a running thread.
Scheduling schedulingOf(pthread_t thread);

} // namespace quorin_test
