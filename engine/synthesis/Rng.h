#pragma once

#include <cstdint>

namespace quorin {

// PCG32 with the XSH-RR output function. Every random choice of the engine and the map
// comes from one of these, seeded explicitly, so equal seeds give equal results.
// Any thread; never allocates. One instance must not be shared between threads.
class Rng {
public:
    static constexpr std::uint64_t kMultiplier = 0x5851f42d4c957f2dULL;

    std::uint64_t state = 0xea1b84321029ee21ULL;
    std::uint64_t inc = 0xb47c73972972b7b7ULL;

    Rng() = default;
    Rng(std::uint64_t initState, std::uint64_t initSequence) { seed(initState, initSequence); }

    void seed(std::uint64_t initState, std::uint64_t initSequence)
    {
        state = 0;
        inc = (initSequence << 1) | 1u;
        nextUint32();
        state += initState;
        nextUint32();
    }

    std::uint32_t nextUint32()
    {
        const std::uint64_t old = state;
        state = old * kMultiplier + inc;
        const auto xorShifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rotation = static_cast<std::uint32_t>(old >> 59);
        return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
    }

    // Multiply-shift without rejection: the tiny bias is accepted for speed and reproducibility.
    std::uint32_t indexBelow(std::uint32_t n)
    {
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(nextUint32()) * n) >> 32);
    }

    // Uniform in [0, 1) with 24 bits.
    float nextFloat() { return static_cast<float>(nextUint32() >> 8) * 0x1.0p-24f; }

    // Uniform in [0, 1) with 53 bits, from two outputs.
    double nextDouble()
    {
        const std::uint32_t a = nextUint32();
        const std::uint32_t b = nextUint32();
        return (static_cast<double>(a >> 5) * 67108864.0 + static_cast<double>(b >> 6)) * 0x1.0p-53;
    }
};

} // namespace quorin
