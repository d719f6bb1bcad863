#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// A consistent copy of an engine's particle population after one hop, taken by the editor.
struct ParticleSnapshot {
    std::int32_t particles = 0;
    std::int32_t voices = 0;
    std::int64_t hop = 0;              // hop count after the hop that produced it
    std::vector<std::uint32_t> frames; // particles x voices global frame indices, particle-major
    std::vector<float> weights;        // one per particle
    std::vector<float> costs;          // one per particle: its cost minus the hop's smallest, >= 0
};

} // namespace quorin
