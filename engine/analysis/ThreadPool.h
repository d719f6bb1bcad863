#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin {

// A fixed set of worker threads running one blocking parallel loop at a time, in which the caller
// takes part. Built for short, frequent loops from a real-time thread: workers stay alive between
// loops, each index is claimed with one compare-and-swap, and only the waits take the mutex.
// Every pool thread (and the caller while it runs loop bodies) computes with flush-to-zero and
// denormals-are-zero, so a result does not depend on which thread ran a chunk.
class ThreadPool {
public:
    enum class Priority : int { Low = 0, Normal = 1, High = 2 };

    // Owner thread; allocates the worker threads. threads <= 0 gives a pool that runs every loop
    // on the caller.
    ThreadPool(int threads, Priority priority);
    // Owner thread; stops and joins every worker (stop wins over pending work).
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any one thread at a time (never from inside a loop body of the same pool); allocates nothing
    // unless a body throws. Calls fn(i) exactly once for each i in 0 .. count-1 on the workers and
    // the caller and returns when all calls have returned. When bodies throw, the loop still runs
    // every index, then the first exception is rethrown on the caller.
    void parallelFor(int count, const std::function<void(int)>& fn);

    // Any thread; no allocation. Number of workers this pool runs.
    int numThreads() const { return static_cast<int>(threads.size()); }

    // Any thread; no allocation. Analysis pool size: hardware threads - 1 when the machine reports
    // at least 3, else 1.
    static int defaultAnalysisThreads();
    // Same rule for a given count of reported hardware threads.
    static int analysisThreadsFor(unsigned hardwareThreads);

private:
    using Task = std::function<void(int)>;

    void workerLoop(Priority priority);
    void runTasks(std::uint64_t generation, const Task* fn, int count);
    void runBody(const Task& fn, int index);
    void finishIndex();

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable workCondition;
    std::condition_variable doneCondition;
    std::uint64_t generation = 0;
    bool stop = false;
    const Task* task = nullptr;
    int count = 0;
    std::atomic<std::uint64_t> ticket{0};
    std::atomic<std::int32_t> remaining{0};
    std::atomic<std::int32_t> active{0};
    // First exception thrown by a body of the current loop; guarded by mutex.
    std::exception_ptr failure;
};

} // namespace quorin
