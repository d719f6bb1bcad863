#pragma once

#include <atomic>
#include <cstddef>

namespace quorin_test {

// A count that several threads add to, for real-time paths that span threads (a hop and the pool
// threads that run its chunks). Threads join it through countAllocationsInto or countLocksInto and
// must leave again (join nullptr) before it goes away.
class ThreadTally {
public:
    // Any thread; no allocation.
    void add() { total.fetch_add(1, std::memory_order_relaxed); }
    std::size_t count() const { return total.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> total{0};
};

} // namespace quorin_test
