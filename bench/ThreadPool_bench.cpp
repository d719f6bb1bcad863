// Wake-up to completion of a 16-way loop, the shape of one particle-filter hop: empty bodies
// (the pool's own cost) and bodies of about 2 microseconds (the workers must wake to share them).
#include "analysis/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void spinFor(std::chrono::nanoseconds duration)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
    }
}

// Args: pool workers, nanoseconds of work per body.
void BM_SixteenWayLoop(benchmark::State& state)
{
    const auto workers = static_cast<int>(state.range(0));
    const std::chrono::nanoseconds work(state.range(1));
    quorin::ThreadPool pool(workers, quorin::ThreadPool::Priority::High);
    const std::function<void(int)> body = [work](int i) {
        if (work.count() > 0)
            spinFor(work);
        benchmark::DoNotOptimize(i);
    };
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = Clock::now();
        pool.parallelFor(16, body);
        const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
        micros.push_back(elapsed.count());
        state.SetIterationTime(elapsed.count() * 1e-6);
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_SixteenWayLoop)
    ->ArgNames({"workers", "work_ns"})
    ->Args({7, 0})
    ->Args({3, 0})
    ->Args({7, 2000})
    ->Args({3, 2000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20000);

} // namespace
