/*
 * Turns the shown cluster map and the engine's live state into what the page draws: the map's
 * dots, the grains just played, the particles' heat, the audition dot, and each file's tone and
 * disabled flag. mapToShow picks a map that matches the corpus frame for frame. Every other
 * function takes that map and resolves a global corpus frame to a dot through frameCluster,
 * checking each index against the table first. gatherGrainHits adds to a caller-held list across
 * timer ticks, keepNewestHits trims it, and heatList ranks clusters in caller-owned buffers that
 * are reused between calls.
 */
#include "editor/MapDots.h"

#include "params/JsonNumbers.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace quorin_plugin {

namespace {

constexpr float kMinHitGain = 0.0001f;
// Heat is the square root of a share of the heaviest cluster, so this cut-off drops clusters
// holding less than 0.0036 of the heaviest weight.
constexpr float kMinHeat = 0.06f;

// The map's dot of a global frame, -1 when the frame is beyond its table.
std::int32_t dotOfFrame(const quorin::ClusterMap& map, std::int64_t frame)
{
    // The negative test comes before the unsigned cast. A -1 from auditionFrame therefore gives -1
    // here and does not wrap to a huge index.
    if (frame < 0 || static_cast<std::uint64_t>(frame) >= map.frameCluster.size())
        return -1;
    return static_cast<std::int32_t>(map.frameCluster[static_cast<std::size_t>(frame)]);
}

// The corpus frame under the audition play head, -1 for none.
std::int64_t auditionFrame(const QuorinProcessor& processor)
{
    const auto& audition = processor.auditionState();
    const auto file = audition.auditionFile;
    const std::int32_t fileIndex = audition.auditionFileIndex;
    // Nothing is auditioned without a file or with a negative index.
    if (file == nullptr || fileIndex < 0)
        return -1;
    const auto corpus = processor.corpusLoader().currentCorpus();
    // The index must still name this same file object in the current corpus. If the corpus was
    // replaced after the audition started, the result is -1 rather than a frame of some other
    // file.
    if (corpus == nullptr || static_cast<std::size_t>(fileIndex) >= corpus->files.size() ||
        corpus->files[static_cast<std::size_t>(fileIndex)].get() != file.get() ||
        file->analysis.numFrames < 1)
        return -1;
    const auto& analysis = processor.analysisSettings();
    // Source samples per analysis frame. For example, a 48000 Hz file with hop 512 at an analysis
    // rate of 24000 gives 1024.
    const double sourcePerFrame =
        static_cast<double>(file->sampleRate) * analysis.hopSize / analysis.sampleRate;
    // The negated test also rejects NaN, not only zero and negative values.
    if (!(sourcePerFrame > 0.0))
        return -1;
    const double last = file->analysis.numFrames - 1;
    // The position is in source samples. At 1024 per frame, position 5000 gives 4.88, which
    // truncates to frame 4 and is clamped to the file's last frame.
    const double frame =
        std::clamp(std::trunc(finiteOr(audition.auditionPosition / sourcePerFrame, 0.0)), 0.0, last);
    // Adds the file's first global frame: a start of 300 and local frame 4 give 304.
    return static_cast<std::int64_t>(corpus->fileFrameStart[static_cast<std::size_t>(fileIndex)]) +
           static_cast<std::int64_t>(frame);
}

// Builds one var array, one element per cluster in cluster order, with each field value cast to
// Value. mapObject calls it once per key.
template <typename Value, typename Field> juce::var clusterArray(const quorin::ClusterMap& map, Field field)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated(static_cast<int>(map.clusters.size()));
    for (const auto& cluster : map.clusters)
        values.add(static_cast<Value>(field(cluster)));
    return values;
}

} // namespace

std::shared_ptr<const quorin::ClusterMap> mapToShow(const CorpusLoaderThread& loader)
{
    const auto map = loader.currentMap();
    const auto corpus = loader.currentCorpus();
    if (map == nullptr || corpus == nullptr ||
        static_cast<std::int32_t>(map->frameCluster.size()) !=
            static_cast<std::int32_t>(corpus->frames.size()))
        return nullptr;
    // A map whose frame table differs in size from the corpus belongs to another corpus. For
    // example, 10000 entries against 12000 frames gives null.
    return map;
}

void gatherGrainHits(const quorin::Engine& engine, const quorin::ClusterMap& map, std::int64_t& seenHop,
                     GrainHits& hits)
{
    const std::int64_t hop = engine.vizHop.load(std::memory_order_relaxed);
    // seenHop persists across calls, so an unchanged hop counter means these grains were already
    // gathered.
    if (hop == seenHop)
        return;
    seenHop = hop;
    // Clamping to 0..kMaxVoices keeps the loop within the engine's per-voice arrays even if the
    // count is out of range.
    const int count =
        std::clamp(engine.chosenCount.load(std::memory_order_relaxed), 0, quorin::Engine::kMaxVoices);
    for (int i = 0; i < count; ++i) {
        const std::uint32_t frame =
            engine.chosenFrames[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        const float gain = engine.chosenGains[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        // Frames outside this map's table are dropped, as are gains of kMinHitGain or less.
        if (frame < map.frameCluster.size() && gain > kMinHitGain)
            hits.emplace_back(static_cast<std::int32_t>(map.frameCluster[frame]), gain);
    }
}

void keepNewestHits(GrainHits& hits)
{
    // With 300 hits, the oldest 44 are erased and the newest 256 stay in play order.
    if (hits.size() > kMaxPendingHits)
        hits.erase(hits.begin(), hits.end() - static_cast<std::ptrdiff_t>(kMaxPendingHits));
}

juce::var heatList(const quorin::ParticleSnapshot& snapshot, const quorin::ClusterMap& map,
                   std::vector<float>& clusterHeat, std::vector<std::int32_t>& order)
{
    // Negative counts become 0, which the next test turns into a void result.
    const auto particles = static_cast<std::size_t>(std::max(snapshot.particles, 0));
    const auto voices = static_cast<std::size_t>(std::max(snapshot.voices, 0));
    const std::size_t dots = map.clusters.size();
    // Frames are stored particle by particle: voice v of particle p sits at p * voices + v. A
    // buffer shorter than that is rejected whole.
    if (particles == 0 || voices == 0 || dots == 0 || snapshot.frames.size() < particles * voices ||
        snapshot.weights.size() < particles)
        return {};

    clusterHeat.assign(dots, 0.0f);
    for (std::size_t p = 0; p < particles; ++p) {
        const float weight = snapshot.weights[p];
        // Zero, negative and NaN weights add nothing.
        if (!(weight > 0.0f))
            continue;
        for (std::size_t v = 0; v < voices; ++v) {
            const std::uint32_t frame = snapshot.frames[p * voices + v];
            // Both the frame and its cluster are bounds-checked, so a snapshot taken against
            // another map cannot write outside clusterHeat.
            if (frame < map.frameCluster.size() && map.frameCluster[frame] < dots)
                clusterHeat[map.frameCluster[frame]] += weight;
        }
    }

    order.resize(dots);
    for (std::size_t i = 0; i < dots; ++i)
        order[i] = static_cast<std::int32_t>(i);
    const std::size_t front = std::min(dots, static_cast<std::size_t>(kMaxHeatDots));
    // Only the first front entries are sorted by falling heat. The order of the rest is left
    // unspecified and never read.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(front), order.end(),
                      [&](std::int32_t a, std::int32_t b) {
                          return clusterHeat[static_cast<std::size_t>(a)] >
                                 clusterHeat[static_cast<std::size_t>(b)];
                      });

    // order[0] is the heaviest, since dots is at least 1. If no positive weight landed on any
    // cluster, or the sum overflowed to infinity, the result is void.
    const float heaviest = clusterHeat[static_cast<std::size_t>(order[0])];
    if (!(heaviest > 0.0f) || !std::isfinite(heaviest))
        return {};
    juce::Array<juce::var> list;
    for (std::size_t i = 0; i < front; ++i) {
        const std::int32_t dot = order[i];
        // With a heaviest of 8, a cluster of 2 gives sqrt(0.25) = 0.5. Once one entry falls below
        // kMinHeat, every later entry is lighter, so the loop stops.
        const float heat = std::sqrt(clusterHeat[static_cast<std::size_t>(dot)] / heaviest);
        if (!(heat >= kMinHeat))
            break;
        list.add(juce::Array<juce::var>{dot, roundedTo(heat, 2)});
    }
    return list;
}

std::int32_t auditionDot(const QuorinProcessor& processor, const quorin::ClusterMap* map)
{
    const std::int64_t frame = auditionFrame(processor);
    // A -1 frame from auditionFrame passes through dotOfFrame as -1.
    return map == nullptr ? -1 : dotOfFrame(*map, frame);
}

std::vector<std::uint8_t> disabledPerCorpusFile(const std::vector<CorpusLoaderThread::Entry>& entries)
{
    std::int32_t files = 0;
    bool anySolo = false;
    for (const auto& entry : entries) {
        if (entry.fileIndex >= 0) {
            // The vector spans up to the highest corpus index. For indices 0 and 3 it has size 4,
            // and indices 1 and 2 stay 0. Entries with negative indices neither size it nor count
            // as solo.
            files = std::max(files, entry.fileIndex + 1);
            anySolo = anySolo || entry.soloed;
        }
    }
    std::vector<std::uint8_t> disabled(static_cast<std::size_t>(files), 0);
    for (const auto& entry : entries)
        if (entry.fileIndex >= 0)
            disabled[static_cast<std::size_t>(entry.fileIndex)] =
                entry.muted || (anySolo && !entry.soloed) ? 1 : 0;
    return disabled;
}

std::vector<float> fileTones(const quorin::ClusterMap* map)
{
    if (map == nullptr)
        return {};
    std::vector<float> sums;
    std::vector<std::int32_t> counts;
    for (const auto& cluster : map->clusters) {
        if (cluster.file >= sums.size()) {
            // The sums grow to the highest file index seen. Files without clusters keep a count of
            // 0 and come out as -1.
            sums.resize(cluster.file + 1, 0.0f);
            counts.resize(cluster.file + 1, 0);
        }
        sums[cluster.file] += cluster.tone;
        ++counts[cluster.file];
    }
    for (std::size_t f = 0; f < sums.size(); ++f)
        sums[f] = counts[f] > 0 ? sums[f] / static_cast<float>(counts[f]) : -1.0f;
    return sums;
}

juce::var mapObject(const quorin::ClusterMap* map, const std::vector<std::uint8_t>& disabled)
{
    auto object = std::make_unique<juce::DynamicObject>();
    if (map == nullptr || map->clusters.empty()) {
        object->setProperty("n", 0);
        // An empty map goes out as {"n": 0} with no arrays. release hands the object to the var,
        // which then holds the reference.
        return object.release();
    }
    using Cluster = quorin::ClusterMap::Cluster;
    object->setProperty("n", static_cast<int>(map->clusters.size()));
    object->setProperty("x", clusterArray<double>(*map, [](const Cluster& c) { return roundedTo(c.x, 4); }));
    object->setProperty("y", clusterArray<double>(*map, [](const Cluster& c) { return roundedTo(c.y, 4); }));
    object->setProperty("b",
                        clusterArray<double>(*map, [](const Cluster& c) { return roundedTo(c.tone, 3); }));
    object->setProperty("f", clusterArray<juce::int64>(*map, [](const Cluster& c) { return c.file; }));
    object->setProperty("l", clusterArray<juce::int64>(*map, [](const Cluster& c) { return c.frameCount; }));
    object->setProperty("m", clusterArray<int>(*map, [&](const Cluster& c) {
                            // A cluster whose file index lies beyond the disabled vector counts as
                            // enabled.
                            return c.file < disabled.size() && disabled[c.file] != 0 ? 1 : 0;
                        }));
    return object.release();
}

} // namespace quorin_plugin
