#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "analysis/FlushDenormals.h"
#include "analysis/ThreadPool.h"

namespace quorin {

// Any thread; no allocation.
inline bool isCancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

// Calls body(i) for every i below count, on the pool and the caller when there is a pool, else in
// order on the caller. Bodies always run with subnormals flushed, as the pool's threads do, so a
// result is the same with and without a pool. Once the cancel flag is set the remaining bodies are skipped:
// every caller checks the flag after the loop and then discards what the loop made. The pool's one user
// thread; allocates only the loop's function object.
template <typename Body>
void forEachRow(ThreadPool* pool, std::int32_t count, const std::atomic<bool>* cancel, const Body& body)
{
    const auto guarded = [&](std::int32_t i) {
        if (!isCancelled(cancel))
            body(i);
    };
    if (pool != nullptr && count > 1) {
        // Rows are handed out in runs, so that short rows do not pay one claim each.
        constexpr std::int32_t kRuns = 64;
        const std::int32_t runs = std::min(count, kRuns);
        pool->parallelFor(runs, [&](std::int32_t run) {
            const auto begin = static_cast<std::int32_t>(static_cast<std::int64_t>(run) * count / runs);
            const auto end = static_cast<std::int32_t>(static_cast<std::int64_t>(run + 1) * count / runs);
            for (std::int32_t i = begin; i < end; ++i)
                guarded(i);
        });
        return;
    }
    const FlushDenormals flush;
    for (std::int32_t i = 0; i < count; ++i)
        guarded(i);
}

} // namespace quorin
