#include "AllocationCounter.h"
#include "LockCounter.h"
#include "PoolThreads.h"
#include "RealtimePermission.h"
#include "analysis/FlushDenormals.h"
#include "analysis/LoopCost.h"
#include "analysis/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using quorin::ThreadPool;

// Runs one loop and returns how often each index was called.
std::vector<int> callCounts(ThreadPool& pool, int count)
{
    std::vector<std::atomic<int>> calls(static_cast<std::size_t>(std::max(count, 0)));
    const std::function<void(int)> body = [&](int i) { calls[static_cast<std::size_t>(i)].fetch_add(1); };
    pool.parallelFor(count, body);
    std::vector<int> result;
    for (auto& c : calls)
        result.push_back(c.load());
    return result;
}

TEST(ThreadPool, LoopsThatNeedNoWorkersRunOnTheCallerInOrder)
{
    struct Case {
        std::string name;
        int threads;
        int count;
        std::vector<int> expectedOrder;
    };
    const std::vector<Case> cases = {
        {"zero indices", 4, 0, {}},
        {"negative count", 4, -3, {}},
        {"one index with workers", 4, 1, {0}},
        {"pool without workers", 0, 5, {0, 1, 2, 3, 4}},
        {"negative worker count", -2, 3, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadPool pool(c.threads, ThreadPool::Priority::Normal);
        std::vector<int> order;
        bool allOnCaller = true;
        const auto caller = std::this_thread::get_id();
        pool.parallelFor(c.count, [&](int i) {
            order.push_back(i);
            allOnCaller = allOnCaller && std::this_thread::get_id() == caller;
        });
        EXPECT_EQ(order, c.expectedOrder);
        EXPECT_TRUE(allOnCaller);
    }
}

TEST(ThreadPool, EveryIndexRunsOnceAndTheLoopEndsAfterTheLastBody)
{
    ThreadPool pool(7, ThreadPool::Priority::Normal);
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> finished{0};
        std::vector<std::atomic<int>> calls(16);
        pool.parallelFor(16, [&](int i) {
            if (i % 5 == round % 5)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            calls[static_cast<std::size_t>(i)].fetch_add(1);
            finished.fetch_add(1);
        });
        ASSERT_EQ(finished.load(), 16) << "round " << round;
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << "round " << round << " index " << i;
    }
}

TEST(ThreadPool, BackToBackLoopsNeverMixTheirIndices)
{
    ThreadPool pool(4, ThreadPool::Priority::Normal);
    constexpr int loops = 3000;
    for (int loop = 0; loop < loops; ++loop) {
        const int count = 2 + loop % 37;
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
        std::atomic<bool> outOfRange{false};
        pool.parallelFor(count, [&](int i) {
            if (i < 0 || i >= count)
                outOfRange = true;
            else
                calls[static_cast<std::size_t>(i)].fetch_add(1);
        });
        ASSERT_FALSE(outOfRange.load()) << "loop " << loop;
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << "loop " << loop << " index " << i;
    }
}

TEST(ThreadPool, SeveralCallersOneAfterAnotherShareThePool)
{
    ThreadPool pool(3, ThreadPool::Priority::Normal);
    std::atomic<long> total{0};
    for (int caller = 0; caller < 4; ++caller) {
        std::thread([&] {
            for (int loop = 0; loop < 100; ++loop)
                pool.parallelFor(10, [&](int i) { total.fetch_add(i + 1); });
        }).join();
    }
    EXPECT_EQ(total.load(), 4L * 100 * 55);
}

TEST(ThreadPool, CallersAtTheSameTimeEachGetEveryIndexOfTheirOwnLoop)
{
    ThreadPool pool(3, ThreadPool::Priority::Normal);
    constexpr int callers = 5;
    constexpr int loops = 300;
    std::atomic<bool> mixed{false};
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int loop = 0; loop < loops; ++loop) {
                const int count = 2 + (loop + caller) % 23;
                std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
                pool.parallelFor(count, [&](int i) {
                    if (i < 0 || i >= count)
                        mixed = true;
                    else
                        calls[static_cast<std::size_t>(i)].fetch_add(1);
                });
                for (auto& c : calls)
                    if (c.load() != 1)
                        mixed = true;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(mixed.load()) << "an index ran twice, not at all, or in another caller's loop";
}

// A hop never waits behind another instance's whole hop: with every worker held inside one caller's
// loop, a second caller runs all of its own indices itself and returns.
TEST(ThreadPool, ACallerFinishesItsLoopWhileEveryWorkerIsHeldByAnother)
{
    ThreadPool pool(3, ThreadPool::Priority::Normal);
    std::atomic<bool> release{false};
    std::atomic<int> holding{0};
    std::thread first([&] {
        pool.parallelFor(64, [&](int) {
            holding.fetch_add(1);
            while (!release.load())
                std::this_thread::yield();
        });
    });
    // The first caller and all three workers inside its bodies.
    while (holding.load() < pool.numThreads() + 1)
        std::this_thread::yield();

    auto second = std::async(std::launch::async, [&] {
        const auto caller = std::this_thread::get_id();
        std::vector<int> order;
        bool allOnCaller = true;
        pool.parallelFor(16, [&](int i) {
            order.push_back(i);
            allOnCaller = allOnCaller && std::this_thread::get_id() == caller;
        });
        return std::make_pair(order, allOnCaller);
    });
    const bool finished = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.store(true);
    first.join();
    ASSERT_TRUE(finished) << "the second loop waited for the first";
    const auto [order, allOnCaller] = second.get();
    std::vector<int> expected(16);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(allOnCaller);
}

// The threads that ran a loop's 16 indices, with the caller's own id in the first place. Each body
// busies its thread for bodyTime and notes its thread without a lock, so a body of no time costs
// well under a microsecond (also under a sanitizer).
std::vector<std::thread::id> loopThreads(ThreadPool& pool, quorin::LoopCost& cost, double units,
                                         std::chrono::microseconds bodyTime)
{
    std::vector<std::thread::id> ran(17);
    ran[0] = std::this_thread::get_id();
    pool.parallelFor(
        16,
        [&](int i) {
            const auto end = std::chrono::steady_clock::now() + bodyTime;
            while (std::chrono::steady_clock::now() < end) {
            }
            ran[static_cast<std::size_t>(i) + 1] = std::this_thread::get_id();
        },
        cost, units);
    return ran;
}

bool onlyOnCaller(const std::vector<std::thread::id>& ran)
{
    return std::all_of(ran.begin() + 1, ran.end(), [&](auto id) { return id == ran.front(); });
}

TEST(ThreadPool, MeasuredWorkDecidesWhetherALoopWakesTheWorkers)
{
    ThreadPool pool(3, ThreadPool::Priority::Normal);

    // A loop of a few microseconds, less than waking a single worker ever costs: once its first runs
    // have measured it (the very first on the workers, and a cold one under a sanitizer may look
    // dearer), it stays on the caller.
    quorin::LoopCost small;
    for (int run = 0; run < 4; ++run)
        loopThreads(pool, small, 16.0, std::chrono::microseconds(0));
    for (int run = 0; run < 20; ++run)
        EXPECT_TRUE(onlyOnCaller(loopThreads(pool, small, 16.0, std::chrono::microseconds(0)))) << run;
    // Milliseconds of work: it goes to the workers, whatever a busy machine's wake-ups take.
    quorin::LoopCost large;
    bool workersJoined = false;
    for (int run = 0; run < 20 && !workersJoined; ++run)
        workersJoined = !onlyOnCaller(loopThreads(pool, large, 16.0, std::chrono::milliseconds(10)));
    EXPECT_TRUE(workersJoined) << "160 ms of work never went to the workers";
}

TEST(LoopCost, PredictsFromTheCheapestOfTheLastRunsPerUnit)
{
    quorin::LoopCost cost;
    EXPECT_LT(cost.predictNanos(100.0), 0.0) << "nothing measured yet";
    for (int run = 0; run < 3; ++run)
        cost.record(1000.0, 100.0);
    // A run that a busy machine held off the processor looks dearer; it does not move the prediction.
    cost.record(50'000.0, 100.0);
    EXPECT_DOUBLE_EQ(cost.predictNanos(400.0), 4000.0);
    cost.record(-1.0, 100.0);
    cost.record(1000.0, 0.0);
    EXPECT_DOUBLE_EQ(cost.predictNanos(400.0), 4000.0) << "figures that measure nothing are ignored";
    // Work that really grew: once every kept run shows it, the prediction follows.
    for (int run = 0; run < 4; ++run)
        cost.record(3000.0, 100.0);
    EXPECT_DOUBLE_EQ(cost.predictNanos(400.0), 12'000.0);
}

TEST(ThreadPool, LoopsTakeNoLockAndAllocateNothingOnAnyOfThePoolsThreads)
{
    ThreadPool pool(5, ThreadPool::Priority::High);
    quorin_test::ThreadTally allocations;
    quorin_test::ThreadTally locks;
    quorin_test::onEveryPoolThread(pool, [&] {
        quorin_test::countAllocationsInto(&allocations);
        quorin_test::countLocksInto(&locks);
    });
    std::atomic<long> total{0};
    // Bodies long and short, so that workers both sleep between loops and finish after the caller.
    const std::function<void(int)> body = [&](int i) {
        if (i % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(i % 8 == 0 ? 200 : 5));
        total.fetch_add(i);
    };
    for (int loop = 0; loop < 300; ++loop)
        pool.parallelFor(16, body);
    quorin_test::onEveryPoolThread(pool, [] {
        quorin_test::countAllocationsInto(nullptr);
        quorin_test::countLocksInto(nullptr);
    });
    EXPECT_EQ(total.load(), 300L * 120);
    EXPECT_EQ(allocations.count(), 0u);
    if (quorin_test::LockScope::available()) {
        EXPECT_EQ(locks.count(), 0u);
    }
}

TEST(ThreadPool, AThrowingBodyLetsTheLoopFinishAndReachesTheCaller)
{
    struct Case {
        std::string name;
        int threads;
    };
    for (const Case& c : {Case{"with workers", 5}, Case{"without workers", 0}}) {
        SCOPED_TRACE(c.name);
        ThreadPool pool(c.threads, ThreadPool::Priority::Normal);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::atomic<int>> calls(40);
            try {
                pool.parallelFor(40, [&](int i) {
                    calls[static_cast<std::size_t>(i)].fetch_add(1);
                    if (i % 7 == 3)
                        throw std::runtime_error("body " + std::to_string(i) + " failed");
                });
                ADD_FAILURE() << "the failure did not reach the caller";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("failed"), std::string::npos);
            }
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1)
                    << "round " << round << " index " << i;
        }
        // A failed loop leaves nothing behind for the next one.
        EXPECT_NO_THROW(pool.parallelFor(40, [](int) {}));
        EXPECT_EQ(callCounts(pool, 9), std::vector<int>(9, 1));
    }
}

TEST(ThreadPool, BodiesRunWithDenormalsFlushedAndTheCallerGetsItsModeBack)
{
    ASSERT_FALSE(quorin::FlushDenormals::active()) << "the test thread starts without flushing";
    for (int threads : {0, 3}) {
        ThreadPool pool(threads, ThreadPool::Priority::Normal);
        std::atomic<int> flushing{0};
        pool.parallelFor(24, [&](int) {
            if (quorin::FlushDenormals::active())
                flushing.fetch_add(1);
        });
        EXPECT_EQ(flushing.load(), 24) << threads << " workers";
        EXPECT_FALSE(quorin::FlushDenormals::active());
    }
}

#if defined(__linux__)
int currentNice()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Nice value seen by the workers of a pool of the given priority (the caller's calls are skipped).
std::vector<int> workerNices(ThreadPool::Priority priority)
{
    ThreadPool pool(3, priority);
    const auto caller = std::this_thread::get_id();
    std::mutex seenMutex;
    std::vector<int> seen;
    // A busy machine may keep a low-priority worker off the processor for a while: retry until one
    // has run a body.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        pool.parallelFor(64, [&](int) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (std::this_thread::get_id() == caller)
                return;
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.push_back(currentNice());
        });
    }
    return seen;
}

TEST(ThreadPool, PrioritiesMapToTheWorkersNiceValue)
{
    const int base = currentNice();
    const auto low = workerNices(ThreadPool::Priority::Low);
    const auto normal = workerNices(ThreadPool::Priority::Normal);
    const auto high = workerNices(ThreadPool::Priority::High);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(normal.empty());
    ASSERT_FALSE(high.empty());
    for (int nice : low)
        EXPECT_EQ(nice, std::max(base, 10));
    for (int nice : normal)
        EXPECT_EQ(nice, base);
    for (int nice : high)
        EXPECT_LE(nice, base) << "high raises priority when permitted and otherwise stays normal";
    EXPECT_EQ(currentNice(), base) << "the caller keeps its own priority";
}

// A tool that lists a process's threads by name tells the pools from the thread that started them
// (the program's main thread, which keeps the program's name).
TEST(ThreadPool, WorkersAreNamedAfterTheirPoolsPriority)
{
    const struct {
        ThreadPool::Priority priority;
        const char* name;
    } cases[] = {{ThreadPool::Priority::Low, "Quorin Pool Lo"},
                 {ThreadPool::Priority::Normal, "Quorin Pool"},
                 {ThreadPool::Priority::High, "Quorin Pool Hi"}};
    const auto nameOf = [](pthread_t thread) {
        char name[16] = {};
        pthread_getname_np(thread, name, sizeof name);
        return std::string(name);
    };
    const std::string callerName = nameOf(pthread_self());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadPool pool(2, c.priority);
        std::mutex mutex;
        std::multiset<std::string> names;
        quorin_test::onEveryPoolThread(pool, [&] {
            const std::string name = nameOf(pthread_self());
            std::lock_guard<std::mutex> lock(mutex);
            names.insert(name);
        });
        EXPECT_EQ(names, (std::multiset<std::string>{c.name, c.name, callerName}));
    }
    EXPECT_EQ(nameOf(pthread_self()), callerName) << "the caller keeps its own name";
}

// Moves the calling thread into the scheduling class and level, where the system allows it.
bool runAs(int policy, int level)
{
    sched_param param{};
    param.sched_priority = level;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

// A high-priority pool's workers run a loop in the real-time class only for a real-time caller (a hop
// of the live stream), at the lowest level whatever the caller's; an ordinary caller's loop (an offline
// bounce, a benchmark, a background job) they run as ordinary threads, which ordinary threads can
// pre-empt. The cases run in order, so the workers change class both ways.
TEST(ThreadPool, HighPriorityWorkersRunALoopInRealTimeOnlyForARealtimeCaller)
{
    ThreadPool high(3, ThreadPool::Priority::High);
    ThreadPool low(3, ThreadPool::Priority::Low);
    EXPECT_FALSE(low.realtime());
    if (!quorin_test::realtimeGranted()) {
        EXPECT_FALSE(high.realtime());
        GTEST_SKIP() << "the system refuses real-time scheduling here";
    }
    ASSERT_TRUE(high.realtime());
    const int lowest = sched_get_priority_min(SCHED_RR);
    struct Case {
        std::string name;
        int callerPolicy;
        int callerLevel;
        int workerPolicy;
        int workerLevel;
    };
    const std::vector<Case> cases = {
        {"ordinary caller", SCHED_OTHER, 0, SCHED_OTHER, 0},
        {"real-time caller at the lowest level", SCHED_RR, lowest, SCHED_RR, lowest},
        {"ordinary caller after a real-time one", SCHED_OTHER, 0, SCHED_OTHER, 0},
        {"real-time caller above the lowest level", SCHED_FIFO, lowest + 9, SCHED_RR, lowest},
        {"the same real-time caller again", SCHED_FIFO, lowest + 9, SCHED_RR, lowest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<quorin_test::Scheduling> seen;
        quorin_test::Scheduling callerAfter;
        std::thread([&] {
            if (!runAs(c.callerPolicy, c.callerLevel))
                return;
            seen = quorin_test::workerScheduling(high);
            callerAfter = quorin_test::schedulingOf(pthread_self());
        }).join();
        ASSERT_EQ(seen.size(), 3u) << "the caller could not take its class, or a worker did not join";
        for (const auto& s : seen) {
            EXPECT_EQ(s.policy, c.workerPolicy);
            EXPECT_EQ(s.priority, c.workerLevel);
        }
        EXPECT_EQ(callerAfter.policy, c.callerPolicy) << "the caller keeps its own class";
        EXPECT_EQ(callerAfter.priority, c.callerLevel);
    }
    EXPECT_TRUE(high.realtime());
}

// Where the system refuses the real-time class, a real-time caller would wait on ordinary threads: it
// runs its loops alone, while an ordinary caller still uses the workers.
TEST(ThreadPool, RealtimeCallersRunAloneOnAPoolTheSystemRefusedRealTime)
{
    std::unique_ptr<ThreadPool> pool;
    quorin_test::runWithoutRealtimePermission(
        [&] { pool = std::make_unique<ThreadPool>(3, ThreadPool::Priority::High); });
    EXPECT_FALSE(pool->realtime());

    const auto threadsOf = [&](bool realtimeCaller) {
        std::set<std::thread::id> ran;
        std::thread([&] {
            if (realtimeCaller && !runAs(SCHED_RR, sched_get_priority_min(SCHED_RR)))
                return;
            const auto caller = std::this_thread::get_id();
            std::mutex mutex;
            for (int loop = 0; loop < 20; ++loop) {
                pool->parallelFor(16, [&](int) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    std::lock_guard<std::mutex> lock(mutex);
                    ran.insert(std::this_thread::get_id());
                });
            }
            ran.erase(caller);
            ran.insert(std::thread::id{}); // marks a loop that ran
        }).join();
        return ran;
    };
    const auto ordinary = threadsOf(false);
    EXPECT_GT(ordinary.size(), 1u) << "an ordinary caller's loops ran on the workers too";
    if (!quorin_test::realtimeGranted())
        GTEST_SKIP() << "no real-time caller can be made here";
    EXPECT_EQ(threadsOf(true), std::set<std::thread::id>{std::thread::id{}});
}
#endif

TEST(ThreadPool, PoolSizesFollowTheHardware)
{
    struct Case {
        unsigned hardwareThreads;
        int analysis;
        int engine;
    };
    for (const Case& c :
         {Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 1, 1}, Case{3, 2, 2}, Case{8, 7, 7}, Case{32, 31, 7}}) {
        EXPECT_EQ(ThreadPool::analysisThreadsFor(c.hardwareThreads), c.analysis) << c.hardwareThreads;
        EXPECT_EQ(ThreadPool::engineThreadsFor(c.hardwareThreads), c.engine) << c.hardwareThreads;
    }
    EXPECT_GE(ThreadPool::defaultAnalysisThreads(), 1);
    EXPECT_GE(ThreadPool::defaultEngineThreads(), 1);
}

TEST(ThreadPool, OnDemandPoolsStartTheirWorkersForALoopAndEndThemWhenIdle)
{
    // Long enough that a loaded machine does not end the workers between the loop and the count.
    constexpr std::int64_t idle = 1'000'000'000;
    ThreadPool pool(3, ThreadPool::Priority::Low, ThreadPool::Start::onDemand, idle);
    EXPECT_EQ(pool.liveThreads(), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(callCounts(pool, 40), std::vector<int>(40, 1));
        EXPECT_EQ(pool.liveThreads(), 3);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pool.liveThreads() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(pool.liveThreads(), 0);
    }
}

TEST(ThreadPool, IdlePoolsStartAndStopCleanly)
{
    for (int round = 0; round < 20; ++round) {
        auto pool = std::make_unique<ThreadPool>(1 + round % 6, ThreadPool::Priority::Normal);
        if (round % 2 == 0) {
            EXPECT_EQ(callCounts(*pool, 12), std::vector<int>(12, 1));
        }
        pool.reset();
    }
}

} // namespace
