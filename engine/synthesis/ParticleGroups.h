#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// Finds the particles that hold exactly the same live frames in the same order. Such particles have
// the same fit and cost, so a hop computes each group once: resampling copies heavy particles many
// times, and copies whose voices all advanced stay equal. Keys are computed in parallel (one per
// particle, by the chunk that moved it); the grouping itself runs on the hop thread.
class ParticleGroups {
public:
    // Preparation; allocates for maxParticles particles.
    explicit ParticleGroups(std::int32_t maxParticles);

    // A chunk's thread; no allocation. Stores the key of particle p from its live frames.
    void setKey(std::int32_t p, const std::uint32_t* frames, std::int32_t voices);

    // Hop thread; no allocation. Groups the first `particles` particles (slotsPerParticle frames
    // apart in `frames`, the first `voices` of each live), whose keys are set.
    void group(const std::uint32_t* frames, std::int32_t particles, std::int32_t slotsPerParticle,
               std::int32_t voices);

    // After group: the first particle of every group, in increasing order, ...
    std::int32_t distinctCount() const { return static_cast<std::int32_t>(distinct.size()); }
    std::int32_t distinctAt(std::int32_t i) const { return distinct[static_cast<std::size_t>(i)]; }
    // ... and the first particle of p's group (p itself when p is first).
    std::int32_t firstOf(std::int32_t p) const { return first[static_cast<std::size_t>(p)]; }

private:
    std::vector<std::uint64_t> keys;
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> distinct;  // reserved for maxParticles, never grows beyond
    std::vector<std::int32_t> table;     // open addressing by key: a group's first particle, or -1
    std::vector<std::uint32_t> occupied; // the table slots filled by the last grouping
    std::uint64_t tableMask = 0;
};

} // namespace quorin
