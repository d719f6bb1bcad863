#include "analysis/HalfFloat.h"

#include <bit>

namespace quorin {
namespace {

constexpr std::uint32_t infinityBits = 0x7c00;
constexpr std::uint32_t quietNanBits = 0x7e00;

// Keeps the bits of mantissa above `shift`, rounding the dropped ones to nearest, ties to even.
std::uint32_t roundedShift(std::uint32_t mantissa, int shift)
{
    const std::uint32_t kept = mantissa >> shift;
    const std::uint32_t dropped = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    const bool roundUp = dropped > halfway || (dropped == halfway && (kept & 1u) != 0);
    return kept + (roundUp ? 1u : 0u);
}

} // namespace

std::uint16_t floatToHalf(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = static_cast<int>((bits >> 23) & 0xffu);
    const std::uint32_t mantissa = bits & 0x7fffffu;

    std::uint32_t magnitude = 0;
    if (exponent == 255)
        magnitude = mantissa != 0 ? quietNanBits : infinityBits;
    else if (exponent >= 143)
        magnitude = infinityBits;
    else if (exponent >= 113)
        // The exponent sits above the mantissa, so a rounding carry moves into it and the
        // largest values round up to infinity.
        magnitude = (static_cast<std::uint32_t>(exponent - 112) << 10) + roundedShift(mantissa, 13);
    else if (exponent >= 102)
        magnitude = roundedShift(mantissa | 0x800000u, 126 - exponent);
    return static_cast<std::uint16_t>(sign | magnitude);
}

} // namespace quorin
