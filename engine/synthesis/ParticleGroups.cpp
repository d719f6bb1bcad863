#include "synthesis/ParticleGroups.h"

#include <algorithm>
#include <bit>

namespace quorin {

namespace {

// Mixes a frame into a running key (the finaliser of SplitMix64 over the combined value), so that
// keys of different frame lists rarely meet and their low bits spread over the table.
std::uint64_t mixFrame(std::uint64_t key, std::uint32_t frame)
{
    std::uint64_t x = (key ^ frame) + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

ParticleGroups::ParticleGroups(std::int32_t maxParticles)
    : keys(static_cast<std::size_t>(std::max(maxParticles, 1)), 0),
      first(static_cast<std::size_t>(std::max(maxParticles, 1)), 0),
      // At most a quarter full, so probes stay short.
      table(std::bit_ceil(4 * static_cast<std::size_t>(std::max(maxParticles, 1))), -1)
{
    distinct.reserve(keys.size());
    occupied.reserve(keys.size());
    tableMask = table.size() - 1;
}

void ParticleGroups::setKey(std::int32_t p, const std::uint32_t* frames, std::int32_t voices)
{
    std::uint64_t key = static_cast<std::uint64_t>(voices);
    for (std::int32_t j = 0; j < voices; ++j)
        key = mixFrame(key, frames[j]);
    keys[static_cast<std::size_t>(p)] = key;
}

void ParticleGroups::group(const std::uint32_t* frames, std::int32_t particles, std::int32_t slotsPerParticle,
                           std::int32_t voices)
{
    for (std::uint32_t slot : occupied)
        table[slot] = -1;
    occupied.clear();
    distinct.clear();

    const auto framesOf = [&](std::int32_t p) {
        return frames + static_cast<std::ptrdiff_t>(p) * slotsPerParticle;
    };
    for (std::int32_t p = 0; p < particles; ++p) {
        const std::uint64_t key = keys[static_cast<std::size_t>(p)];
        std::uint64_t slot = key & tableMask;
        std::int32_t found = -1;
        for (; table[slot] >= 0; slot = (slot + 1) & tableMask) {
            const std::int32_t q = table[slot];
            if (keys[static_cast<std::size_t>(q)] == key &&
                std::equal(framesOf(p), framesOf(p) + voices, framesOf(q))) {
                found = q;
                break;
            }
        }
        if (found < 0) {
            table[slot] = p;
            occupied.push_back(static_cast<std::uint32_t>(slot));
            distinct.push_back(p);
            found = p;
        }
        first[static_cast<std::size_t>(p)] = found;
    }
}

} // namespace quorin
