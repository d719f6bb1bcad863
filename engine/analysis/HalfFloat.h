#pragma once

#include <cstdint>

namespace quorin {

// Any thread; no allocation. IEEE binary16 bit pattern of a float: round to nearest, ties to
// even, with subnormals, overflow to infinity and every NaN stored as the quiet NaN 0x7e00 with
// its sign. This is how spectrum values are stored.
std::uint16_t floatToHalf(float value);

} // namespace quorin
