/*
 * Reads the kernel's random source in a loop until the buffer is full, then renders a block of
 * random bytes as lower-case hexadecimal text, two digits per byte, or empty text when the source
 * fails.
 */
#include "SecureRandom.h"

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace quorin_plugin {

bool fillRandom(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        // A call may return fewer bytes than asked, so each call fills only the remainder after
        // filled.
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            // A signal during the call is retried rather than reported as failure.
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

std::string randomHex(std::size_t byteCount)
{
    std::vector<unsigned char> bytes(byteCount);
    if (!fillRandom(bytes.data(), bytes.size()))
        return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(byteCount * 2);
    for (unsigned char b : bytes) {
        // High nibble first: byte 0x3f gives "3f".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

} // namespace quorin_plugin
