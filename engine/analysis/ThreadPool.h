#pragma once

#include "analysis/LoopCost.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin {

// A fixed set of worker threads on which several callers run blocking parallel loops at the same time
// (one pool serves every instance of the plug-in in a process). Every caller takes part in its own loop
// and never waits for a thread to become free: when all are busy with other loops it runs its indices
// itself, and it only ever waits for the bodies that a worker has already begun. Built for short,
// frequent loops from real-time threads: workers stay alive between loops, each index is claimed with one
// compare-and-swap, publishing a loop wakes only as many sleeping workers as it can use, and neither the
// caller nor the workers take a lock. The workers of a high-priority pool may enter the real-time class
// (the lowest real-time level, which the plug-in's hop thread also uses) and run each loop in the class
// of its caller: a real-time caller that waits for a worker's body never waits on an ordinary thread,
// and an ordinary caller's loop (an offline bounce, a benchmark, a background job), which no real-time
// work waits for, never runs above the machine's ordinary threads. A worker changes class only when its
// next loop's caller is in the other one, so a stream of real-time loops costs the workers no system
// call. Where the system refuses the real-time class, real-time callers run their loops alone.
// Every pool thread (and the caller while it runs loop bodies) computes with flush-to-zero and
// denormals-are-zero, so a result does not depend on which thread ran a chunk.
class ThreadPool {
public:
    enum class Priority : int { Low = 0, Normal = 1, High = 2 };
    // atOnce: the constructor starts every worker and they live as long as the pool. onDemand: a loop
    // starts the workers that are missing (so its caller may allocate) and a worker ends after idleNanos
    // without a loop, so an idle pool holds no threads.
    enum class Start : int { atOnce = 0, onDemand = 1 };

    static constexpr std::int64_t kDefaultIdleNanos = 5'000'000'000;
    // Loops that may run at once; a caller that finds every place taken runs its loop alone.
    static constexpr int kMaxLoops = 64;

    // Owner thread; allocates and (atOnce) starts the workers, waiting until each has taken its
    // priority. threads <= 0 gives a pool that runs every loop on the caller.
    ThreadPool(int threads, Priority priority, Start start = Start::atOnce,
               std::int64_t idleNanos = kDefaultIdleNanos);
    // Owner thread, no loop running; stops and joins every worker.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any thread, several at once (never from inside a loop body of the same pool); allocates nothing
    // and takes no lock unless a body throws or the pool is onDemand (its start lock). Calls fn(i) exactly
    // once for each i in 0 .. count-1 on the workers and the caller and returns when all calls have
    // returned; waits for the workers' last bodies by spinning, then (rarely) sleeping. When bodies
    // throw, the loop still runs every index, then the first exception is rethrown on the caller.
    void parallelFor(int count, const std::function<void(int)>& fn);
    // The same, on the workers only when the work that `cost` predicts for `units` repays waking at
    // least two of them, and then waking only as many as it repays (workers busy elsewhere may join
    // too); otherwise the caller runs every index in order. Either way the run's work is added to
    // `cost`. The indices must be pieces of about equal work.
    void parallelFor(int count, const std::function<void(int)>& fn, LoopCost& cost, double units);

    // Any thread; no allocation. Number of workers this pool runs (at most, for an onDemand pool).
    int numThreads() const { return static_cast<int>(workers.size()); }
    // Any thread; no allocation. Workers alive now.
    int liveThreads() const { return live.load(); }
    // Any thread; no allocation. True when every worker runs a real-time caller's loop in the real-time
    // class.
    bool realtime() const { return realtimeWorkers.load() == numThreads() && numThreads() > 0; }

    // Any thread; no allocation. Analysis pool size: hardware threads - 1 when the machine reports
    // at least 3, else 1.
    static int defaultAnalysisThreads();
    // Same rule for a given count of reported hardware threads.
    static int analysisThreadsFor(unsigned hardwareThreads);
    // Any thread; no allocation. Engine pool size: one thread fewer than the machine has, at least 1 and
    // at most 7 (a hop's 16 chunks gain little from more).
    static int defaultEngineThreads();
    static int engineThreadsFor(unsigned hardwareThreads);

private:
    using Task = std::function<void(int)>;

    // One loop in progress, in a place of its own so that concurrent loops never share a cache line.
    struct alignas(64) Loop {
        // Upper 32 bits: the loop's generation; lower 32 bits: the next unclaimed index.
        std::atomic<std::uint64_t> ticket{0};
        // The loop's body and index count, published before its generation.
        std::atomic<const Task*> task{nullptr};
        std::atomic<std::int32_t> count{0};
        // Loops begun in this place; only the caller that holds the place writes it.
        std::atomic<std::uint32_t> generation{0};
        // Whether the caller runs in real time, published before its generation.
        std::atomic<bool> realtimeCaller{false};
        // Indices not yet finished; the caller waits for 0 (a futex word).
        std::atomic<std::uint32_t> remaining{0};
        // Set while the caller sleeps on `remaining`, so that only then the last finisher wakes it.
        std::atomic<bool> callerSleeps{false};
        // When the loop was published and when a worker first joined it.
        std::atomic<std::int64_t> publishedAt{0};
        std::atomic<std::int64_t> firstHelpAt{0};
        // First exception thrown by a body of the loop, guarded by failureMutex.
        std::atomic<bool> failed{false};
        std::mutex failureMutex;
        std::exception_ptr failure;
    };

    struct Worker {
        std::thread thread;
        bool running = false; // guarded by startMutex
    };

    // A worker thread's own view of its class.
    struct WorkerClass {
        bool realtimeGranted = false; // the system lets it into the real-time class
        bool realtimeNow = false;
    };

    void runSerially(int count, const Task& fn);
    bool runOnWorkers(int count, const Task& fn, int helpers, LoopCost* cost, double units);
    int helpersRepaid(const LoopCost& cost, double units) const;
    int takePlace();
    void publish(Loop& loop, const Task& fn, int count, bool realtimeCaller);
    int claimIndex(Loop& loop, std::uint32_t generation, int count);
    int runIndices(Loop& loop, std::uint32_t generation, const Task* fn, int count, bool helping, int first);
    void runBody(Loop& loop, const Task& fn, int index);
    void finishIndex(Loop& loop);
    void waitForWorkers(Loop& loop);
    void noteWakeLatency(const Loop& loop);
    void rethrowFailure(Loop& loop);

    void startWorkers();
    void workerLoop(int index);
    bool helpOpenLoops(int index, WorkerClass& workerClass);
    bool takeCallersClass(WorkerClass& workerClass, bool realtimeCaller);
    bool retire(int index);

    const Priority priority;
    const Start start;
    const std::int64_t idleNanos;
    std::vector<Worker> workers;
    std::array<Loop, kMaxLoops> loops;
    // Places held by a caller, and places whose loop may still have unclaimed indices.
    std::atomic<std::uint64_t> takenPlaces{0};
    std::atomic<std::uint64_t> openPlaces{0};
    // Bumped by every loop published and by the destructor; sleeping workers wait on it.
    std::atomic<std::uint32_t> wakeWord{0};
    std::atomic<std::int32_t> sleepers{0};
    std::atomic<bool> stop{false};
    std::atomic<std::int32_t> live{0};
    std::atomic<std::int32_t> started{0};
    std::atomic<std::int32_t> realtimeWorkers{0};
    // How long a sleeping worker takes to join a published loop (a moving average), which sets how
    // much work a loop must hold before waking workers repays.
    std::atomic<double> wakeLatencyNanos{20'000.0};
    std::mutex startMutex; // guards workers' threads and running flags (onDemand starts and ends)
};

} // namespace quorin
