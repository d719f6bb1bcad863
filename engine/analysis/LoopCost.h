#pragma once

namespace quorin {

// What the runs of one parallel loop have cost, per unit of work its call site names (the particle filter
// names particles x voices x bands, so a change of settings changes the prediction at once): the pool
// predicts the next run from it, and runs the loop on its threads only when that repays waking them.
// Owned by the call site and used by the one thread at a time that runs its loops; never allocates.
class LoopCost {
public:
    // The work a run of `units` is expected to take, in nanoseconds; negative before the first run.
    double predictNanos(double units) const { return perUnit < 0.0 ? -1.0 : perUnit * units; }

    // Adds a run's measured work, as a moving average, so one run that was preempted does not decide alone.
    void record(double nanos, double units)
    {
        if (!(units > 0.0) || !(nanos >= 0.0))
            return;
        const double measured = nanos / units;
        perUnit = perUnit < 0.0 ? measured : kKeep * perUnit + (1.0 - kKeep) * measured;
    }

private:
    static constexpr double kKeep = 0.75;
    double perUnit = -1.0;
};

} // namespace quorin
