#pragma once

#include <cstddef>
#include <string>

namespace quorin_plugin {

// Fills buffer with bytes of the kernel's random source (getrandom). False when the source fails,
// which leaves the buffer unusable as a secret. Any thread.
bool fillRandom(void* buffer, std::size_t size);

// Lower-case hexadecimal text of byteCount random bytes, or empty when the source fails.
// Any thread; allocates.
std::string randomHex(std::size_t byteCount);

} // namespace quorin_plugin
