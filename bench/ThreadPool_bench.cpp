// Wake-up to completion of a 16-way loop, the shape of one particle-filter hop: empty bodies
// (the pool's own cost) and bodies of about 2 microseconds (the workers must wake to share them), from
// an ordinary caller (an offline bounce), a real-time caller at the hop thread's level (the live stream)
// and callers that take turns, one loop each, so that every loop moves the workers into the other class
// (the worst case of their class changes). And what one such change of a thread costs on its own. Where
// the system refuses real time, the real-time rows fail with a message.
#include "BenchSmoke.h"
#include "analysis/ThreadPool.h"
#include "analysis/ThreadPriority.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Caller : int { ordinary = 0, realtime = 1, takingTurns = 2 };

void spinFor(std::chrono::nanoseconds duration)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
    }
}

bool setClass(int policy, int level)
{
    sched_param param{};
    param.sched_priority = level;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

bool enterHopThreadClass()
{
    return setClass(SCHED_RR, sched_get_priority_min(SCHED_RR));
}

// The plug-in's hop worker, whose class never changes, remembers it (the pool then need not ask).
bool becomeHopThread()
{
    if (!enterHopThreadClass())
        return false;
    quorin::thread_priority::rememberClass();
    return true;
}

// Args: pool workers, nanoseconds of work per body, caller class. The loops run back to back on a thread
// of their own, which changes its class between two loops (outside the measured time) where callers take
// turns.
void BM_SixteenWayLoop(benchmark::State& state)
{
    const auto workers = static_cast<int>(state.range(0));
    const std::chrono::nanoseconds work(state.range(1));
    const auto caller = static_cast<Caller>(state.range(2));
    quorin::ThreadPool pool(workers, quorin::ThreadPool::Priority::High);
    const std::function<void(int)> body = [work](int i) {
        if (work.count() > 0)
            spinFor(work);
        benchmark::DoNotOptimize(i);
    };
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    std::thread([&] {
        if (caller == Caller::realtime && !becomeHopThread()) {
            state.SkipWithError("the system refuses real-time scheduling here");
            return;
        }
        bool realtimeNow = caller == Caller::realtime;
        long iteration = 0;
        for (auto _ : state) {
            const bool realtime =
                caller == Caller::realtime || (caller == Caller::takingTurns && iteration++ % 2 == 1);
            if (realtime != realtimeNow) {
                if (!(realtime ? enterHopThreadClass() : setClass(SCHED_OTHER, 0))) {
                    state.SkipWithError("the system refuses real-time scheduling here");
                    return;
                }
                realtimeNow = realtime;
            }
            const auto start = Clock::now();
            pool.parallelFor(16, body);
            const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
            micros.push_back(elapsed.count());
            state.SetIterationTime(elapsed.count() * 1e-6);
        }
    }).join();
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_SixteenWayLoop)
    ->ArgNames({"workers", "work_ns", "caller"})
    ->ArgsProduct({{7, 3}, {0, 2000}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(quorin_bench::sized(20000, 200));

// A thread's move from the lowest real-time level to the ordinary class and back: the two system calls
// a worker makes when loops of the two classes take turns.
void BM_ClassChangeThereAndBack(benchmark::State& state)
{
    std::thread([&] {
        if (!enterHopThreadClass()) {
            state.SkipWithError("the system refuses real-time scheduling here");
            return;
        }
        for (auto _ : state) {
            setClass(SCHED_OTHER, 0);
            enterHopThreadClass();
        }
    }).join();
}
BENCHMARK(BM_ClassChangeThereAndBack)->Unit(benchmark::kNanosecond);

} // namespace
