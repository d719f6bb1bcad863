#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin {

// A fixed set of worker threads running one blocking parallel loop at a time, in which the caller
// takes part. Built for short, frequent loops from a real-time thread: workers stay alive between
// loops, each index is claimed with one compare-and-swap, and neither the caller nor the workers take
// a lock. Publishing a loop wakes the sleeping workers; once the caller has run out of indices it
// spins briefly on the count of unfinished ones and sleeps only when that takes longer, so a worker
// that finishes late never has to wake it in the common case.
// Every pool thread (and the caller while it runs loop bodies) computes with flush-to-zero and
// denormals-are-zero, so a result does not depend on which thread ran a chunk.
class ThreadPool {
public:
    enum class Priority : int { Low = 0, Normal = 1, High = 2 };

    // Owner thread; allocates the worker threads. threads <= 0 gives a pool that runs every loop
    // on the caller.
    ThreadPool(int threads, Priority priority);
    // Owner thread, no loop running; stops and joins every worker.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any one thread at a time (never from inside a loop body of the same pool); allocates nothing
    // and takes no lock unless a body throws. Calls fn(i) exactly once for each i in 0 .. count-1 on
    // the workers and the caller and returns when all calls have returned; waits for the workers'
    // last bodies by spinning, then (rarely) sleeping. When bodies throw, the loop still runs every
    // index, then the first exception is rethrown on the caller.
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
    void runTasks(std::uint32_t loop, const Task* fn, int count);
    void runBody(const Task& fn, int index);
    void finishIndex();
    void waitForWorkers();
    void rethrowFailure();

    std::vector<std::thread> threads;
    // Loops begun so far; workers sleep until it changes. Only the caller (and the destructor) writes it.
    std::atomic<std::uint32_t> generation{0};
    std::atomic<bool> stop{false};
    // The current loop's body and index count, published before its generation.
    std::atomic<const Task*> task{nullptr};
    std::atomic<std::int32_t> count{0};
    // Upper 32 bits: the current loop's generation; lower 32 bits: the next unclaimed index.
    std::atomic<std::uint64_t> ticket{0};
    // Indices of the current loop not yet finished; the caller waits for 0.
    std::atomic<std::int32_t> remaining{0};
    // Set while the caller sleeps on `remaining`, so that only then the last finisher wakes it.
    std::atomic<bool> callerSleeps{false};
    // First exception thrown by a body of the current loop, guarded by failureMutex.
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
};

} // namespace quorin
