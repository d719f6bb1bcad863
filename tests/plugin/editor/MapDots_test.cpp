// Dots of the shown map: grain hits, particle heat, the audition play head and the map event.
#include "GeneratedCorpus.h"
#include "GoldenJson.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "editor/MapDots.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using quorin_plugin::GrainHits;
using quorin_test::GoldenJson;

// A map of n clusters of two frames each: frame f lies in dot f / 2.
quorin::ClusterMap pairedMap(std::uint32_t clusters)
{
    // Each cluster is filled as file 0, first frame c * 2, two frames, x and y 0, tone 0.5. That
    // is the order mapObject's test reads back as f, l, x, y and b. frameCluster gets two entries
    // per cluster, so frame f maps to dot f / 2.
    quorin::ClusterMap map;
    for (std::uint32_t c = 0; c < clusters; ++c) {
        map.clusters.push_back({0, c * 2, 2, 0.0f, 0.0f, 0.5f});
        map.frameCluster.push_back(c);
        map.frameCluster.push_back(c);
    }
    return map;
}

// Publishes one hop of chosen frames and gains on the engine.
void playHop(quorin::Engine& engine, std::int64_t hop,
             const std::vector<std::pair<std::uint32_t, float>>& chosen)
{
    // vizHop is written after the frames, gains and count, because gatherGrainHits uses the hop
    // number, compared with its seen counter, to decide whether a hop is new.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        engine.chosenFrames[i] = chosen[i].first;
        engine.chosenGains[i] = chosen[i].second;
    }
    engine.chosenCount = static_cast<std::int32_t>(chosen.size());
    engine.vizHop = hop;
}

TEST(GrainHits, TakesEachHopOnceSkippingSilentGrainsAndFramesBeyondTheMap)
{
    const auto map = pairedMap(10);
    quorin::Engine engine;
    std::int64_t seen = -1;
    GrainHits hits;

    // The map has 20 frames. Frame 0 gives dot 0, and frame 19 gives dot 9. Frame 20 lies beyond
    // the map and is dropped. A gain of 0.0001 is dropped while 0.00011 is kept as dot 3, so the
    // silence cut lies between those two values.
    playHop(engine, 1, {{0, 0.5f}, {5, 0.0001f}, {7, 0.00011f}, {20, 1.0f}, {19, 0.25f}});
    quorin_plugin::gatherGrainHits(engine, map, seen, hits);
    EXPECT_EQ(hits, (GrainHits{{0, 0.5f}, {3, 0.00011f}, {9, 0.25f}}));
    // seen is moved to the hop just read, which is what stops the next call from taking it again.
    EXPECT_EQ(seen, 1);

    // The same hop counter again: nothing is taken twice.
    quorin_plugin::gatherGrainHits(engine, map, seen, hits);
    EXPECT_EQ(hits.size(), 3u);

    // Sixteen frames with gain 0 (no votes) make no hit; a NaN gain makes none either.
    std::vector<std::pair<std::uint32_t, float>> silent(16, {2, 0.0f});
    // All sixteen grains sit on frame 2; one NaN among the zero gains shows NaN is not passed as a
    // hit either.
    silent[3].second = std::numeric_limits<float>::quiet_NaN();
    playHop(engine, 2, silent);
    quorin_plugin::gatherGrainHits(engine, map, seen, hits);
    EXPECT_EQ(hits.size(), 3u);
    EXPECT_EQ(seen, 2);

    // A chosen count beyond sixteen reads sixteen.
    playHop(engine, 3, std::vector<std::pair<std::uint32_t, float>>(16, {4, 1.0f}));
    // A count of 40 is read as sixteen grains on frame 4, that is dot 2: the three earlier hits
    // plus 16 make 19.
    engine.chosenCount = 40;
    quorin_plugin::gatherGrainHits(engine, map, seen, hits);
    EXPECT_EQ(hits.size(), 19u);
}

TEST(GrainHits, KeepTheNewest256InOrder)
{
    GrainHits hits;
    for (int i = 0; i < 300; ++i)
        hits.emplace_back(i, 1.0f);
    // Trimming drops from the front: 300 - 256 = 44, so hits 44 to 299 remain in their order.
    quorin_plugin::keepNewestHits(hits);
    ASSERT_EQ(hits.size(), 256u);
    EXPECT_EQ(hits.front().first, 44);
    EXPECT_EQ(hits.back().first, 299);

    GrainHits few{{1, 0.5f}};
    // A list already under 256 is left untouched.
    quorin_plugin::keepNewestHits(few);
    EXPECT_EQ(few.size(), 1u);
}

// A snapshot whose particle p, weighing weights[p], holds the frames of one dot in every voice.
quorin::ParticleSnapshot snapshotOnDots(const std::vector<float>& weights, int voices = 2)
{
    // Voice v of particle p lands on frame p * 2 + v % 2. With pairedMap that is always dot p, so
    // every voice of a particle adds its weight to one dot.
    quorin::ParticleSnapshot snapshot;
    snapshot.particles = static_cast<std::int32_t>(weights.size());
    snapshot.voices = voices;
    snapshot.weights = weights;
    for (std::size_t p = 0; p < weights.size(); ++p)
        for (int v = 0; v < voices; ++v)
            snapshot.frames.push_back(static_cast<std::uint32_t>(p * 2 + static_cast<std::size_t>(v % 2)));
    return snapshot;
}

// A dot's weight is the sum over its voices. Dot 2 has 1.0, dot 1 has 0.25, dot 0 has 0.01 and dot
// 4 has 0.001. Heat is the square root of each share of the heaviest, giving 1, 0.5, 0.1 and about
// 0.032. Dot 4 falls under 0.06 and is left out; dot 3 has no weight.
TEST(Heat, ListsDotsByWeightAsTheRootOfTheirShareAndStopsBelowSixHundredths)
{
    const auto map = pairedMap(5);
    std::vector<float> clusterHeat;
    std::vector<std::int32_t> order;
    // Dot 2 is the heaviest (two voices of weight 0.5 each), dot 0 holds 0.01 of it, dot 4 0.001, dot
    // 1 a quarter; dot 3's particle has no weight.
    const auto heat = quorin_plugin::heatList(snapshotOnDots({0.005f, 0.125f, 0.5f, 0.0f, 0.0005f}), map,
                                              clusterHeat, order);
    // Entries are [dot, heat] pairs in falling order of heat.
    EXPECT_TRUE(GoldenJson::matches(heat, "[[2,1],[1,0.5],[0,0.1]]"));
}

TEST(Heat, NamesAtMost400DotsOfALargeMap)
{
    const auto map = pairedMap(1000);
    std::vector<float> weights(1000);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 1.0f + static_cast<float>(i) * 0.001f;
    std::vector<float> clusterHeat;
    std::vector<std::int32_t> order;
    // Weights run from 1.0 to 1.999. Dot 999 is the heaviest, with heat 1. The 400th entry is dot
    // 600, whose heat is sqrt(1.6 / 1.999), about 0.894, shown as 0.89. The list stops at 400 even
    // though every other dot is above the cut.
    const auto heat = quorin_plugin::heatList(snapshotOnDots(weights), map, clusterHeat, order);
    ASSERT_EQ(heat.size(), 400);
    EXPECT_TRUE(GoldenJson::matches(heat[0], "[999,1]"));
    EXPECT_TRUE(GoldenJson::matches(heat[399], "[600,0.89]"));
}

TEST(Heat, NothingToShowGivesNoList)
{
    const auto map = pairedMap(3);
    std::vector<float> clusterHeat;
    std::vector<std::int32_t> order;
    // shortFrames has one frame fewer than particles times voices, so the snapshot cannot be read
    // whole.
    auto shortFrames = snapshotOnDots({1.0f, 1.0f});
    shortFrames.frames.pop_back();
    auto noVoices = snapshotOnDots({1.0f});
    noVoices.voices = 0;
    auto beyondMap = snapshotOnDots({1.0f});
    beyondMap.frames = {50, 60};
    const struct {
        const char* name;
        quorin::ParticleSnapshot snapshot;
        quorin::ClusterMap map;
    } cases[] = {
        {"no particles", quorin::ParticleSnapshot{}, map},
        {"no voices", noVoices, map},
        {"fewer frames than particles x voices", shortFrames, map},
        {"no weight anywhere", snapshotOnDots({0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}), map},
        {"every frame beyond the map", beyondMap, map},
        {"a map without clusters", snapshotOnDots({1.0f}), quorin::ClusterMap{}},
        {"an infinite weight", snapshotOnDots({std::numeric_limits<float>::infinity()}), map},
    };
    // Every case, including a lone infinite weight, must give a void var rather than an empty
    // list.
    for (const auto& c : cases)
        EXPECT_TRUE(quorin_plugin::heatList(c.snapshot, c.map, clusterHeat, order).isVoid()) << c.name;
}

TEST(MapEvent, RoundsPositionsAndTonesAndMarksDisabledFiles)
{
    quorin::ClusterMap map;
    map.clusters = {{0, 0, 3, 0.123456f, -0.5f, 0.4567f},
                    {0, 3, 1, -0.99994f, 1.0f, 0.0f},
                    {1, 4, 2, 0.0f, 0.00004f, 1.0f}};
    // Frames 0 to 2 belong to cluster 0, frame 3 to cluster 1 and frames 4 and 5 to cluster 2.
    map.frameCluster = {0, 0, 0, 1, 2, 2};
    // Positions are rounded to four decimals: 0.123456 becomes 0.1235, -0.99994 becomes -0.9999
    // and 0.00004 becomes 0. Tones get three decimals: 0.4567 becomes 0.457. "m" copies the
    // disabled flag of each cluster's file: file 0 is 0 and file 1 is 1.
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::mapObject(&map, {0, 1}),
                                    R"({"n":3,"x":[0.1235,-0.9999,0],"y":[-0.5,1,0],"b":[0.457,0,1],)"
                                    R"("f":[0,0,1],"l":[3,1,2],"m":[0,0,1]})"));
    // Files beyond the disabled flags are enabled.
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::mapObject(&map, {})["m"], "[0,0,0]"));
    // A null map and a map without clusters both give only the count, 0, with no arrays.
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::mapObject(nullptr, {}), R"({"n":0})"));
    const quorin::ClusterMap empty;
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::mapObject(&empty, {}), R"({"n":0})"));
}

TEST(DisabledFiles, MutedOrOutsideTheSoloedOnesByCorpusIndex)
{
    using Entry = quorin_plugin::CorpusLoaderThread::Entry;
    const auto entry = [](std::int32_t fileIndex, bool muted, bool soloed) {
        Entry e;
        e.fileIndex = fileIndex;
        e.muted = muted;
        e.soloed = soloed;
        return e;
    };
    // Each case lists the loader entries and the expected flags, indexed by corpus file index
    // rather than list position.
    const struct {
        const char* name;
        std::vector<Entry> entries;
        std::vector<std::uint8_t> disabled;
    } cases[] = {
        {"none in the corpus", {entry(-1, true, true)}, {}},
        {"muted", {entry(0, false, false), entry(1, true, false)}, {0, 1}},
        {"a solo disables the others",
         {entry(0, false, true), entry(1, false, false), entry(2, true, true)},
         {0, 1, 1}},
        {"a soloed entry outside the corpus does not count",
         {entry(-1, false, true), entry(0, false, false)},
         {0}},
        {"indices out of list order",
         {entry(2, true, false), entry(-1, false, false), entry(0, false, false)},
         {0, 0, 1}},
    };
    // Entries with index -1 are skipped. The vector is as long as the highest index plus one. A
    // muted file is 1. Once any in-corpus entry is soloed, every unsoloed one is 1, and a muted
    // soloed entry stays 1. Indices never named stay 0.
    for (const auto& c : cases)
        EXPECT_EQ(quorin_plugin::disabledPerCorpusFile(c.entries), c.disabled) << c.name;
}

TEST(FileTones, MeanToneOfEachFilesClusters)
{
    quorin::ClusterMap map;
    // The first field is the file index here: file 0 has tones 0.25 and 0.75, and file 2 has 0.5.
    map.clusters = {{0, 0, 1, 0, 0, 0.25f}, {2, 1, 1, 0, 0, 0.5f}, {0, 2, 1, 0, 0, 0.75f}};
    // File 0 averages to 0.5. File 1 owns no cluster and gets -1. The vector runs to the highest
    // file index.
    EXPECT_EQ(quorin_plugin::fileTones(&map), (std::vector<float>{0.5f, -1.0f, 0.5f}));
    EXPECT_TRUE(quorin_plugin::fileTones(nullptr).empty());
}

// A processor holding two loaded files of 1.5 s at 44.1 kHz (172 analysis frames each).
class AuditionDotTest : public quorin_test::ProcessorTest {
protected:
    void SetUp() override
    {
        // Each file is 1.5 s long, and loading can take a while, so the wait allows up to 60 s.
        paths = quorin_test::writeToneFiles(juce::File(audio.path().string()), 2, 1.5);
        ASSERT_EQ(paths.size(), 2u);
        ASSERT_TRUE(quorin_test::loadIntoEngines(*processor, paths));
        // Only entry 1 is watched, since that is the file the audition tests play.
        ASSERT_TRUE(quorin_test::pumpMessagesUntil(
            [&] { return processor->corpusLoader().getEntry(1).status == quorin::LoadStatus::Done; }, 60000));
        corpus = processor->corpusLoader().currentCorpus();
        // Dots start at 1000 plus the frame's corpus index, so a wrong lookup that returns a frame
        // number cannot pass.
        ASSERT_NE(corpus, nullptr);
        // One dot per frame, numbered from 1000 so a dot is never mistaken for a frame.
        for (std::size_t f = 0; f < corpus->frames.size(); ++f)
            map.frameCluster.push_back(static_cast<std::uint32_t>(1000 + f));
    }

    quorin_test::TempFolder audio;
    std::vector<std::string> paths;
    std::shared_ptr<const quorin::Corpus> corpus;
    quorin::ClusterMap map;
};

TEST_F(AuditionDotTest, FollowsThePlayHeadThroughTheFilesFrames)
{
    // With no audition running there is no dot, which is signalled by -1.
    EXPECT_EQ(quorin_plugin::auditionDot(*processor, &map), -1) << "nothing auditioned";
    processor->audition.auditionToggle(1);
    ASSERT_EQ(processor->audition.auditionFileIndex, 1);
    // fileFrameStart gives file 1's first corpus frame; its last is that plus its analysis frame
    // count minus one.
    const auto first = static_cast<std::int32_t>(corpus->fileFrameStart[1]);
    const std::int32_t last = first + corpus->files[1]->analysis.numFrames - 1;
    // 44100 x 384 / 16000 = 1058.4 source frames per analysis frame.
    const struct {
        double position;
        std::int32_t dot;
    } cases[] = {
        {0.0, 1000 + first},
        {1058.3, 1000 + first},
        {1058.4, 1000 + first + 1},
        {10 * 1058.4 + 1, 1000 + first + 10},
        {1e12, 1000 + last},
        {-5.0, 1000 + first},
        {std::numeric_limits<double>::quiet_NaN(), 1000 + first},
    };
    for (const auto& c : cases) {
        processor->audition.auditionPosition = c.position;
        EXPECT_EQ(quorin_plugin::auditionDot(*processor, &map), c.dot) << c.position;
    }
    EXPECT_EQ(quorin_plugin::auditionDot(*processor, nullptr), -1) << "no map";
    // Cutting frameCluster at file 1's first frame leaves its frames unmapped, so the lookup gives
    // -1 rather than reading past the end.
    map.frameCluster.resize(static_cast<std::size_t>(first));
    EXPECT_EQ(quorin_plugin::auditionDot(*processor, &map), -1) << "frame beyond the map";
}

TEST_F(AuditionDotTest, AFileNoLongerInTheCorpusHasNoDot)
{
    processor->audition.auditionToggle(1);
    // Reloading with only the first file leaves the audition index at 1 while the corpus no longer
    // holds that file.
    ASSERT_TRUE(quorin_test::loadIntoEngines(*processor, {paths[0]}));
    EXPECT_EQ(quorin_plugin::auditionDot(*processor, &map), -1);
}

} // namespace

namespace {

TEST_F(AuditionDotTest, TheMapToShowIsThePublishedOneOnceItCoversTheCorpus)
{
    auto& loader = processor->corpusLoader();
    // The test waits until a map is published and mapping has stopped, so the shown map must be
    // the loader's own and span every corpus frame.
    ASSERT_TRUE(quorin_test::pumpMessagesUntil(
        [&] { return loader.currentMap() != nullptr && !loader.mapping; }, 60000));
    const auto shown = quorin_plugin::mapToShow(loader);
    EXPECT_EQ(shown, loader.currentMap());
    EXPECT_EQ(shown->frameCluster.size(), loader.currentCorpus()->frames.size());
}

TEST(MapToShow, NoneBeforeAnyCorpus)
{
    // A temporary home keeps the new processor from loading anything saved earlier, so it starts
    // with no corpus.
    quorin_test::TempHome home;
    quorin_plugin::QuorinProcessor processor;
    EXPECT_EQ(quorin_plugin::mapToShow(processor.corpusLoader()), nullptr);
}

} // namespace
