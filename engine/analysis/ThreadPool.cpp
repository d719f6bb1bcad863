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

namespace quorin {
namespace {

constexpr std::uint64_t generationShift = 32;
constexpr std::uint64_t indexMask = 0xffffffffull;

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
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    workCondition.notify_all();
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

    std::uint64_t loopGeneration = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        task = &fn;
        count = loopCount;
        loopGeneration = ++generation;
        failure = nullptr;
        remaining.store(loopCount, std::memory_order_release);
        ticket.store((loopGeneration & indexMask) << generationShift, std::memory_order_release);
    }
    workCondition.notify_all();

    runTasks(loopGeneration, &fn, loopCount);

    std::exception_ptr loopFailure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        doneCondition.wait(lock, [this] { return remaining.load() == 0 && active.load() == 0; });
        loopFailure = std::move(failure);
        failure = nullptr;
    }
    if (loopFailure)
        std::rethrow_exception(loopFailure);
}

void ThreadPool::runTasks(std::uint64_t loopGeneration, const Task* fn, int loopCount)
{
    const std::uint64_t tag = loopGeneration & indexMask;
    std::uint64_t t = ticket.load();
    for (;;) {
        if ((t >> generationShift) != tag || static_cast<std::int32_t>(t & indexMask) >= loopCount)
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
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure)
            failure = std::current_exception();
    }
}

void ThreadPool::finishIndex()
{
    if (remaining.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(mutex);
        doneCondition.notify_all();
    }
}

void ThreadPool::workerLoop(Priority priority)
{
    applyPriority(priority);
    FlushDenormals flush;

    std::uint64_t seen = 0;
    for (;;) {
        std::uint64_t loopGeneration = 0;
        const Task* fn = nullptr;
        int loopCount = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            workCondition.wait(lock, [&] { return stop || generation != seen; });
            if (stop)
                return;
            loopGeneration = generation;
            fn = task;
            loopCount = count;
            active.fetch_add(1);
        }
        runTasks(loopGeneration, fn, loopCount);
        {
            std::lock_guard<std::mutex> lock(mutex);
            active.fetch_sub(1);
        }
        doneCondition.notify_all();
        seen = loopGeneration;
    }
}

} // namespace quorin
