#pragma once

#include "ThreadTally.h"

#include <cstddef>

namespace quorin_test {

// Counts global operator new calls made by the current thread while a scope is open,
// so a test can prove that a real-time path allocates nothing.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // Allocations made by this thread since the scope opened.
    std::size_t count() const;

private:
    std::size_t startCount;
    bool previouslyCounting;
};

// Adds every global operator new call of the current thread to tally from now on; nullptr stops.
void countAllocationsInto(ThreadTally* tally);

} // namespace quorin_test
