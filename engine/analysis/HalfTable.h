#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// The process-wide table that widens every binary16 bit pattern to its exact float value, so
// stored spectra are read back by one indexed load instead of arithmetic.
struct HalfTable {
    std::vector<float> table; // 65536 entries, table[h] = value of pattern h

    // Any thread (safe to call first from several at once); allocates only at the first call.
    static const HalfTable& get();

    // Any thread; no allocation. Exact float value of one binary16 pattern.
    static float toFloat(std::uint16_t half);
};

} // namespace quorin
