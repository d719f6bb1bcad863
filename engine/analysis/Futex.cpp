#include "analysis/Futex.h"

#if defined(__linux__)
#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quorin::futex {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit integer");

#if defined(__linux__)

bool wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNanos)
{
    timespec limit{};
    timespec* timeout = nullptr;
    if (timeoutNanos >= 0) {
        limit.tv_sec = static_cast<time_t>(timeoutNanos / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(timeoutNanos % 1'000'000'000);
        timeout = &limit;
    }
    // The kernel compares the word with expected before it sleeps, so a change between the caller's
    // check and this call is never slept through.
    const long result = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE,
                                expected, timeout, nullptr, 0);
    return result == 0 || errno != ETIMEDOUT;
}

void wake(std::atomic<std::uint32_t>& word, int sleepers)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, sleepers, nullptr,
            nullptr, 0);
}

#else

// Elsewhere the standard wait, without a time limit.
bool wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t)
{
    word.wait(expected);
    return true;
}

void wake(std::atomic<std::uint32_t>& word, int)
{
    word.notify_all();
}

#endif

} // namespace quorin::futex
