/*
 * Tests the grain renderer. prepare sets grain length, hop and Hann window from the host rate, and
 * callers then point corpus at a Corpus. renderGrain takes a frame's 16-bit audio, copied when the
 * rates match and interpolated otherwise. It applies gain / 32767 and the window, maps file
 * channels to outputs, and gives silence for frames it cannot use. A final check overlap-adds
 * consecutive grains in an OutputRing to confirm they rebuild the source level.
 */
#include "synthesis/GrainSynth.h"

#include "analysis/Stft.h"
#include "synthesis/OutputRing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Shared by the file's analysis allocation, the Corpus and every prepare call, so frame sizes
// agree across all three.
const quorin::AnalysisParams kParams{};

// A corpus file with the given 16-bit audio and empty analysis frames: the renderer reads only the audio.
std::shared_ptr<const quorin::CorpusFile> pcmFile(std::vector<std::int16_t> pcm, int rate, int channels,
                                                  int analysisFrames)
{
    auto file = std::make_shared<quorin::CorpusFile>();
    file->sampleRate = rate;
    file->numChannels = channels;
    // The frame count is read before the move below, after which pcm is left in a valid but
    // unspecified state.
    file->numFrames = static_cast<std::int64_t>(pcm.size()) / channels;
    file->pcm = std::move(pcm);
    // analysisFrames sets how many frame indices the renderer will accept; the stale-frame test
    // relies on index 4 being one past a 4-frame file.
    file->analysis.allocate(analysisFrames, quorin::numSpecBinsFor(kParams), kParams.numMels);
    return file;
}

std::shared_ptr<const quorin::Corpus> corpusOf(std::shared_ptr<const quorin::CorpusFile> file)
{
    return std::make_shared<const quorin::Corpus>(
        std::vector<std::shared_ptr<const quorin::CorpusFile>>{file}, kParams);
}

// Interleaved frames whose channel c holds the constant values[c].
std::vector<std::int16_t> constantFrames(std::int64_t frames, const std::vector<std::int16_t>& values)
{
    std::vector<std::int16_t> pcm;
    for (std::int64_t i = 0; i < frames; ++i)
        pcm.insert(pcm.end(), values.begin(), values.end());
    return pcm;
}

struct Rendered {
    std::vector<std::vector<float>> channels;
};

Rendered render(quorin::GrainSynth& synth, std::uint32_t frame, float gain)
{
    Rendered r;
    // Prefilled with -7 so a sample the renderer never writes shows up as a mismatch instead of
    // passing as zero.
    r.channels.assign(static_cast<std::size_t>(synth.numChannels),
                      std::vector<float>(static_cast<std::size_t>(synth.grainLen), -7.0f));
    std::vector<float*> out;
    for (auto& channel : r.channels)
        out.push_back(channel.data());
    synth.renderGrain(frame, gain, out.data());
    return r;
}

TEST(GrainSynth, PrepareDerivesGrainAndHopLengthsFromTheHostRate)
{
    struct Case {
        double hostRate;
        int grainLen;
        double hopHost;
    };
    // Worked example: 384 analysis samples at 16 kHz scaled to 44100 Hz give 1058.4 host samples
    // per hop. The grain is twice that, 2116.8, rounded to 2117.
    for (const Case& c : {Case{44100, 2117, 1058.4}, Case{48000, 2304, 1152}, Case{16000, 768, 384}}) {
        SCOPED_TRACE(c.hostRate);
        quorin::GrainSynth synth;
        synth.prepare(c.hostRate, 2, -1, kParams);
        EXPECT_EQ(synth.grainLen, c.grainLen);
        EXPECT_NEAR(synth.hopHost, c.hopHost, 1e-9);
        EXPECT_EQ(synth.window, quorin::Stft::hann(c.grainLen));
        // prepare leaves the corpus unset, so every caller must assign it before rendering.
        EXPECT_EQ(synth.corpus, nullptr);
    }
}

TEST(GrainSynth, AFileAtTheHostRateIsCopiedFromTheRoundedFrameStart)
{
    std::vector<std::int16_t> pcm(20000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>((i * 7919) % 60000 - 30000);
    auto corpus = corpusOf(pcmFile(pcm, 44100, 1, 40));
    quorin::GrainSynth synth;
    synth.prepare(44100, 1, -1, kParams);
    synth.corpus = corpus.get();

    for (std::uint32_t k : {0u, 3u, 17u}) {
        SCOPED_TRACE(k);
        const Rendered r = render(synth, k, 0.5f);
        // At equal rates the start is the rounded hop position: k = 3 gives 3175.2 → 3175, and k =
        // 17 gives 17992.8 → 17993.
        const std::int64_t start = std::llround(k * 1058.4);
        const float scale = 0.5f * static_cast<float>(1.0 / 32767.0);
        for (int j = 0; j < synth.grainLen; ++j) {
            const std::int64_t at = start + j;
            // For k = 17 the grain reaches 17993 + 2117 = 20110, past the 20000 samples, so those
            // reads count as silence.
            const float x = at < static_cast<std::int64_t>(pcm.size()) ? static_cast<float>(pcm[at]) : 0.0f;
            // Exact equality holds because a matching rate must copy samples with no
            // interpolation.
            ASSERT_EQ(r.channels[0][j], x * scale * synth.window[j]) << j;
        }
    }
}

TEST(GrainSynth, FullScaleAtUnitGainGivesTheWindow)
{
    // A full-scale sample times 1/32767 at gain 1 is 1.0, so the output is the window itself.
    auto corpus = corpusOf(pcmFile(constantFrames(4000, {32767}), 48000, 1, 2));
    quorin::GrainSynth synth;
    synth.prepare(48000, 1, -1, kParams);
    synth.corpus = corpus.get();
    const Rendered r = render(synth, 0, 1.0f);
    for (int j = 0; j < synth.grainLen; ++j)
        ASSERT_FLOAT_EQ(r.channels[0][j], synth.window[j]);
}

TEST(GrainSynth, OtherRatesAreInterpolatedAlongTheAnalysisFrame)
{
    // A ramp is reproduced exactly by the cubic interpolation, so every output shows its source position.
    std::vector<std::int16_t> ramp(6000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::int16_t>(i);
    auto corpus = corpusOf(pcmFile(ramp, 48000, 1, 10));
    quorin::GrainSynth synth;
    synth.prepare(44100, 1, -1, kParams);
    synth.corpus = corpus.get();
    const float scale = 2.0f * static_cast<float>(1.0 / 32767.0);
    const std::uint32_t k = 2;
    const Rendered r = render(synth, k, 2.0f);
    // Frame 2 starts at 2 × 384 samples at 16 kHz, which is 2304 samples into the 48 kHz file.
    // Each host sample then advances 48000 / 44100 ≈ 1.088 source samples.
    const double start = k * 384.0 * 48000.0 / 16000.0;
    for (int j = 0; j < synth.grainLen; ++j) {
        const double position = j * 48000.0 / 44100.0 + start;
        ASSERT_NEAR(r.channels[0][j], position * scale * synth.window[j], 2e-4) << j;
    }
}

TEST(GrainSynth, AConstantFileKeepsItsLevelExceptAtTheFileEdges)
{
    const std::int64_t frames = 2000; // shorter than the grain: its tail runs past the end
    auto corpus = corpusOf(pcmFile(constantFrames(frames, {1000}), 48000, 1, 3));
    quorin::GrainSynth synth;
    synth.prepare(44100, 1, -1, kParams);
    synth.corpus = corpus.get();
    const float g = static_cast<float>(1.0 / 32767.0);
    const Rendered r = render(synth, 0, 1.0f);
    const double step = 48000.0 / 44100.0;
    int edgeSamples = 0;
    for (int j = 0; j < synth.grainLen; ++j) {
        const double position = j * step;
        const float expected = 1000.0f * g * synth.window[j];
        // Within two samples of either end, the interpolation's neighbours fall outside the file,
        // so only interior positions must keep the level.
        if (position >= 2.0 && position < static_cast<double>(frames) - 2.0)
            ASSERT_NEAR(r.channels[0][j], expected, 1e-5) << j;
        else if (std::abs(r.channels[0][j] - expected) > 1e-5f)
            ++edgeSamples;
    }
    EXPECT_GT(edgeSamples, 0); // the grain runs past the file's end and fades to silence there
}

TEST(GrainSynth, ChannelRulesPickTheFileChannels)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> fileValues;
        int outputs;
        int sourceChannel;
        std::vector<float> expected; // raw 16-bit level per output channel
    };
    const std::vector<std::int16_t> six = {100, 200, 300, 400, 500, 600};
    // Expected means: (1000 + 3000) / 2 = 2000, and (100 + … + 600) / 6 = 350. Source channel 4 is
    // zero-based, so it reads 500. Channel 6 does not exist in six channels, so the mean is used
    // instead.
    const Case cases[] = {
        {"stereo to mono takes the mean", {1000, 3000}, 1, -1, {2000}},
        {"stereo to stereo keeps the sides", {1000, 3000}, 2, -1, {1000, 3000}},
        {"six channels to stereo take the first two", six, 2, 3, {100, 200}},
        {"mono feeds every output", {700}, 3, 2, {700, 700, 700}},
        {"a valid source channel is used alone", six, 1, 4, {500}},
        {"an out-of-range source channel falls back to the mean", six, 1, 6, {350}},
        {"three outputs use the source channel", {1000, 3000}, 3, 1, {3000, 3000, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = static_cast<int>(c.fileValues.size());
        auto corpus = corpusOf(pcmFile(constantFrames(5000, c.fileValues), 16000, channels, 3));
        quorin::GrainSynth synth;
        synth.prepare(16000, c.outputs, c.sourceChannel, kParams);
        synth.corpus = corpus.get();
        // A gain of 32767 cancels the 1/32767 scale, so outputs read in raw 16-bit units.
        const Rendered r = render(synth, 1, 32767.0f);
        for (int out = 0; out < c.outputs; ++out) {
            // The middle sample is where the Hann window peaks, which keeps the comparison away
            // from near-zero window values.
            const int j = synth.grainLen / 2; // window peak
            EXPECT_NEAR(r.channels[static_cast<std::size_t>(out)][j],
                        c.expected[static_cast<std::size_t>(out)] * synth.window[j], 1e-2)
                << "output " << out;
        }
    }
}

TEST(GrainSynth, StaleFramesAndAMissingCorpusGiveSilence)
{
    auto corpus = corpusOf(pcmFile(constantFrames(4000, {5000}), 16000, 1, 4));
    quorin::GrainSynth synth;
    synth.prepare(16000, 2, -1, kParams);
    // Three ways to get silence: frame 0 with no corpus, frame 4 just past the file's four
    // analysis frames, and the largest index.
    for (const std::uint32_t frame : {0u, 4u, 0xffffffffu}) {
        synth.corpus = frame == 0 ? nullptr : corpus.get();
        const Rendered r = render(synth, frame, 1.0f);
        for (const auto& channel : r.channels)
            for (float v : channel)
                ASSERT_EQ(v, 0.0f) << frame;
    }
}

TEST(GrainSynth, SampleAtReadsRawValuesAndZeroOutsideTheFile)
{
    // Three channels and two frames: {10, 20, 30} then {41, 50, 60}. Channel -1 averages frame 1
    // to 151 / 3, and position 2 or channel 3 lies outside the file.
    auto file = pcmFile({10, 20, 30, 41, 50, 60}, 16000, 3, 1);
    quorin::GrainSynth synth;
    struct Case {
        std::int64_t pos;
        int channel;
        float expected;
    };
    for (const Case& c : {Case{0, 0, 10}, Case{1, 2, 60}, Case{1, -1, 151.0f / 3.0f}, Case{-1, 0, 0},
                          Case{2, 0, 0}, Case{0, 3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.pos << "/" << c.channel);
        EXPECT_FLOAT_EQ(synth.sampleAt(*file, c.pos, c.channel), c.expected);
    }
}

TEST(GrainSynth, GrainsOfConsecutiveFramesOverlapAddToTheSource)
{
    struct Case {
        int rate;
        double tolerance; // relative; a hop of 1058.4 samples cannot tile a 2117-sample window exactly
    };
    for (const Case& c : {Case{16000, 1e-5}, Case{44100, 1e-3}, Case{48000, 1e-5}}) {
        SCOPED_TRACE(c.rate);
        const std::int16_t level = 12000;
        const int frames = 40;
        auto corpus =
            corpusOf(pcmFile(constantFrames(static_cast<std::int64_t>(c.rate), {level}), c.rate, 1, frames));
        quorin::GrainSynth synth;
        synth.prepare(c.rate, 1, -1, kParams);
        synth.corpus = corpus.get();
        quorin::OutputRing ring;
        // 65536 samples holds the last grain, which ends near 39 × 1152 + 2304 = 47232 at 48 kHz.
        ring.prepare(1, 1 << 16);
        std::vector<float> grain(static_cast<std::size_t>(synth.grainLen));
        float* out[] = {grain.data()};
        for (int k = 0; k < frames; ++k) {
            synth.renderGrain(static_cast<std::uint32_t>(k), 1.0f, out);
            const float* src[] = {grain.data()};
            // Each grain lands at its own rounded hop, not at an accumulated sum of rounded hops,
            // matching how renderGrain places frame starts.
            ring.add(std::llround(k * synth.hopHost), synth.grainLen, src);
        }
        const float expected = level * static_cast<float>(1.0 / 32767.0);
        // Between the first grain's rise and the last grain's fall every sample is covered twice.
        for (auto n = static_cast<std::int64_t>(synth.grainLen);
             n < std::llround((frames - 1) * synth.hopHost); ++n)
            ASSERT_NEAR(ring.channels[0][static_cast<std::size_t>(n)], expected, expected * c.tolerance) << n;
    }
}

} // namespace
