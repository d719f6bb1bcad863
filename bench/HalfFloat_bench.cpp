// Binary16 encoding of every one of the 2^32 float patterns: encoding speed, and the number of
// patterns on which the encoder disagrees with the CPU's own conversion (NaNs compared as the
// stored quiet NaN, since the CPU keeps a payload the store drops).
#include "BenchSmoke.h"
#include "analysis/HalfFloat.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <immintrin.h>

namespace {

__attribute__((target("f16c"))) std::uint16_t cpuHalf(std::uint32_t bits)
{
    if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0)
        return static_cast<std::uint16_t>(((bits >> 16) & 0x8000u) | 0x7e00u);
    return static_cast<std::uint16_t>(_cvtss_sh(std::bit_cast<float>(bits), _MM_FROUND_TO_NEAREST_INT));
}

void BM_EncodeEveryFloatPattern(benchmark::State& state)
{
    if (!__builtin_cpu_supports("f16c")) {
        state.SkipWithError("this CPU has no F16C conversion");
        return;
    }
    // A smoke run takes every 4099th pattern (a prime stride, so all exponents and mantissas mix).
    const std::uint64_t stride = quorin_bench::sized<std::uint64_t>(1, 4099);
    std::uint64_t mismatches = 0;
    for (auto _ : state) {
        for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += stride) {
            const auto pattern = static_cast<std::uint32_t>(bits);
            mismatches += quorin::floatToHalf(std::bit_cast<float>(pattern)) != cpuHalf(pattern) ? 1 : 0;
        }
    }
    state.counters["mismatches"] = static_cast<double>(mismatches);
    state.counters["patterns_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                              4294967296.0 / static_cast<double>(stride),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeEveryFloatPattern)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
