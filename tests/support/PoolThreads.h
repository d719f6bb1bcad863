#pragma once

#include "RealtimePermission.h"
#include "analysis/ThreadPool.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin_test {

// Runs fn once on every worker of the pool and once on the calling thread: each body waits until
// all have arrived, so no thread can take a second index. Allocates nothing itself, so a thread may
// use it to leave a tally (see ThreadTally).
inline void onEveryPoolThread(quorin::ThreadPool& pool, const std::function<void()>& fn)
{
    struct Gathering {
        const std::function<void()>& fn;
        const int threads;
        std::atomic<int> arrived{0};
    } gathering{fn, pool.numThreads() + 1};
    // One pointer of capture fits inside the loop's function object.
    pool.parallelFor(gathering.threads, [g = &gathering](int) {
        g->fn();
        g->arrived.fetch_add(1);
        while (g->arrived.load() < g->threads)
            std::this_thread::yield();
    });
}

// The scheduling of every worker of the pool (the caller's own is left out).
inline std::vector<Scheduling> workerScheduling(quorin::ThreadPool& pool)
{
    std::mutex mutex;
    std::vector<Scheduling> seen;
    const auto caller = std::this_thread::get_id();
    onEveryPoolThread(pool, [&] {
        if (std::this_thread::get_id() == caller)
            return;
        const Scheduling scheduling = schedulingOf(pthread_self());
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(scheduling);
    });
    return seen;
}

} // namespace quorin_test
