/*
 * Tests the corpus model end to end. They check how a CorpusFile turns float samples into 16-bit
 * PCM, how finalize derives per-frame mel and spectrum sums, and what memoryBytes counts. They
 * check how a Corpus joins files into one global frame index that points into each file's own
 * rows, and how buildEnabledSet turns mute and solo flags into enabled frames and file starts.
 * makeFile fills every row with values derived from the file id, so a pointer into the wrong file
 * or frame reads a visibly different value.
 */
#include "analysis/Corpus.h"
#include "analysis/CorpusFile.h"
#include "analysis/EnabledSet.h"
#include "analysis/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using quorin::AnalysisParams;
using quorin::Corpus;
using quorin::CorpusFile;
using quorin::FrameRef;

// A small analysis layout so fixtures stay tiny: 4 mel bands, 5 stored bins.
AnalysisParams smallParams()
{
    AnalysisParams params;
    params.sampleRate = 16000;
    params.fftSize = 16;
    params.windowSize = 16;
    params.hopSize = 8;
    params.numMels = 4;
    params.fMax = 4000.0f; // 4000 * 16 / 16000 + 1 = 5 bins
    return params;
}

// A finalized file whose rows hold distinct values derived from its id.
std::shared_ptr<const CorpusFile> makeFile(int id, int analysisFrames, int sampleRate = 16000,
                                           std::int64_t sourceFrames = 100)
{
    const AnalysisParams params = smallParams();
    const int bins = quorin::numSpecBinsFor(params);
    auto file = std::make_shared<CorpusFile>();
    file->path = "file" + std::to_string(id) + ".wav";
    file->sampleRate = sampleRate;
    file->numChannels = 2;
    file->numFrames = sourceFrames;
    // Two interleaved channels, so the sample count is twice the source frames, and the
    // totalPcmBytes check counts 2 bytes for each of them.
    file->pcm.assign(static_cast<std::size_t>(sourceFrames * 2), static_cast<std::int16_t>(id));
    file->analysis.allocate(analysisFrames, bins, params.numMels);
    for (std::size_t i = 0; i < file->analysis.mel.size(); ++i)
        file->analysis.mel[i] = static_cast<float>(id * 1000 + static_cast<int>(i));
    for (std::size_t i = 0; i < file->analysis.spec.size(); ++i)
        file->analysis.spec[i] = quorin::floatToHalf(static_cast<float>(id + 1) * 0.5f);
    for (std::size_t i = 0; i < file->analysis.quiet.size(); ++i)
        file->analysis.quiet[i] = static_cast<std::uint8_t>((id + static_cast<int>(i)) % 2);
    // finalize must come after the fills, since the sums it stores are read from the rows as they
    // stand then.
    file->finalize(params);
    return file;
}

// The scale is 32767, so -0.5 becomes -16383.5 and lands on -16384. Values at or beyond ±1 stop at
// ±32767 and never reach -32768, and NaN and both infinities become 0.
TEST(CorpusFile, ToInt16RoundsClampsAndSilencesNonFiniteSamples)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {-2.0f,
                                   -1.0f,
                                   -0.5f,
                                   0.0f,
                                   1.0f / 65534.0f,
                                   0.5f,
                                   1.0f,
                                   2.0f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   inf,
                                   -inf,
                                   1.5f / 32767.0f};
    const std::vector<std::int16_t> expected = {-32767, -32767, -16384, 0, 0, 16384,
                                                32767,  32767,  0,      0, 0, 2};
    EXPECT_EQ(CorpusFile::toInt16(in), expected);
    EXPECT_TRUE(CorpusFile::toInt16({}).empty());
}

TEST(CorpusFile, FinalizeSumsEveryFrameFromTheStoredRows)
{
    AnalysisParams params = smallParams();
    CorpusFile file;
    file.analysis.allocate(2, quorin::numSpecBinsFor(params), params.numMels);
    // Two frames of four bands: row 0 sums to 10 and row 1 to 0.75.
    file.analysis.mel = {1, 2, 3, 4, 0.5f, 0.25f, 0, 0};
    // Row 0: zeros (floored to 1e-8 each); row 1: 1, 2, 0.5, 65504 and infinity.
    file.analysis.spec = {0, 0, 0, 0, 0, 0x3c00, 0x4000, 0x3800, 0x7bff, 0x7c00};
    file.finalize(params);
    ASSERT_EQ(file.melSum.size(), 2u);
    ASSERT_EQ(file.specSum.size(), 2u);
    EXPECT_FLOAT_EQ(file.melSum[0], 10.0f);
    EXPECT_FLOAT_EQ(file.melSum[1], 0.75f);
    EXPECT_FLOAT_EQ(file.specSum[0], 5e-8f);
    EXPECT_TRUE(std::isinf(file.specSum[1]));

    file.pcm.assign(6, 0);
    // 6 PCM samples at 2 bytes, 10 half bins at 2, 8 mel floats at 4, 2 quiet bytes, and one float
    // per frame in each of melSum and specSum.
    EXPECT_EQ(file.memoryBytes(), 6 * 2 + 10 * 2 + 8 * 4 + 2 * 1 + 2 * 4 + 2 * 4);

    // With no mel bands the spectrum layout is unchanged, and melSum still gets one entry per
    // frame.
    params.numMels = 0;
    file.analysis.allocate(3, quorin::numSpecBinsFor(params), 0);
    file.finalize(params);
    EXPECT_EQ(file.melSum, std::vector<float>(3, 0.0f)) << "no mel bands gives zeros";
}

TEST(Corpus, JoinsFilesIntoOneFrameIndexWithRowPointers)
{
    const AnalysisParams params = smallParams();
    // File 0 lasts 44100/44100 = 1 s and file 2 lasts 8000/16000 = 0.5 s. File 1 has no analysis
    // frames but still adds 100/16000 s and its PCM to the totals.
    std::vector<std::shared_ptr<const CorpusFile>> files = {makeFile(0, 3, 44100, 44100), makeFile(1, 0),
                                                            makeFile(2, 2, 16000, 8000)};
    const Corpus corpus(files, params);

    // Each FrameRef pairs a file index with a frame within that file; file 1 contributes none.
    const std::vector<FrameRef> expectedFrames = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}};
    EXPECT_EQ(corpus.frames, expectedFrames);
    // A file without frames starts where the next file starts, which is why file 1 and file 2 both
    // start at 3.
    EXPECT_EQ(corpus.fileFrameStart, (std::vector<std::uint32_t>{0, 3, 3}));
    EXPECT_EQ(corpus.numMels, 4);
    EXPECT_EQ(corpus.numSpecBins, 5);
    EXPECT_DOUBLE_EQ(corpus.totalSeconds, 1.5 + 100.0 / 16000);
    EXPECT_EQ(corpus.totalPcmBytes, (44100 * 2 + 100 * 2 + 8000 * 2) * 2);

    // Every global frame reaches its own rows through the per-file pointers.
    for (std::size_t g = 0; g < corpus.frames.size(); ++g) {
        const auto [f, frame] = corpus.frames[g];
        const CorpusFile& file = *corpus.files[f];
        // The comparison is by address, so the corpus reads the file's own mel and spectrum
        // storage rather than a copy.
        EXPECT_EQ(corpus.fileMel[f] + frame * corpus.numMels, &file.analysis.mel[frame * 4]);
        EXPECT_EQ(corpus.fileSpec[f] + frame * corpus.numSpecBins, &file.analysis.spec[frame * 5]);
        EXPECT_EQ(corpus.fileMelSum[f][frame], file.melSum[frame]);
        EXPECT_EQ(corpus.fileSpecSum[f][frame], file.specSum[frame]);
        EXPECT_EQ(corpus.fileQuiet[f][frame], file.analysis.quiet[frame]);
    }
    EXPECT_EQ(corpus.files[1].get(), files[1].get()) << "the corpus holds the same files";

    // Within a file a frame continues to the next; the last frame of a file, or of the corpus, does not.
    const std::vector<bool> continues = {true, true, false, true, false};
    for (std::uint32_t g = 0; g < corpus.frames.size(); ++g)
        EXPECT_EQ(corpus.continues(g), continues[g]) << "frame " << g;
    // Every value makeFile writes is finite and small, so every file counts as bounded.
    EXPECT_EQ(corpus.fileMelBounded, (std::vector<std::uint8_t>{1, 1, 1}));
}

// A damaged cache entry may hold mel values that are not finite or far beyond full scale: a fit must
// read that file's rows through a bounded copy, and only that file's.
TEST(Corpus, MarksTheFilesWhoseMelRowsAFitTakesAsTheyStand)
{
    struct Case {
        const char* name;
        float value;
        bool bounded;
    };
    const Case cases[] = {{"ordinary", 3.5f, true},
                          {"at the bound", Corpus::kLargestMelValue, true},
                          {"negative at the bound", -Corpus::kLargestMelValue, true},
                          {"beyond the bound", 1e31f, false},
                          {"infinite", std::numeric_limits<float>::infinity(), false},
                          {"not a number", std::numeric_limits<float>::quiet_NaN(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is changed after finalize. Only one mel entry (frame 1, band 1) changes, and
        // only this middle file's flag may drop.
        auto odd = std::make_shared<CorpusFile>(*makeFile(1, 3));
        odd->analysis.mel[5] = c.value;
        const Corpus corpus({makeFile(0, 2), odd, makeFile(2, 1)}, smallParams());
        EXPECT_EQ(corpus.fileMelBounded,
                  (std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(c.bounded), 1}));
    }
}

TEST(Corpus, AnEmptyListGivesAnEmptyCorpus)
{
    const Corpus corpus({}, smallParams());
    EXPECT_TRUE(corpus.frames.empty());
    EXPECT_TRUE(corpus.fileFrameStart.empty());
    EXPECT_EQ(corpus.totalSeconds, 0.0);
    EXPECT_EQ(corpus.totalPcmBytes, 0);
    // The flags name file 0, which does not exist here, so every part of the set stays empty.
    const auto enabled = quorin::buildEnabledSet(corpus, {1}, {1});
    EXPECT_TRUE(enabled->frames.empty());
    EXPECT_TRUE(enabled->fileStarts.empty());
    EXPECT_TRUE(enabled->fileEnabled.empty());
}

TEST(EnabledSet, FollowsMuteAndSolo)
{
    // Files 0, 1 and 2 with 2, 3 and 1 frames (global starts 0, 2, 5); file 3 has no frames.
    const Corpus corpus({makeFile(0, 2), makeFile(1, 3), makeFile(2, 1), makeFile(3, 0)}, smallParams());
    struct Case {
        std::string name;
        std::vector<std::uint8_t> muted;
        std::vector<std::uint8_t> solo;
        std::vector<std::uint8_t> fileEnabled;
    };
    // Flag vectors may be shorter or longer than the file list. A missing entry counts as 0, and
    // an entry past the last file is ignored. Any solo limits the set to soloed files, a muted
    // file stays out even when soloed, and a file with no frames is never enabled.
    const std::vector<Case> cases = {
        {"no flags", {}, {}, {1, 1, 1, 0}},
        {"one muted", {0, 1}, {}, {1, 0, 1, 0}},
        {"one soloed", {}, {0, 0, 1}, {0, 0, 1, 0}},
        {"two soloed", {}, {1, 0, 1}, {1, 0, 1, 0}},
        {"solo beyond the corpus is ignored", {}, {0, 0, 0, 0, 1}, {1, 1, 1, 0}},
        {"muted and soloed is out and still silences the others", {1}, {1}, {0, 0, 0, 0}},
        {"muted solo next to another solo", {1}, {1, 1}, {0, 1, 0, 0}},
        {"every file muted", {1, 1, 1, 1}, {}, {0, 0, 0, 0}},
        {"a soloed file without frames", {}, {0, 0, 0, 1}, {0, 0, 0, 0}},
        {"muted beyond the corpus is ignored", {0, 0, 0, 0, 1}, {}, {1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set = quorin::buildEnabledSet(corpus, c.muted, c.solo);
        EXPECT_EQ(set->fileEnabled, c.fileEnabled);
        std::vector<std::uint32_t> frames;
        std::vector<std::uint32_t> starts;
        // Builds the expectation independently: each enabled file adds its own start and every one
        // of its global frame indices, in file order.
        for (std::size_t f = 0; f < corpus.files.size(); ++f) {
            if (!c.fileEnabled[f])
                continue;
            starts.push_back(corpus.fileFrameStart[f]);
            for (int k = 0; k < corpus.files[f]->analysis.numFrames; ++k)
                frames.push_back(corpus.fileFrameStart[f] + static_cast<std::uint32_t>(k));
        }
        EXPECT_EQ(set->frames, frames);
        EXPECT_EQ(set->fileStarts, starts);
    }
}

} // namespace
