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

namespace {

// The class a thread remembered (rememberClass): -1 none, 0 ordinary, 1 real time.
thread_local int rememberedClass = -1;

bool systemSaysRealtime()
{
    const int policy = sched_getscheduler(0);
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

// The calling thread's real-time level, 0 for an ordinary thread.
int realtimeLevel()
{
    sched_param param{};
    return systemSaysRealtime() && sched_getparam(0, &param) == 0 ? param.sched_priority : 0;
}

// The highest real-time level the system's limit allows an unprivileged thread (0: none).
int realtimeLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0)
        return 0;
    return static_cast<int>(
        std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(sched_get_priority_max(SCHED_RR))));
}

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

// Through the C library rather than sched_setscheduler, which would leave the library's record of the
// thread's class (what pthread_getschedparam answers) out of date.
bool enterRealtime(int level)
{
    sched_param param{};
    param.sched_priority = level;
    return level > 0 && pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

bool enterLowestRealtime()
{
    return enterRealtime(sched_get_priority_min(SCHED_RR));
}

bool riseAboveLowestRealtime(int level)
{
    const int lowest = sched_get_priority_min(SCHED_RR);
    if (realtimeLevel() > lowest || enterRealtime(level))
        return true;
    const int limit = realtimeLimit();
    return limit > lowest && limit < level && enterRealtime(limit);
}

bool leaveRealtime()
{
    const sched_param param{};
    return pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) == 0;
}

bool callerIsRealtime()
{
    return rememberedClass >= 0 ? rememberedClass == 1 : systemSaysRealtime();
}

void rememberClass()
{
    rememberedClass = systemSaysRealtime() ? 1 : 0;
}

void shiftNice(int delta)
{
    changeNice([](int current, int value) { return current + value; }, delta);
}

void lowerToNice(int nice)
{
    changeNice([](int current, int value) { return std::max(current, value); }, nice);
}

#else

bool enterRealtime(int)
{
    return false;
}

bool enterLowestRealtime()
{
    return false;
}

bool riseAboveLowestRealtime(int)
{
    return false;
}

bool leaveRealtime()
{
    return true;
}

bool callerIsRealtime()
{
    return false;
}

void rememberClass() {}

void shiftNice(int) {}

void lowerToNice(int) {}

#endif

} // namespace quorin::thread_priority
