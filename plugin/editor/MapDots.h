#pragma once

#include "corpus/CorpusLoaderThread.h"

#include "map/ClusterMap.h"
#include "synthesis/Engine.h"
#include "synthesis/ParticleSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorin_plugin {

class QuorinProcessor;

// The page draws one dot per cluster of the map it was last sent, in cluster order. Everything here
// names dots of that map (the shown map): the grains played, the particles' heat, the audition play
// head and the tone of each file. Message thread only.

// Grains played since the last "viz": (dot, gain) in the order they were played.
using GrainHits = std::vector<std::pair<std::int32_t, float>>;

// The most hits kept between two "viz" events; older ones are dropped first.
inline constexpr std::size_t kMaxPendingHits = 256;
// The most dots a heat list names.
inline constexpr int kMaxHeatDots = 400;

// The map the page should show: the published map when it covers every frame of the published
// corpus, else null. Copies both pointers under the loading thread's lock. Allocates nothing.
std::shared_ptr<const quorin::ClusterMap> mapToShow(const CorpusLoaderThread& loader);

// Appends the grains of the engine's last hop to hits, once per hop: only when its hop counter
// differs from seenHop (which then takes it), skipping frames outside the map and gains of 0.0001
// or less. May allocate.
void gatherGrainHits(const quorin::Engine& engine, const quorin::ClusterMap& map, std::int64_t& seenHop,
                     GrainHits& hits);

// Keeps the newest kMaxPendingHits hits, in order. No allocation.
void keepNewestHits(GrainHits& hits);

// The "heat" list of a particle snapshot on the map: up to kMaxHeatDots [dot, weight] pairs,
// heaviest first, each weight the square root of the dot's share of the heaviest (two decimals),
// ending before the first below 0.06. A void var when there is nothing to show. clusterHeat and
// order are the caller's reused buffers. May allocate.
juce::var heatList(const quorin::ParticleSnapshot& snapshot, const quorin::ClusterMap& map,
                   std::vector<float>& clusterHeat, std::vector<std::int32_t>& order);

// The dot under the audition play head on the map, -1 for none (nothing auditioned, the file not in
// the published corpus, no map, a frame beyond the map). Allocates nothing.
std::int32_t auditionDot(const QuorinProcessor& processor, const quorin::ClusterMap* map);

// Per corpus file index, 1 when the file is muted or another is soloed. Allocates.
std::vector<std::uint8_t> disabledPerCorpusFile(const std::vector<CorpusLoaderThread::Entry>& entries);

// Per corpus file index, the mean tone of the file's clusters on the map (-1 where it has none).
// Allocates.
std::vector<float> fileTones(const quorin::ClusterMap* map);

// The "map" event's object: {"n": 0} without clusters, else "n" and the arrays "x", "y", "b", "f",
// "l", "m" in cluster order. Allocates.
juce::var mapObject(const quorin::ClusterMap* map, const std::vector<std::uint8_t>& disabled);

} // namespace quorin_plugin
