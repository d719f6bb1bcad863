#include "synthesis/HalfWiden.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORIN_HAS_F16C_PATH 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quorin {

namespace {

#ifdef QUORIN_HAS_F16C_PATH
// Eight values per instruction; returns how many it widened (a multiple of eight). The maximum
// takes its second operand when the first is NaN, so a NaN gives the floor.
__attribute__((target("avx,f16c"))) std::int32_t widenInHardware(const std::uint16_t* in, std::int32_t n,
                                                                 float floor, float ceiling, float* out)
{
    const __m256 floorVector = _mm256_set1_ps(floor);
    const __m256 ceilingVector = _mm256_set1_ps(ceiling);
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m256 floored = _mm256_max_ps(_mm256_cvtph_ps(halves), floorVector);
        _mm256_storeu_ps(out + i, _mm256_min_ps(floored, ceilingVector));
    }
    return i;
}
#endif

} // namespace

bool HalfWiden::hardwareAvailable()
{
#ifdef QUORIN_HAS_F16C_PATH
    // "avx" also checks that the system saves the wide registers; F16C is bit 29 of leaf 1's ecx.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
           (ecx & (1u << 29)) != 0;
#else
    return false;
#endif
}

void HalfWiden::widen(const std::uint16_t* in, std::int32_t n, float floor, const float* table, bool hardware,
                      float* out, float ceiling)
{
    std::int32_t i = 0;
#ifdef QUORIN_HAS_F16C_PATH
    if (hardware)
        i = widenInHardware(in, n, floor, ceiling, out);
#else
    (void)hardware;
#endif
    for (; i < n; ++i)
        out[i] = std::min(std::max(floor, table[in[i]]), ceiling);
}

} // namespace quorin
