#include "AllocationCounter.h"
#include "LockCounter.h"
#include "processor/HopSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using quorin_plugin::HopSignal;
using namespace std::chrono_literals;

TEST(HopSignal, CountsReleasesUpToTheBoundAndDrainsThemAtOnce)
{
    HopSignal signal;
    for (int i = 0; i < 3; ++i)
        signal.release();
    EXPECT_EQ(signal.pending(), 3);
    signal.acquire();
    EXPECT_EQ(signal.pending(), 2);
    EXPECT_EQ(signal.drain(), 2);
    EXPECT_EQ(signal.pending(), 0);
    EXPECT_EQ(signal.drain(), 0);

    // Releases beyond the bound are dropped without blocking or failing.
    for (int i = 0; i < HopSignal::kMaxPending + 100; ++i)
        signal.release();
    EXPECT_EQ(signal.pending(), HopSignal::kMaxPending);
    EXPECT_EQ(signal.drain(), HopSignal::kMaxPending);
}

TEST(HopSignal, ReleaseNeverAllocatesOrLocksEvenWithASleeper)
{
    HopSignal signal;
    constexpr int kWakeUps = 50;
    std::atomic<int> wakeUps{0};
    std::thread waiter([&] {
        for (int i = 0; i < kWakeUps; ++i) {
            signal.acquire();
            signal.drain();
            wakeUps.fetch_add(1);
        }
    });
    quorin_test::AllocationScope allocations;
    quorin_test::LockScope locks;
    // Spaced releases, so the waiter has gone to sleep before most of them.
    while (wakeUps.load() < kWakeUps) {
        signal.release();
        std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(locks.count(), 0u);
    waiter.join();
}

TEST(HopSignal, ASleepingWaiterWakesOnRelease)
{
    HopSignal signal;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        signal.acquire();
        woke.store(true);
    });
    // Long past the polling phase, so the waiter sleeps in the kernel.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke.load());
    signal.release();
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(signal.pending(), 0);
}

TEST(HopSignal, NoWakeUpIsLostBetweenAReleasingAndAWaitingThread)
{
    // Every release is followed by the releaser waiting for its acknowledgement, so a lost wake-up
    // would hang the test rather than pass.
    constexpr int kRounds = 20000;
    HopSignal forward, back;
    std::thread echo([&] {
        for (int i = 0; i < kRounds; ++i) {
            forward.acquire();
            back.release();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        forward.release();
        back.acquire();
    }
    echo.join();
    EXPECT_EQ(forward.pending(), 0);
    EXPECT_EQ(back.pending(), 0);
}

} // namespace
