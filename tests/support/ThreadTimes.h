#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quorin_test {

// How a piece of work spent its time on the calling thread: running, runnable but waiting while other
// threads had the processors (the machine's load), and neither, that is blocked or asleep, which is where
// a thread that waits for another one spends it. Linux's per-thread scheduler statistics tell the first
// two; where they are missing, the running time comes from the thread's clock and the runnable time
// counts as blocked.
struct ThreadTimes {
    double wallMs = 0.0;
    double runningMs = 0.0;
    double runnableMs = 0.0;

    double blockedMs() const { return wallMs - runningMs - runnableMs; }
    // The time the work took but for the machine's load: running or blocked.
    double unloadedMs() const { return wallMs - runnableMs; }
};

namespace detail {

inline ThreadTimes threadTimesNow()
{
    ThreadTimes times;
    times.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    long long runningNs = 0, runnableNs = 0;
    if (std::FILE* stats = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(stats, "%lld %lld", &runningNs, &runnableNs) != 2)
            runningNs = runnableNs = 0;
        std::fclose(stats);
    }
    if (runningNs == 0) {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        runningNs = static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec;
    }
    times.runningMs = static_cast<double>(runningNs) / 1e6;
    times.runnableMs = static_cast<double>(runnableNs) / 1e6;
    return times;
}

} // namespace detail

// Runs work on this thread and tells how its time was spent. Allocates (reads a /proc file).
template <typename Work> ThreadTimes timeOnThisThread(Work work)
{
    const ThreadTimes start = detail::threadTimesNow();
    work();
    const ThreadTimes end = detail::threadTimesNow();
    return {end.wallMs - start.wallMs, end.runningMs - start.runningMs, end.runnableMs - start.runnableMs};
}

} // namespace quorin_test
