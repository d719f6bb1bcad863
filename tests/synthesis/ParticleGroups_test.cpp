#include "synthesis/ParticleGroups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorin::ParticleGroups;

constexpr int kSlots = 4; // frames stored per particle; the first `voices` are live

struct GroupCase {
    std::string name;
    int voices;
    std::vector<std::vector<std::uint32_t>> particles; // kSlots frames each
    std::vector<int> firstOf;                          // expected first particle of each one's group
};

// Groups the particles as a hop does: keys first (as the chunks would), then the grouping.
void groupAll(ParticleGroups& groups, const std::vector<std::vector<std::uint32_t>>& particles, int voices)
{
    std::vector<std::uint32_t> frames;
    for (const auto& p : particles)
        frames.insert(frames.end(), p.begin(), p.end());
    const auto count = static_cast<int>(particles.size());
    for (int p = 0; p < count; ++p)
        groups.setKey(p, &frames[static_cast<std::size_t>(p) * kSlots], voices);
    groups.group(frames.data(), count, kSlots, voices);
}

TEST(ParticleGroups, ParticlesWithTheSameLiveFramesInOrderShareAGroup)
{
    const std::vector<GroupCase> cases = {
        {"all distinct", 2, {{1, 2, 0, 0}, {2, 1, 0, 0}, {1, 3, 0, 0}}, {0, 1, 2}},
        {"copies apart and adjacent",
         2,
         {{5, 6, 0, 0}, {7, 8, 0, 0}, {5, 6, 0, 0}, {5, 6, 0, 0}},
         {0, 1, 0, 0}},
        {"dead slots do not count", 2, {{5, 6, 1, 2}, {5, 6, 3, 4}}, {0, 0}},
        {"every live slot counts", 4, {{5, 6, 1, 2}, {5, 6, 1, 3}}, {0, 1}},
        {"the same frames in another order differ", 3, {{1, 2, 3, 0}, {3, 2, 1, 0}, {1, 2, 3, 0}}, {0, 1, 0}},
        {"one voice", 1, {{9, 0, 0, 0}, {9, 1, 1, 1}, {8, 0, 0, 0}}, {0, 0, 2}},
    };
    ParticleGroups groups(16);
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One object for every case: each grouping must forget the last one.
        groupAll(groups, c.particles, c.voices);
        std::vector<int> firstOf;
        std::vector<int> distinct;
        for (int p = 0; p < static_cast<int>(c.particles.size()); ++p) {
            firstOf.push_back(groups.firstOf(p));
            if (groups.firstOf(p) == p)
                distinct.push_back(p);
        }
        EXPECT_EQ(firstOf, c.firstOf);
        std::vector<int> listed;
        for (int i = 0; i < groups.distinctCount(); ++i)
            listed.push_back(groups.distinctAt(i));
        EXPECT_EQ(listed, distinct);
    }
}

// A full population of copies and near-copies, as resampling leaves it: the table never fills and
// each particle lands in the group of the first particle equal to it.
TEST(ParticleGroups, LargestPopulationGroupsByFirstEqualParticle)
{
    constexpr int kParticles = 10000;
    ParticleGroups groups(kParticles);
    std::vector<std::vector<std::uint32_t>> particles;
    for (int p = 0; p < kParticles; ++p) {
        const auto parent = static_cast<std::uint32_t>(p / 7);
        particles.push_back({parent, parent + 1, p % 3 == 0 ? 0u : 99u, 0});
    }
    groupAll(groups, particles, 3);
    int expectedDistinct = 0;
    for (int p = 0; p < kParticles; ++p) {
        int first = p;
        for (int q = (p / 7) * 7; q < p; ++q)
            if (particles[q] == particles[p]) {
                first = q;
                break;
            }
        ASSERT_EQ(groups.firstOf(p), first) << "particle " << p;
        expectedDistinct += first == p ? 1 : 0;
    }
    EXPECT_EQ(groups.distinctCount(), expectedDistinct);
}

} // namespace
