#pragma once

#include "ThreadTally.h"

#include <cstddef>

namespace quorin_test {

// Counts blocking mutex locks (pthread_mutex_lock, behind std::mutex and the framework's critical
// sections) taken by the current thread while a scope is open, so a test can prove that a
// real-time path never waits on a lock. Non-blocking tries are not counted. ThreadSanitizer owns
// the lock functions itself, so there the count is unavailable.
class LockScope {
public:
    LockScope();
    ~LockScope();
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

    // Locks taken by this thread since the scope opened.
    std::size_t count() const;

    // False in builds where locks cannot be counted.
    static bool available();

private:
    std::size_t startCount;
    bool previouslyCounting;
};

// Adds every blocking lock of the current thread to tally from now on; nullptr stops. Counts
// nothing where LockScope::available() is false.
void countLocksInto(ThreadTally* tally);

} // namespace quorin_test
