#pragma once

#include <algorithm>
#include <array>

namespace quorin {

// What the runs of one parallel loop have cost, per unit of work its call site names (the particle filter
// names particles x voices x bands, so a change of settings changes the prediction at once): the pool
// predicts the next run from it, and runs the loop on its threads only when that repays waking them.
// The prediction is the least of the last few runs: a run that a busy machine held off the processor
// only ever looks more expensive, and must not send a small loop to the threads alone.
// Owned by the call site and used by the one thread at a time that runs its loops; never allocates.
class LoopCost {
public:
    // The work a run of `units` is expected to take, in nanoseconds; negative before the first run.
    double predictNanos(double units) const
    {
        if (kept == 0)
            return -1.0;
        return *std::min_element(perUnit.begin(), perUnit.begin() + kept) * units;
    }

    // Adds a run's measured work.
    void record(double nanos, double units)
    {
        if (!(units > 0.0) || !(nanos >= 0.0))
            return;
        perUnit[static_cast<std::size_t>(next)] = nanos / units;
        next = (next + 1) % kKept;
        kept = std::min(kept + 1, kKept);
    }

private:
    static constexpr int kKept = 4;
    std::array<double, kKept> perUnit{};
    int next = 0; // the place of the next run's figure
    int kept = 0; // runs kept, up to kKept
};

} // namespace quorin
