#pragma once

#include <atomic>
#include <cstdint>

namespace quorin::futex {

// Sleeping on a 32-bit atomic word with a time limit, and waking a chosen number of its sleepers: what
// std::atomic's wait and notify do not offer. Neither allocates nor takes a lock; a waker costs a system
// call, so callers count their sleepers and wake only when there are some.

// Any thread. Sleeps while word holds expected, at most timeoutNanos (no limit when negative); returns at
// once when it holds another value. False only when the time ran out; a wake-up, a changed value or an
// interruption gives true, so callers re-check their condition either way.
bool wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNanos);

// Any thread. Wakes up to `sleepers` threads sleeping on word.
void wake(std::atomic<std::uint32_t>& word, int sleepers);

} // namespace quorin::futex
