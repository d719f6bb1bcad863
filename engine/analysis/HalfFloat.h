#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace quorin {

namespace half_detail {

// value >> shift, rounded to nearest with ties to even: adding just under half, plus the lowest
// kept bit, carries into the kept bits exactly when the dropped bits round up.
inline std::uint32_t roundingShift(std::uint32_t value, std::uint32_t shift)
{
    return (value + (1u << (shift - 1)) - 1u + ((value >> shift) & 1u)) >> shift;
}

} // namespace half_detail

// Any thread; no allocation. IEEE binary16 bit pattern of a float: round to nearest, ties to
// even, with subnormals, overflow to infinity and every NaN stored as the quiet NaN 0x7e00 with
// its sign. This is how spectrum values are stored. Every candidate is computed and one selected,
// without branches: spectra span many binades, and branching on the range mispredicts badly.
inline std::uint16_t floatToHalf(float value)
{
    using half_detail::roundingShift;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    const std::uint32_t exponent = magnitude >> 23;

    // Binary16 normal range (float exponents 113..142): rebias the exponent, keep 10 mantissa bits;
    // a rounding carry runs into the exponent, so the largest values round up to infinity.
    const std::uint32_t normal = roundingShift(magnitude - (112u << 23), 13);
    // Subnormal range (float exponents 102..112): the mantissa with its implicit bit, shifted by
    // 126 - exponent (14..24).
    const std::uint32_t shift = std::clamp(126u - std::min(exponent, 126u), 14u, 24u);
    const std::uint32_t subnormal = roundingShift((magnitude & 0x7fffffu) | 0x800000u, shift);

    std::uint32_t result = exponent >= 102 ? subnormal : 0u; // below: signed zero
    result = exponent >= 113 ? normal : result;
    result = exponent >= 143 ? 0x7c00u : result;         // overflow and infinity
    result = magnitude > 0x7f800000u ? 0x7e00u : result; // NaN, payload dropped
    return static_cast<std::uint16_t>(sign | result);
}

} // namespace quorin
