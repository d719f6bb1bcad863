#pragma once

#include <atomic>
#include <cstdint>

namespace quorin_plugin {

// A counting semaphore by which the audio thread wakes the worker. It holds at most kMaxPending
// wake-ups; a release at the bound is dropped, which loses nothing because the worker takes every
// pending wake-up at once. Releasing never blocks, fails, allocates or takes a lock: it is one
// atomic update and, only while the worker sleeps, one futex wake.
class HopSignal {
public:
    static constexpr std::int32_t kMaxPending = 4096;
    // Immediate tries of a wait before it watches the clock, and how long it keeps polling before
    // it sleeps: a wake-up that follows at once costs no system call.
    static constexpr int kImmediateTries = 64;
    static constexpr std::int64_t kPollNanoseconds = 4000;

    // Any thread (the audio thread and the stop path); never blocks, allocates or locks.
    void release();

    // The waiting thread only: takes one wake-up, waiting as long as none is pending.
    void acquire();

    // The waiting thread only: takes every pending wake-up without waiting; returns how many.
    std::int32_t drain();

    // Any thread: wake-ups not yet taken.
    std::int32_t pending() const { return count.load(std::memory_order_acquire); }

private:
    bool tryAcquire();
    void sleepWhileEmpty();

    // The futex word: pending wake-ups, 0..kMaxPending.
    std::atomic<std::int32_t> count{0};
    // Threads inside sleepWhileEmpty; a release wakes only when someone may sleep.
    std::atomic<std::int32_t> sleepers{0};
};

} // namespace quorin_plugin
