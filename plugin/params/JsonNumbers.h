#pragma once

#include <cmath>

namespace quorin_plugin {

// Numbers handed to the page: the framework's JSON writer prints a non-finite double as null,
// which the page would read as a missing value, so every number is made finite first.

// value when it is finite, else fallback. Any thread; no allocation.
inline double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// value rounded to the given decimals in double precision, halves away from zero; a value that is not
// finite gives 0. Any thread; no allocation.
inline double roundedTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return finiteOr(std::round(value * scale) / scale, 0.0);
}

} // namespace quorin_plugin
