#include "analysis/ThreadPriority.h"

#if defined(__linux__)
#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quorin::thread_priority {

#if defined(__linux__)

bool enterLowestRealtime()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    return param.sched_priority >= 0 && pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

bool callerIsRealtime()
{
    const int policy = sched_getscheduler(0);
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

namespace {

// Linux keeps a nice value per thread.
void changeNice(int (*wanted)(int current, int value), int value)
{
    const pid_t thread = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno != 0)
        return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread), std::clamp(wanted(current, value), -20, 19));
}

} // namespace

void shiftNice(int delta)
{
    changeNice([](int current, int value) { return current + value; }, delta);
}

void lowerToNice(int nice)
{
    changeNice([](int current, int value) { return std::max(current, value); }, nice);
}

#else

bool enterLowestRealtime()
{
    return false;
}

bool callerIsRealtime()
{
    return false;
}

void shiftNice(int) {}

void lowerToNice(int) {}

#endif

} // namespace quorin::thread_priority
