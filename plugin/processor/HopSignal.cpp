#include "processor/HopSignal.h"

#include <chrono>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorin_plugin {

namespace {

void futexWait(std::atomic<std::int32_t>& word, std::int32_t expected)
{
    // Returns at once when the word no longer holds expected, so a release between the caller's
    // check and this call is never missed.
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr,
            0);
}

void futexWakeOne(std::atomic<std::int32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit integer");

void HopSignal::release()
{
    std::int32_t current = count.load(std::memory_order_relaxed);
    do {
        if (current >= kMaxPending)
            return;
    } while (!count.compare_exchange_weak(current, current + 1, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
    // Sequentially consistent with the sleeper's registration and re-check: either this load sees
    // the sleeper, or the sleeper sees the new count before it waits.
    if (sleepers.load(std::memory_order_seq_cst) > 0)
        futexWakeOne(count);
}

bool HopSignal::tryAcquire()
{
    std::int32_t current = count.load(std::memory_order_acquire);
    while (current > 0)
        if (count.compare_exchange_weak(current, current - 1, std::memory_order_acquire,
                                        std::memory_order_acquire))
            return true;
    return false;
}

void HopSignal::acquire()
{
    for (int i = 0; i < kImmediateTries; ++i)
        if (tryAcquire())
            return;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(kPollNanoseconds))
        if (tryAcquire())
            return;
    while (!tryAcquire())
        sleepWhileEmpty();
}

void HopSignal::sleepWhileEmpty()
{
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (count.load(std::memory_order_seq_cst) == 0)
        futexWait(count, 0);
    sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

std::int32_t HopSignal::drain()
{
    return count.exchange(0, std::memory_order_acquire);
}

} // namespace quorin_plugin
