#include "LockCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
#define QUORIN_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORIN_COUNT_LOCKS 0
#endif
#endif
#ifndef QUORIN_COUNT_LOCKS
#define QUORIN_COUNT_LOCKS 1
#endif

namespace {

thread_local bool counting = false;
thread_local std::size_t locks = 0;
thread_local quorin_test::ThreadTally* tally = nullptr;

} // namespace

#if QUORIN_COUNT_LOCKS
// Interposes the C library's function; the next definition (the C library's, or a sanitizer's
// wrapper of it) does the locking. Looked up without a guarded static, which could itself lock.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using LockFunction = int (*)(pthread_mutex_t*);
    static std::atomic<LockFunction> next{nullptr};
    LockFunction real = next.load(std::memory_order_acquire);
    if (real == nullptr) {
        real = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next.store(real, std::memory_order_release);
    }
    if (counting)
        ++locks;
    if (tally != nullptr)
        tally->add();
    return real(mutex);
}
#endif

namespace quorin_test {

LockScope::LockScope() : startCount(locks), previouslyCounting(counting)
{
    counting = true;
}

LockScope::~LockScope()
{
    counting = previouslyCounting;
}

std::size_t LockScope::count() const
{
    return locks - startCount;
}

void countLocksInto(ThreadTally* target)
{
    tally = target;
}

bool LockScope::available()
{
    return QUORIN_COUNT_LOCKS != 0;
}

} // namespace quorin_test
