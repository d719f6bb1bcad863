// Wake-up to completion of an empty 16-way loop, the shape of one particle-filter hop.
#include "analysis/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

void BM_EmptySixteenWayLoop(benchmark::State& state)
{
    const auto workers = static_cast<int>(state.range(0));
    quorin::ThreadPool pool(workers, quorin::ThreadPool::Priority::High);
    const std::function<void(int)> body = [](int i) { benchmark::DoNotOptimize(i); };
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(16, body);
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        micros.push_back(elapsed.count());
        state.SetIterationTime(elapsed.count() * 1e-6);
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_EmptySixteenWayLoop)->Arg(7)->Arg(3)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

} // namespace
