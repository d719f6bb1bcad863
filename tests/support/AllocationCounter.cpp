/*
 * Replaces the global operator new and delete so tests can count the heap allocations made on the
 * current thread: while an AllocationScope is alive, and into a ThreadTally set with
 * countAllocationsInto. Every new form goes through allocate, which uses malloc or aligned_alloc,
 * so every delete form releases with free.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

// These are thread-local, so allocations on other threads never reach this thread's count or
// tally.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local quorin_test::ThreadTally* tally = nullptr;

void* allocate(std::size_t size, std::size_t alignment)
{
    if (counting)
        ++allocations;
    if (tally != nullptr)
        tally->add();
    // malloc(0) may return null, which would be thrown as bad_alloc, so a zero request gets one
    // byte instead.
    if (size == 0)
        size = 1;
    // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes at an alignment of
    // 64 become 128.
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

namespace quorin_test {

// Saving the previous flag lets nested scopes restore it; each scope counts from the total at its
// start.
AllocationScope::AllocationScope() : startCount(allocations), previouslyCounting(counting)
{
    counting = true;
}

AllocationScope::~AllocationScope()
{
    counting = previouslyCounting;
}

std::size_t AllocationScope::count() const
{
    return allocations - startCount;
}

void countAllocationsInto(ThreadTally* target)
{
    tally = target;
}

} // namespace quorin_test

void* operator new(std::size_t size)
{
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size)
{
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
