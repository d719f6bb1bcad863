#include "analysis/ThreadPool.h"

#include "analysis/FlushDenormals.h"

#if defined(__APPLE__)
#include <pthread.h>
#include <pthread/qos.h>
#elif defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorin {
namespace {

constexpr std::uint64_t generationShift = 32;
constexpr std::uint64_t indexMask = 0xffffffffull;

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

#if defined(__linux__) && !defined(__APPLE__)
// Linux keeps a nice value per thread: shift this thread's one within the range the
// scheduler allows. Raising priority needs a privilege; without it the thread stays as created.
void shiftNice(int delta)
{
    const pid_t thread = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno != 0)
        return;
    const int wanted = std::clamp(current + delta, -20, 19);
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread), wanted);
}
#endif

void applyPriority(ThreadPool::Priority priority)
{
    if (priority == ThreadPool::Priority::Normal)
        return;
    const bool high = priority == ThreadPool::Priority::High;
#if defined(__APPLE__)
    pthread_set_qos_class_self_np(high ? QOS_CLASS_USER_INTERACTIVE : QOS_CLASS_UTILITY, 0);
#elif defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), high ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    shiftNice(high ? -10 : 10);
#else
    (void)high;
#endif
}

} // namespace

ThreadPool::ThreadPool(int threadCount, Priority priority)
{
    if (threadCount <= 0)
        return;
    threads.reserve(static_cast<std::size_t>(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([this, priority] { workerLoop(priority); });
}

ThreadPool::~ThreadPool()
{
    stop.store(true);
    generation.fetch_add(1);
    generation.notify_all();
    for (auto& thread : threads)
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

void ThreadPool::parallelFor(int loopCount, const Task& fn)
{
    if (loopCount <= 0)
        return;
    FlushDenormals flush;

    if (loopCount == 1 || threads.empty()) {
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
        return;
    }

    // The ticket moves to the new loop before its body and count are published: a worker still on the
    // previous loop that reads either of them then also sees the new ticket, and claims nothing.
    const std::uint32_t loop = generation.load() + 1;
    ticket.store(static_cast<std::uint64_t>(loop) << generationShift);
    task.store(&fn);
    count.store(loopCount);
    remaining.store(loopCount);
    generation.store(loop);
    generation.notify_all();

    runTasks(loop, &fn, loopCount);
    waitForWorkers();
    if (failed.load())
        rethrowFailure();
}

void ThreadPool::waitForWorkers()
{
    // The other threads' last bodies usually end within microseconds of the caller's: spinning on the
    // count sees that at once, while sleeping would leave the caller to the scheduler, and to a worker
    // that may be preempted before it could wake it.
    constexpr auto spinTime = std::chrono::microseconds(50);
    const auto spinEnd = std::chrono::steady_clock::now() + spinTime;
    while (remaining.load() != 0) {
        if (std::chrono::steady_clock::now() >= spinEnd) {
            callerSleeps.store(true);
            for (std::int32_t left = remaining.load(); left != 0; left = remaining.load())
                remaining.wait(left);
            callerSleeps.store(false);
            return;
        }
        pause();
    }
}

void ThreadPool::rethrowFailure()
{
    std::exception_ptr loopFailure;
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        loopFailure = std::move(failure);
        failure = nullptr;
        failed.store(false);
    }
    std::rethrow_exception(loopFailure);
}

void ThreadPool::runTasks(std::uint32_t loop, const Task* fn, int loopCount)
{
    std::uint64_t t = ticket.load();
    for (;;) {
        if ((t >> generationShift) != loop || static_cast<std::int32_t>(t & indexMask) >= loopCount)
            return;
        if (!ticket.compare_exchange_weak(t, t + 1))
            continue; // t now holds the value found
        runBody(*fn, static_cast<int>(t & indexMask));
        finishIndex();
        t = ticket.load();
    }
}

void ThreadPool::runBody(const Task& fn, int index)
{
    try {
        fn(index);
    } catch (...) {
        // A throwing body must not end the process on a worker: keep the first failure for the caller.
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure)
            failure = std::current_exception();
        failed.store(true);
    }
}

void ThreadPool::finishIndex()
{
    // Sequentially consistent on both sides: either this thread sees the caller's flag, or the caller,
    // having set it, sees the count at 0 and does not sleep.
    if (remaining.fetch_sub(1) == 1 && callerSleeps.load())
        remaining.notify_all();
}

void ThreadPool::workerLoop(Priority priority)
{
    applyPriority(priority);
    FlushDenormals flush;

    std::uint32_t seen = 0;
    for (;;) {
        generation.wait(seen);
        if (stop.load())
            return;
        // A body is only ever called for an index claimed under the loop's own generation, so a
        // worker that wakes late or reads a newer loop's fields runs nothing of the wrong loop.
        const std::uint32_t loop = generation.load();
        const Task* fn = task.load();
        const int loopCount = count.load();
        runTasks(loop, fn, loopCount);
        seen = loop;
    }
}

} // namespace quorin
