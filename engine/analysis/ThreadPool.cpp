#include "analysis/ThreadPool.h"

#include "analysis/FlushDenormals.h"
#include "analysis/Futex.h"
#include "analysis/ThreadPriority.h"

#if defined(__APPLE__)
#include <pthread.h>
#include <pthread/qos.h>
#elif defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <ctime>
#include <system_error>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorin {
namespace {

constexpr std::uint64_t generationShift = 32;
constexpr std::uint64_t indexMask = 0xffffffffull;
// A loop's work must be this many times what waking a worker costs (its wake-up latency) for each
// worker it wakes: below that the wake-ups cost the machine more than they save the caller. A loop
// that repays fewer than two is not worth the wait for the slowest of them either, and stays on the
// caller.
constexpr double kRepayFactor = 8.0;
constexpr int kFewestHelpers = 2;
// Wake-up latencies beyond these bounds are taken as the bound: what a wake-up costs the machine is a
// matter of microseconds, and a worker that took longer waited in a busy machine's queue (which
// costs nothing and must not keep long loops on their callers).
constexpr double kMinWakeLatencyNanos = 1'000.0;
constexpr double kMaxWakeLatencyNanos = 100'000.0;
constexpr double kKeepWakeLatency = 0.875;
// Low-priority workers run at this nice value, or lower still when their starting thread did.
constexpr int kLowNice = 10;
// The caller spins this long for the workers' last bodies before it sleeps.
constexpr auto kCallerSpin = std::chrono::microseconds(50);

// Tells the processor that this is a spin-wait loop, which saves power and lets a sibling
// hardware thread run.
void pause()
{
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

std::int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The calling thread's processor time: the work of bodies, without the time a busy machine kept the
// thread waiting, which would make a small loop look large.
std::int64_t threadCpuNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Returns whether the thread runs in the real-time class.
bool applyPriority(ThreadPool::Priority priority)
{
    if (priority == ThreadPool::Priority::Normal)
        return false;
    const bool high = priority == ThreadPool::Priority::High;
#if defined(__APPLE__)
    pthread_set_qos_class_self_np(high ? QOS_CLASS_USER_INTERACTIVE : QOS_CLASS_UTILITY, 0);
    return false;
#elif defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), high ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_BELOW_NORMAL);
    return false;
#else
    if (!high) {
        thread_priority::lowerToNice(kLowNice);
        return false;
    }
    if (thread_priority::enterLowestRealtime())
        return true;
    thread_priority::shiftNice(-10);
    return false;
#endif
}

// Threads otherwise carry the program's name, which its main thread has too: a list of the threads
// by name would show a busy pool as a busy main thread.
void nameThread(ThreadPool::Priority priority)
{
#if defined(__linux__)
    const char* name = priority == ThreadPool::Priority::High  ? "Quorin Pool Hi"
                       : priority == ThreadPool::Priority::Low ? "Quorin Pool Lo"
                                                               : "Quorin Pool";
    pthread_setname_np(pthread_self(), name);
#else
    (void)priority;
#endif
}

std::uint64_t placeBit(int place)
{
    return std::uint64_t{1} << place;
}

} // namespace

ThreadPool::ThreadPool(int threadCount, Priority threadPriority, Start threadStart, std::int64_t idle)
    : priority(threadPriority), start(threadStart), idleNanos(idle),
      workers(static_cast<std::size_t>(std::max(threadCount, 0)))
{
    if (start == Start::onDemand || workers.empty())
        return;
    startWorkers();
    // Every worker that could be started has taken its priority, so realtime() answers for good.
    for (std::int32_t seen = started.load(); seen < live.load(); seen = started.load())
        started.wait(seen);
}

ThreadPool::~ThreadPool()
{
    stop.store(true);
    wakeWord.fetch_add(1);
    futex::wake(wakeWord, numThreads());
    std::vector<std::thread> ending;
    {
        // A worker that is ending on its own needs this lock; it must not be held while joining.
        std::lock_guard<std::mutex> lock(startMutex);
        for (auto& worker : workers)
            if (worker.thread.joinable())
                ending.push_back(std::move(worker.thread));
    }
    for (auto& thread : ending)
        thread.join();
}

int ThreadPool::analysisThreadsFor(unsigned hardwareThreads)
{
    return hardwareThreads >= 3 ? static_cast<int>(hardwareThreads) - 1 : 1;
}

int ThreadPool::defaultAnalysisThreads()
{
    return analysisThreadsFor(std::thread::hardware_concurrency());
}

int ThreadPool::engineThreadsFor(unsigned hardwareThreads)
{
    return hardwareThreads >= 2 ? static_cast<int>(std::min(hardwareThreads, 8u)) - 1 : 1;
}

int ThreadPool::defaultEngineThreads()
{
    return engineThreadsFor(std::thread::hardware_concurrency());
}

void ThreadPool::parallelFor(int loopCount, const Task& fn)
{
    if (loopCount <= 0)
        return;
    if (loopCount == 1 || !runOnWorkers(loopCount, fn, numThreads(), nullptr, 0.0))
        runSerially(loopCount, fn);
}

void ThreadPool::parallelFor(int loopCount, const Task& fn, LoopCost& cost, double units)
{
    if (loopCount <= 0)
        return;
    const int helpers = loopCount > 1 ? helpersRepaid(cost, units) : 0;
    if (helpers > 0 && runOnWorkers(loopCount, fn, helpers, &cost, units))
        return;
    // Timed by the monotonic clock, which costs a few nanoseconds where the processor-time clock costs a
    // system call: a run on the caller alone is taken often (every hop at the default settings), and the
    // hop thread that makes it runs in real time, so it is rarely held off the processor meanwhile.
    const std::int64_t begin = nowNanos();
    runSerially(loopCount, fn);
    cost.record(static_cast<double>(nowNanos() - begin), units);
}

// How many workers the loop's predicted work repays waking: none when it stays on the caller.
int ThreadPool::helpersRepaid(const LoopCost& cost, double units) const
{
    const double predicted = cost.predictNanos(units);
    // Nothing measured yet: one run on every worker measures it.
    if (predicted < 0.0)
        return numThreads();
    const double repaid = predicted / (kRepayFactor * wakeLatencyNanos.load(std::memory_order_relaxed));
    return repaid < kFewestHelpers ? 0 : static_cast<int>(std::min<double>(repaid, numThreads()));
}

void ThreadPool::runSerially(int loopCount, const Task& fn)
{
    const FlushDenormals flush;
    std::exception_ptr firstFailure;
    for (int i = 0; i < loopCount; ++i) {
        try {
            fn(i);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

// False, having run nothing, when the loop must stay on the caller: no workers, every place taken, or a
// real-time caller on a pool the system refused the real-time class (it would wait on ordinary threads).
// The caller's class (asked of the system for each loop that goes to the workers, unless the caller
// remembered it) tells the workers the class to run the loop in. With a cost, the loop's work is taken as
// what the caller's own indices cost it, times the loop's count: the indices of a measured loop are
// pieces of equal work, and the caller's processor time neither counts time a busy machine kept a thread
// waiting nor needs a clock read per body.
bool ThreadPool::runOnWorkers(int loopCount, const Task& fn, int helpers, LoopCost* cost, double units)
{
    if (workers.empty())
        return false;
    const bool realtimeCaller = thread_priority::callerIsRealtime();
    if (realtimeCaller && !realtime())
        return false;
    const int place = takePlace();
    if (place < 0)
        return false;
    const FlushDenormals flush;
    Loop& loop = loops[static_cast<std::size_t>(place)];
    publish(loop, fn, loopCount, realtimeCaller);
    const std::uint32_t generation = loop.generation.load();
    // Claimed before any worker is woken, so the caller always runs at least one index (and can
    // measure the loop by it).
    const int first = claimIndex(loop, generation, loopCount);
    openPlaces.fetch_or(placeBit(place));
    wakeWord.fetch_add(1);
    if (sleepers.load() > 0)
        futex::wake(wakeWord, std::min(loopCount - 1, helpers));
    if (start == Start::onDemand)
        startWorkers();

    const std::int64_t cpuBegin = cost != nullptr ? threadCpuNanos() : 0;
    const int ran = runIndices(loop, generation, &fn, loopCount, false, first);
    const std::int64_t cpu = cost != nullptr ? threadCpuNanos() - cpuBegin : 0;
    openPlaces.fetch_and(~placeBit(place));
    waitForWorkers(loop);
    noteWakeLatency(loop);
    if (loop.failed.load())
        rethrowFailure(loop); // releases the place first
    takenPlaces.fetch_and(~placeBit(place));
    if (cost != nullptr && ran > 0)
        cost->record(static_cast<double>(cpu) * loopCount / ran, units);
    return true;
}

int ThreadPool::takePlace()
{
    std::uint64_t taken = takenPlaces.load();
    while (taken != ~std::uint64_t{0}) {
        const int place = std::countr_one(taken);
        if (takenPlaces.compare_exchange_weak(taken, taken | placeBit(place)))
            return place;
    }
    return -1;
}

void ThreadPool::publish(Loop& loop, const Task& fn, int loopCount, bool realtimeCaller)
{
    // The ticket moves to the new loop before its body, count and caller's class are published: a worker
    // still on the place's previous loop that reads any of them then also sees the new ticket, and claims
    // nothing.
    const std::uint32_t generation = loop.generation.load() + 1;
    loop.ticket.store(static_cast<std::uint64_t>(generation) << generationShift);
    loop.task.store(&fn);
    loop.count.store(loopCount);
    loop.realtimeCaller.store(realtimeCaller);
    loop.remaining.store(static_cast<std::uint32_t>(loopCount));
    loop.firstHelpAt.store(0);
    loop.publishedAt.store(nowNanos());
    loop.generation.store(generation);
}

// The next unclaimed index of the loop's generation, or -1 when none is left.
int ThreadPool::claimIndex(Loop& loop, std::uint32_t generation, int loopCount)
{
    std::uint64_t t = loop.ticket.load();
    for (;;) {
        if ((t >> generationShift) != generation || static_cast<std::int32_t>(t & indexMask) >= loopCount)
            return -1;
        if (loop.ticket.compare_exchange_weak(t, t + 1))
            return static_cast<int>(t & indexMask);
        // t now holds the value found
    }
}

// Runs `first` (when not negative), then claims and runs indices of the loop until none is left;
// returns how many it ran.
int ThreadPool::runIndices(Loop& loop, std::uint32_t generation, const Task* fn, int loopCount, bool helping,
                           int first)
{
    int ran = 0;
    for (int index = first >= 0 ? first : claimIndex(loop, generation, loopCount); index >= 0;
         index = claimIndex(loop, generation, loopCount)) {
        if (helping && ran == 0) {
            std::int64_t none = 0;
            loop.firstHelpAt.compare_exchange_strong(none, nowNanos());
        }
        ++ran;
        runBody(loop, *fn, index);
        finishIndex(loop);
    }
    return ran;
}

void ThreadPool::runBody(Loop& loop, const Task& fn, int index)
{
    try {
        fn(index);
    } catch (...) {
        // A throwing body must not end the process on a worker: keep the first failure for the caller.
        std::lock_guard<std::mutex> lock(loop.failureMutex);
        if (!loop.failure)
            loop.failure = std::current_exception();
        loop.failed.store(true);
    }
}

void ThreadPool::finishIndex(Loop& loop)
{
    // Sequentially consistent on both sides: either this thread sees the caller's flag, or the caller,
    // having set it, sees the count at 0 and does not sleep.
    if (loop.remaining.fetch_sub(1) == 1 && loop.callerSleeps.load())
        futex::wake(loop.remaining, 1);
}

void ThreadPool::waitForWorkers(Loop& loop)
{
    // The workers' last bodies usually end within microseconds of the caller's: spinning on the count
    // sees that at once, while sleeping would leave the caller to the scheduler, and to a worker that
    // may be preempted before it could wake it.
    const auto spinEnd = std::chrono::steady_clock::now() + kCallerSpin;
    while (loop.remaining.load() != 0) {
        if (std::chrono::steady_clock::now() >= spinEnd) {
            loop.callerSleeps.store(true);
            for (std::uint32_t left = loop.remaining.load(); left != 0; left = loop.remaining.load())
                futex::wait(loop.remaining, left, -1);
            loop.callerSleeps.store(false);
            return;
        }
        pause();
    }
}

// Only a loop that a worker joined says how long waking one takes.
void ThreadPool::noteWakeLatency(const Loop& loop)
{
    const std::int64_t joined = loop.firstHelpAt.load();
    if (joined == 0)
        return;
    const double latency = std::clamp(static_cast<double>(joined - loop.publishedAt.load()),
                                      kMinWakeLatencyNanos, kMaxWakeLatencyNanos);
    // Callers update the average without a lock: a lost update only slows its adaptation.
    const double average = wakeLatencyNanos.load(std::memory_order_relaxed);
    wakeLatencyNanos.store(kKeepWakeLatency * average + (1.0 - kKeepWakeLatency) * latency,
                           std::memory_order_relaxed);
}

void ThreadPool::rethrowFailure(Loop& loop)
{
    std::exception_ptr loopFailure;
    {
        std::lock_guard<std::mutex> lock(loop.failureMutex);
        loopFailure = std::move(loop.failure);
        loop.failure = nullptr;
        loop.failed.store(false);
    }
    const auto place = static_cast<int>(&loop - loops.data());
    takenPlaces.fetch_and(~placeBit(place));
    std::rethrow_exception(loopFailure);
}

// Starts every worker that is not running. A loop's caller (onDemand) or the constructor. Always under
// the lock, even when all run: a worker may be ending on its own just then (see retire).
void ThreadPool::startWorkers()
{
    std::lock_guard<std::mutex> lock(startMutex);
    if (stop.load())
        return;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        Worker& worker = workers[i];
        if (worker.running)
            continue;
        // A worker that ended on its own has returned from its loop, or is about to.
        if (worker.thread.joinable())
            worker.thread.join();
        try {
            worker.thread = std::thread([this, i] { workerLoop(static_cast<int>(i)); });
        } catch (const std::system_error&) {
            return; // fewer workers; the callers do the rest themselves
        }
        worker.running = true;
        live.fetch_add(1);
    }
}

void ThreadPool::workerLoop(int index)
{
    nameThread(priority);
    WorkerClass workerClass;
    workerClass.realtimeGranted = applyPriority(priority);
    workerClass.realtimeNow = workerClass.realtimeGranted;
    if (workerClass.realtimeGranted)
        realtimeWorkers.fetch_add(1);
    started.fetch_add(1);
    started.notify_all();
    const FlushDenormals flush;
    const std::int64_t idleLimit = start == Start::onDemand ? idleNanos : -1;
    for (;;) {
        // Read before looking for work: a loop published after this read changes the word, so the
        // sleep below returns at once instead of missing it.
        const std::uint32_t seen = wakeWord.load();
        if (stop.load())
            return;
        if (helpOpenLoops(index, workerClass))
            continue;
        sleepers.fetch_add(1);
        const bool woken = futex::wait(wakeWord, seen, idleLimit);
        sleepers.fetch_sub(1);
        if (!woken && retire(index))
            return;
    }
}

// Runs indices of every open loop, beginning at a place that differs from worker to worker, so that
// the workers spread over loops that run at once, each in its caller's class. True when it ran any.
bool ThreadPool::helpOpenLoops(int index, WorkerClass& workerClass)
{
    bool ran = false;
    const std::uint64_t open = openPlaces.load();
    const int first = index % kMaxLoops;
    const std::uint64_t rotated = std::rotr(open, first);
    for (std::uint64_t pending = rotated; pending != 0; pending &= pending - 1) {
        const int place = (std::countr_zero(pending) + first) % kMaxLoops;
        Loop& loop = loops[static_cast<std::size_t>(place)];
        // A body is only ever called for an index claimed under the loop's own generation, so a worker
        // that reads a later loop's fields in this place runs nothing of the wrong loop.
        const std::uint32_t generation = loop.generation.load();
        const Task* fn = loop.task.load();
        const int loopCount = loop.count.load();
        if (!takeCallersClass(workerClass, loop.realtimeCaller.load()))
            continue;
        ran = runIndices(loop, generation, fn, loopCount, true, -1) > 0 || ran;
    }
    return ran;
}

// Moves the worker into the class of a loop's caller, unless it runs there already. The worker stays in
// that class, also while it sleeps, until a loop of the other class comes. False when it must not join
// the loop: a real-time caller's, when the system no longer lets the worker into the real-time class
// (its limit was lowered meanwhile), after which the pool counts as refused, so that real-time callers
// keep their loops to themselves.
bool ThreadPool::takeCallersClass(WorkerClass& workerClass, bool realtimeCaller)
{
    if (workerClass.realtimeNow == realtimeCaller)
        return true;
    if (!realtimeCaller) {
        workerClass.realtimeNow = !thread_priority::leaveRealtime();
        return !workerClass.realtimeNow;
    }
    if (workerClass.realtimeGranted && thread_priority::enterLowestRealtime()) {
        workerClass.realtimeNow = true;
        return true;
    }
    if (workerClass.realtimeGranted) {
        workerClass.realtimeGranted = false;
        realtimeWorkers.fetch_sub(1);
    }
    return false;
}

// An onDemand worker idle for idleNanos ends, unless a loop opened meanwhile: under the start lock, so a
// caller either sees it running (and it sees the caller's loop) or starts it again.
bool ThreadPool::retire(int index)
{
    if (start != Start::onDemand)
        return false;
    std::lock_guard<std::mutex> lock(startMutex);
    if (stop.load())
        return true;
    if (openPlaces.load() != 0)
        return false;
    workers[static_cast<std::size_t>(index)].running = false;
    live.fetch_sub(1);
    return true;
}

} // namespace quorin
