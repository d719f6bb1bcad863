/*
 * Widens binary16 bit patterns to float. toFloat rebuilds the float's sign, exponent and mantissa
 * fields directly, and get fills a 65536-entry table from it once.
 */
#include "analysis/HalfTable.h"

#include <bit>
#include <cstdint>

namespace quorin {

float HalfTable::toFloat(std::uint16_t half)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    const std::uint32_t mantissa = half & 0x3ffu;

    std::uint32_t bits = sign;
    if (exponent == 31) {
        bits |= (255u << 23) | (mantissa << 13);
    } else if (exponent != 0) {
        // Rebias from 15 to 127. Pattern 0x3c00 (exponent 15) gives float exponent 127, which is
        // 1.0.
        bits |= ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // Subnormal m * 2^-24: normalise around the highest set bit c.
        const int c = std::bit_width(mantissa) - 1;
        // Mantissa 1 gives c = 0, rest 0 and exponent 103, which is 2^-24.
        const std::uint32_t rest = (mantissa << (23 - c)) & 0x7fffffu;
        bits |= (static_cast<std::uint32_t>(c + 103) << 23) | rest;
    }
    return std::bit_cast<float>(bits);
}

const HalfTable& HalfTable::get()
{
    // A function-local static, so its initialiser runs once even when threads race to the first
    // call.
    static const HalfTable instance = [] {
        HalfTable built;
        built.table.resize(65536);
        for (std::uint32_t h = 0; h < 65536; ++h)
            built.table[h] = toFloat(static_cast<std::uint16_t>(h));
        return built;
    }();
    return instance;
}

} // namespace quorin
