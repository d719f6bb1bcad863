#pragma once

#include <cstdint>
#include <limits>

namespace quorin {

// Widens stored spectrum values (binary16 patterns) to floats with a floor and a ceiling, as the
// particle filter reads spectrum rows: out[i] = min(max(floor, value of in[i]), ceiling), a NaN
// giving the floor. Any thread; no allocation.
struct HalfWiden {
    // True when this CPU converts binary16 in hardware (x86 F16C); the conversion is exact, so both
    // ways give the same floats.
    static bool hardwareAvailable();

    // table is the process-wide HalfTable's; hardware may be true only when hardwareAvailable().
    // The ceiling (none by default) keeps infinities out of a fit.
    static void widen(const std::uint16_t* in, std::int32_t n, float floor, const float* table, bool hardware,
                      float* out, float ceiling = std::numeric_limits<float>::infinity());
};

} // namespace quorin
