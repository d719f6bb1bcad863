#include "AllocationCounter.h"
#include "LockCounter.h"
#include "PoolThreads.h"
#include "analysis/FlushDenormals.h"
#include "analysis/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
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
        EXPECT_EQ(nice, std::min(base + 10, 19));
    for (int nice : normal)
        EXPECT_EQ(nice, base);
    for (int nice : high)
        EXPECT_LE(nice, base) << "high raises priority when permitted and otherwise stays normal";
    EXPECT_EQ(currentNice(), base) << "the caller keeps its own priority";
}
#endif

TEST(ThreadPool, AnalysisPoolSizeFollowsTheHardware)
{
    struct Case {
        unsigned hardwareThreads;
        int expected;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{8, 7}, Case{32, 31}})
        EXPECT_EQ(ThreadPool::analysisThreadsFor(c.hardwareThreads), c.expected) << c.hardwareThreads;
    EXPECT_GE(ThreadPool::defaultAnalysisThreads(), 1);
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
