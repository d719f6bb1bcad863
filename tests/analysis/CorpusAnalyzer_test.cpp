/*
 * Tests the corpus analyser against hand-worked expectations and an independent double-precision
 * reference. It covers frame counts, mono mixing, resampling lengths, tone placement in mel bands,
 * the quiet flag, and non-finite and oversized input. It also checks that stored frames from
 * analyze or analyzeFrames match computeFrame on the same window bit for bit. With default
 * parameters the numbers below assume a 768-sample window, a 384-sample hop, 513 spectrum bins and
 * 64 mel bands at 16 kHz, as the first test pins down. Helpers build tones, run one live frame,
 * cut one row out of a flat frame-major array and encode floats to halves.
 */
#include "analysis/CorpusAnalyzer.h"
#include "analysis/HalfFloat.h"
#include "analysis/MelFilterbank.h"
#include "analysis/ThreadPool.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorin::AnalysisParams;
using quorin::AnalysisResult;
using quorin::CorpusAnalyzer;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Sample i is amplitude * sin(2π hz i / rate); at 16 kHz a 250 Hz tone has 64 samples per period.
std::vector<float> tone(std::int64_t n, double hz, double amplitude, int sampleRate = 16000)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate));
    return x;
}

// One frame from computeFrame: a float magnitude per spectrum bin and a value per mel band.
struct LiveFrame {
    std::vector<float> spec;
    std::vector<float> mel;
};

LiveFrame computeLive(CorpusAnalyzer& analyzer, const float* window)
{
    LiveFrame frame{std::vector<float>(static_cast<std::size_t>(analyzer.numSpecBins)),
                    std::vector<float>(static_cast<std::size_t>(analyzer.params.numMels))};
    analyzer.computeFrame(window, frame.spec.data(), frame.mel.data());
    return frame;
}

// Copies row index out of a frame-major array whose rows are width elements long; for example,
// frame 2 of the 64-band mel array is elements 128 to 191.
template <typename T> std::vector<T> row(const std::vector<T>& rows, int index, int width)
{
    const auto begin = rows.begin() + static_cast<std::ptrdiff_t>(index) * width;
    return std::vector<T>(begin, begin + width);
}

// Encodes each float with floatToHalf, so that a live spectrum can be compared exactly with the
// stored half-precision one.
std::vector<std::uint16_t> encoded(const std::vector<float>& values)
{
    std::vector<std::uint16_t> out;
    for (float v : values)
        out.push_back(quorin::floatToHalf(v));
    return out;
}

TEST(CorpusAnalyzer, FrameCountsFollowWindowAndHop)
{
    const AnalysisParams params;
    struct Case {
        std::int64_t samples;
        std::int32_t frames;
    };
    // Once a window fits, the frame count is 1 + (samples - 768) / 384 rounded down, and any
    // positive count below a window gives 1. So 1152 gives 2 and 16000 gives 1 + 15232 / 384 = 40.
    // This count is the smallest that reaches the int32 maximum.
    const std::int64_t lastInt32Frames =
        768 + 384 * static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max() - 1);
    for (const Case& c :
         {Case{0, 0}, Case{-5, 0}, Case{1, 1}, Case{767, 1}, Case{768, 1}, Case{1151, 1}, Case{1152, 2},
          Case{16000, 40}, Case{lastInt32Frames, std::numeric_limits<std::int32_t>::max()}})
        EXPECT_EQ(CorpusAnalyzer::numFramesFor(c.samples, params), c.frames) << c.samples << " samples";

    const CorpusAnalyzer analyzer(params);
    // 513 bins = 1024 / 2 + 1, so the FFT size is 1024 while the frame buffer holds one 768-sample
    // window.
    EXPECT_EQ(analyzer.numSpecBins, 513);
    EXPECT_EQ(analyzer.spectrum.size(), 513u);
    EXPECT_EQ(analyzer.frameBuffer.size(), 768u);
}

TEST(CorpusAnalyzer, ImpossibleLayoutsAreRefusedByTheKernels)
{
    AnalysisParams params;
    params.fftSize = 512; // shorter than the window
    // Both impossible layouts throw from the constructor, before any frame is computed.
    EXPECT_THROW(CorpusAnalyzer{params}, std::invalid_argument);
    params = AnalysisParams{};
    params.hopSize = 0;
    EXPECT_THROW(CorpusAnalyzer{params}, std::invalid_argument);
}

TEST(CorpusAnalyzer, MonoMixMultipliesByTheReciprocalAndDropsNonFiniteSamples)
{
    struct Case {
        std::string name;
        int channels;
        std::vector<float> samples;
        std::vector<float> expected;
    };
    // Expected values use the same float reciprocal as the mix, so the exact comparison is against
    // 6 * (1/3), not 6 / 3.
    const float third = 1.0f / 3.0f;
    // Stereo gives (0.5 + 0.25) * 0.5 = 0.375. A non-finite value counts as 0 within its frame, so
    // (NaN, 0.5) gives 0.25. numFrames comes from the expected length, and a frame whose samples
    // are not all present mixes to 0, as the stereo record's lone 1.0 shows.
    const std::vector<Case> cases = {
        {"one channel is copied", 1, {0.25f, -1.5f, 0.0f}, {0.25f, -1.5f, 0.0f}},
        {"three channels", 3, {1, 2, 3, -3, 0, 0}, {6.0f * third, -3.0f * third}},
        {"stereo", 2, {0.5f, 0.25f, 1, -1}, {0.375f, 0.0f}},
        {"non-finite channel values count as 0",
         2,
         {nan, 0.5f, 0.25f, inf, -inf, nan},
         {0.25f, 0.125f, 0.0f}},
        {"non-finite mono samples become 0", 1, {nan, 0.5f, -inf}, {0.0f, 0.5f, 0.0f}},
        {"a stereo record holding fewer samples than it claims", 2, {0.5f, 0.5f, 1.0f}, {0.5f, 0.0f, 0.0f}},
        {"a mono record holding fewer samples than it claims", 1, {0.5f}, {0.5f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorin::DecodedAudio audio;
        audio.sampleRate = 16000;
        audio.numChannels = c.channels;
        audio.numFrames = static_cast<std::int64_t>(c.expected.size());
        audio.samples = c.samples;
        EXPECT_EQ(CorpusAnalyzer::toMono(audio), c.expected);
    }
}

TEST(CorpusAnalyzer, SignalsReachTheAnalysisRateWithTheExpectedLength)
{
    const AnalysisParams params;
    const auto x = tone(1000, 440.0, 0.5, 48000);
    struct Case {
        int sourceRate;
        std::size_t expectedLength;
    };
    // Each length matches n * 16000 / rate rounded to the nearest whole. For 1000 samples, 44100
    // Hz gives 362.8 → 363, 48000 Hz gives 333.3 → 333, and 8000 Hz gives 2000.
    for (const Case& c : {Case{16000, 1000}, Case{48000, 333}, Case{44100, 363}, Case{8000, 2000}}) {
        const auto y = CorpusAnalyzer::toAnalysisRate(x.data(), 1000, c.sourceRate, params);
        EXPECT_EQ(y.size(), c.expectedLength) << c.sourceRate;
        if (c.sourceRate == params.sampleRate) {
            EXPECT_EQ(y, x) << "same rate is a plain copy";
        }
    }
    EXPECT_TRUE(CorpusAnalyzer::toAnalysisRate(x.data(), 0, 44100, params).empty());
}

// Magnitude spectrum of a Hann-windowed, zero-padded frame by the plain DFT sum in double, and
// mel bands as dense triangles over the same edges: an independent reference for the analyser.
std::vector<double> referenceMel(const std::vector<float>& frame, const AnalysisParams& p)
{
    // Only windowSize samples are summed; the rest of the fftSize frame is zero padding and adds
    // nothing.
    const int bins = p.fftSize / 2 + 1;
    std::vector<double> magnitude(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int j = 0; j < p.windowSize; ++j) {
            // A periodic Hann window over the window length: for 768 samples, w(0) = 0 and w(384)
            // = 1.
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / p.windowSize);
            const double angle = -2.0 * std::numbers::pi * j * k / p.fftSize;
            re += w * frame[static_cast<std::size_t>(j)] * std::cos(angle);
            im += w * frame[static_cast<std::size_t>(j)] * std::sin(angle);
        }
        // The 1e-8 floors here and on each band match the value that silence gives in the
        // analyser's mel output.
        magnitude[static_cast<std::size_t>(k)] = std::max(std::hypot(re, im), 1e-8);
    }
    using quorin::MelFilterbank;
    const double lowMel = MelFilterbank::hzToMel(p.fMin);
    const double highMel = MelFilterbank::hzToMel(p.fMax);
    // Edges sit evenly in mel from fMin to fMax, numMels + 2 of them; band b rises from edge b,
    // peaks at b + 1 and falls to b + 2.
    auto edge = [&](int i) {
        return MelFilterbank::melToHz(lowMel + i * (highMel - lowMel) / (p.numMels + 1));
    };
    std::vector<double> mel(static_cast<std::size_t>(p.numMels));
    for (int b = 0; b < p.numMels; ++b) {
        const double lo = edge(b), centre = edge(b + 1), hi = edge(b + 2);
        double sum = 0.0;
        for (int k = 0; k < bins; ++k) {
            const double f = static_cast<double>(k) * p.sampleRate / p.fftSize;
            const double rise = (f - lo) / (centre - lo);
            const double fall = (hi - f) / (hi - centre);
            // Each triangle has height 1 and base hi - lo, so scaling by 2 / (hi - lo) gives it
            // unit area in Hz, and a wide high band does not outweigh a narrow low one.
            sum += magnitude[static_cast<std::size_t>(k)] * std::max(0.0, std::min(rise, fall)) * 2.0 /
                   (hi - lo);
        }
        mel[static_cast<std::size_t>(b)] = std::max(sum, 1e-8);
    }
    return mel;
}

TEST(CorpusAnalyzer, APureToneLandsInItsMelBandAtTheRightLevel)
{
    const AnalysisParams params;
    CorpusAnalyzer analyzer(params);
    struct Case {
        std::string name;
        double hz;
        double amplitude;
    };
    // On-bin frequencies (multiples of 15.625 Hz) so the peak bin holds amplitude * sum(window) / 2.
    for (const Case& c : {Case{"low band", 250.0, 0.5}, Case{"around the break", 1000.0, 0.1},
                          Case{"high band", 5000.0, 0.8}, Case{"quiet tone", 3000.0, 0.001}}) {
        SCOPED_TRACE(c.name);
        const auto frame = tone(params.windowSize, c.hz, c.amplitude);
        const LiveFrame live = computeLive(analyzer, frame.data());

        // The frequency falls on a bin: 250 Hz * 1024 / 16000 is bin 16 exactly. The Hann samples
        // sum to 384, half the window, so the peak is amplitude * 384 / 2; 0.5 gives 96. The
        // tolerance is 0.1% of amplitude * 768.
        const auto toneBin = static_cast<std::size_t>(std::lround(c.hz * params.fftSize / params.sampleRate));
        EXPECT_NEAR(live.spec[toneBin], c.amplitude * params.windowSize / 4.0,
                    c.amplitude * params.windowSize * 1e-3);

        const auto reference = referenceMel(frame, params);
        const auto strongest = std::max_element(live.mel.begin(), live.mel.end()) - live.mel.begin();
        EXPECT_EQ(strongest, std::max_element(reference.begin(), reference.end()) - reference.begin());
        const double peak = reference[static_cast<std::size_t>(strongest)];
        for (std::size_t b = 0; b < reference.size(); ++b) {
            // Only bands above a thousandth of the peak are compared, so the relative tolerance is
            // not applied to leakage near the floor.
            if (reference[b] > peak * 1e-3) {
                EXPECT_NEAR(live.mel[b], reference[b], reference[b] * 2e-3) << "band " << b;
            }
        }
        // The band whose triangle peaks nearest the tone carries it.
        using quorin::MelFilterbank;
        const double toneMel = MelFilterbank::hzToMel(c.hz);
        // With the lowest edge at mel 0, edge i lies at i * step and band b peaks at edge b + 1,
        // so the strongest band should be toneMel / step - 1, within one band.
        const double step = MelFilterbank::hzToMel(params.fMax) / (params.numMels + 1);
        EXPECT_NEAR(static_cast<double>(strongest), toneMel / step - 1.0, 1.0);
    }
}

TEST(CorpusAnalyzer, QuietFlagComparesTheMeanSquareWithTheThreshold)
{
    const AnalysisParams params;
    CorpusAnalyzer analyzer(params);
    const double threshold = 1e-5;
    struct Case {
        std::string name;
        std::vector<float> signal;
        std::uint8_t quiet;
    };
    // A constant signal whose mean square is exactly the given value.
    auto constant = [](std::size_t n, double meanSquare) {
        return std::vector<float>(n, static_cast<float>(std::sqrt(meanSquare)));
    };
    // A short file: its 100 samples are summed and divided by the whole window.
    const double shortScale = 768.0 / 100.0;
    // 100 samples of square v² over the 768-sample window give 100 v² / 768, so v² = threshold *
    // 7.68 * 0.99 lands 1% below the threshold. NaN samples are analysed as 0, which makes that
    // window digital silence.
    const std::vector<Case> cases = {
        {"digital silence", std::vector<float>(768, 0.0f), 1},
        {"just below", constant(768, threshold * 0.99), 1},
        {"just above", constant(768, threshold * 1.01), 0},
        {"loud", constant(768, 0.25), 0},
        {"short file just below", constant(100, threshold * shortScale * 0.99), 1},
        {"short file just above", constant(100, threshold * shortScale * 1.01), 0},
        {"only NaN samples count as silence", std::vector<float>(768, nan), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AnalysisResult result =
            analyzer.analyze(c.signal.data(), static_cast<std::int64_t>(c.signal.size()));
        ASSERT_EQ(result.numFrames, 1);
        EXPECT_EQ(result.quiet[0], c.quiet);
        // isQuiet is asked only where the analysed window is exactly the signal: a full 768 finite
        // samples.
        if (c.signal.size() == 768 && std::isfinite(c.signal[0])) {
            EXPECT_EQ(CorpusAnalyzer::isQuiet(c.signal.data(), 768), c.quiet == 1);
        }
    }
}

TEST(CorpusAnalyzer, SilenceStoresZeroSpectraAndFlooredMel)
{
    CorpusAnalyzer analyzer(AnalysisParams{});
    // 2304 samples give 1 + (2304 - 768) / 384 = 5 frames.
    const std::vector<float> silence(768 * 3, 0.0f);
    const AnalysisResult result = analyzer.analyze(silence.data(), static_cast<std::int64_t>(silence.size()));
    ASSERT_EQ(result.numFrames, 5);
    // Every spectrum value encodes to half 0 and every band sits at the 1e-8 floor.
    EXPECT_EQ(result.spec, std::vector<std::uint16_t>(5 * 513, 0));
    EXPECT_EQ(result.mel, std::vector<float>(5 * 64, 1e-8f));
    EXPECT_EQ(result.quiet, std::vector<std::uint8_t>(5, 1));
}

TEST(CorpusAnalyzer, StoredFramesMatchTheLiveFrameOfTheSameSamples)
{
    const AnalysisParams params;
    CorpusAnalyzer stored(params);
    CorpusAnalyzer live(params);
    // A long signal read in place, and a file shorter than a window (zero-padded).
    for (const std::int64_t length : {std::int64_t{5000}, std::int64_t{100}}) {
        SCOPED_TRACE(std::to_string(length) + " samples");
        // Two tones, so that several bins and bands carry energy.
        auto signal = tone(length, 700.0, 0.3);
        const auto overtone = tone(length, 2345.0, 0.05);
        for (std::size_t i = 0; i < signal.size(); ++i)
            signal[i] += overtone[i];
        const AnalysisResult result = stored.analyze(signal.data(), length);
        // 5000 samples give 1 + 4232 / 384 = 12 frames, the last starting at 4224. 100 samples
        // give one zero-padded frame.
        ASSERT_EQ(result.numFrames, CorpusAnalyzer::numFramesFor(length, params));

        for (int i = 0; i < result.numFrames; ++i) {
            // Builds the window computeFrame would see: zeros, overwritten by the frame's samples
            // up to the end of the signal.
            std::vector<float> window(768, 0.0f);
            const std::size_t start = static_cast<std::size_t>(i) * 384;
            std::copy(signal.begin() + static_cast<std::ptrdiff_t>(start),
                      signal.begin() + static_cast<std::ptrdiff_t>(std::min(start + 768, signal.size())),
                      window.begin());
            const LiveFrame frame = computeLive(live, window.data());
            // Exact equality is required: stored rows must be bit for bit the live result, the
            // spectrum after half encoding.
            EXPECT_EQ(row(result.mel, i, 64), frame.mel) << "frame " << i;
            EXPECT_EQ(row(result.spec, i, 513), encoded(frame.spec)) << "frame " << i;
        }
    }
}

TEST(CorpusAnalyzer, NonFiniteSamplesAreAnalysedAsZero)
{
    const AnalysisParams params;
    CorpusAnalyzer analyzer(params);
    const auto clean = tone(2000, 440.0, 0.5);
    auto broken = clean;
    auto zeroed = clean;
    // Even indices get NaN and odd ones -inf. Indices 400, 401 and 1000 fall inside the frame
    // starting at 384, which is read live below.
    for (std::size_t i : {3u, 400u, 401u, 1000u, 1999u}) {
        broken[i] = (i % 2 == 0) ? nan : -inf;
        zeroed[i] = 0.0f;
    }
    const AnalysisResult fromBroken = analyzer.analyze(broken.data(), 2000);
    const AnalysisResult fromZeroed = analyzer.analyze(zeroed.data(), 2000);
    EXPECT_EQ(fromBroken.spec, fromZeroed.spec);
    EXPECT_EQ(fromBroken.mel, fromZeroed.mel);
    EXPECT_EQ(fromBroken.quiet, fromZeroed.quiet);

    const LiveFrame liveBroken = computeLive(analyzer, broken.data() + 384);
    const LiveFrame liveZeroed = computeLive(analyzer, zeroed.data() + 384);
    EXPECT_EQ(liveBroken.spec, liveZeroed.spec);
    EXPECT_EQ(liveBroken.mel, liveZeroed.mel);
    // Zeros in the broken copy would outnumber the clean ones if the analysis wrote its zeros back
    // into the input.
    EXPECT_EQ(std::count(broken.begin(), broken.end(), 0.0f), std::count(clean.begin(), clean.end(), 0.0f))
        << "the caller's samples stay as they were";
}

TEST(CorpusAnalyzer, SamplesFarBeyondFullScaleGiveTheLargestFiniteValues)
{
    constexpr std::uint16_t largestHalf = 0x7bff; // 65504
    constexpr float largestFloat = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        double amplitude;
        bool transformOverflows; // beyond the largest float before it is clamped
    };
    // A sine's loudest bin is about amplitude * 192. 32767 gives about 6.3 million, within float
    // range but far beyond half. 1e37 gives about 1.9e39, beyond the largest float.
    const Case cases[] = {
        {"peaks of a few hundred", 500.0, false}, // its loudest bins reach 96000
        {"integer data read as float", 32767.0, false},
        {"near the largest float", 1e37, true},
    };
    const AnalysisParams params;
    CorpusAnalyzer analyzer(params);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signal = tone(2000, 440.0, c.amplitude);
        const AnalysisResult result = analyzer.analyze(signal.data(), 2000);
        // Finite and not negative: neither the sign bit nor an all-ones exponent.
        EXPECT_TRUE(std::all_of(result.spec.begin(), result.spec.end(),
                                [](std::uint16_t h) { return (h & 0x8000) == 0 && (h & 0x7c00) != 0x7c00; }));
        // The loudest stored value is clamped to the largest finite half rather than rounding to
        // infinity.
        EXPECT_EQ(*std::max_element(result.spec.begin(), result.spec.end()), largestHalf);
        EXPECT_TRUE(
            std::all_of(result.mel.begin(), result.mel.end(), [](float v) { return std::isfinite(v); }));

        const LiveFrame live = computeLive(analyzer, signal.data() + 384);
        EXPECT_TRUE(
            std::all_of(live.spec.begin(), live.spec.end(), [](float v) { return std::isfinite(v); }));
        // The live spectrum reaches the largest float only when the transform itself went beyond
        // it and was clamped.
        EXPECT_EQ(*std::max_element(live.spec.begin(), live.spec.end()) == largestFloat,
                  c.transformOverflows);
        EXPECT_TRUE(std::all_of(live.mel.begin(), live.mel.end(), [](float v) { return std::isfinite(v); }));
        // Frame 1 starts at sample 384, the window read live above, so its stored mel row must
        // equal the live one.
        EXPECT_EQ(row(result.mel, 1, 64), live.mel);
    }
}

TEST(CorpusAnalyzer, ComputeFrameAllocatesNothing)
{
    CorpusAnalyzer analyzer(AnalysisParams{});
    const auto frame = tone(768, 1234.0, 0.5);
    auto broken = frame;
    broken[17] = nan;
    // Outputs are sized before the scope opens, so only what computeFrame does is counted, for a
    // clean window and for one holding a NaN.
    std::vector<float> spec(513);
    std::vector<float> mel(64);
    quorin_test::AllocationScope scope;
    analyzer.computeFrame(frame.data(), spec.data(), mel.data());
    analyzer.computeFrame(broken.data(), spec.data(), mel.data());
    EXPECT_EQ(scope.count(), 0u);
}

TEST(CorpusAnalyzer, ChunksOnAPoolGiveTheWholeAnalysisAndTouchOnlyTheirRows)
{
    const AnalysisParams params;
    // 15860 samples give 1 + 15092 / 384 = 40 frames. Seven frames per chunk make 6 chunks, the
    // last holding frames 35 to 39.
    const auto signal = tone(384 * 40 + 500, 900.0, 0.4);
    const auto n = static_cast<std::int64_t>(signal.size());
    CorpusAnalyzer whole(params);
    const AnalysisResult expected = whole.analyze(signal.data(), n);

    AnalysisResult chunked;
    // allocate leaves every row zero, which the checks below rely on to find rows no chunk wrote.
    chunked.allocate(CorpusAnalyzer::numFramesFor(n, params), 513, 64);
    constexpr int chunkFrames = 7;
    const int chunks = (chunked.numFrames + chunkFrames - 1) / chunkFrames;
    quorin::ThreadPool pool(3, quorin::ThreadPool::Priority::Low);
    // Leave the last chunk out to see that rows outside a range stay untouched.
    pool.parallelFor(chunks - 1, [&](int chunk) {
        // One CorpusAnalyzer per task, so tasks share only the read-only signal and their disjoint
        // rows of chunked.
        CorpusAnalyzer analyzer(params);
        analyzer.analyzeFrames(signal.data(), n, chunk * chunkFrames,
                               std::min((chunk + 1) * chunkFrames, chunked.numFrames), chunked);
    });
    const int done = (chunks - 1) * chunkFrames;
    EXPECT_TRUE(
        std::all_of(chunked.mel.begin() + done * 64, chunked.mel.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(
        std::all_of(chunked.quiet.begin() + done, chunked.quiet.end(), [](auto q) { return q == 0; }));

    // Running the last chunk afterwards must complete the arrays to exactly the single-pass
    // result.
    CorpusAnalyzer last(params);
    last.analyzeFrames(signal.data(), n, done, chunked.numFrames, chunked);
    EXPECT_EQ(chunked.spec, expected.spec);
    EXPECT_EQ(chunked.mel, expected.mel);
    EXPECT_EQ(chunked.quiet, expected.quiet);
}

TEST(CorpusAnalyzer, FrameStartsBeyond32BitsReadTheRightSamples)
{
    // A tiny layout with a huge hop reaches sample 2^31 after 32768 frames; the signal lives in
    // reserved, untouched virtual memory, so only the frames read are ever backed.
    AnalysisParams params;
    params.windowSize = 8;
    params.fftSize = 8;
    params.hopSize = 1 << 16;
    params.numMels = 2;
    params.fMax = 8000.0f;
    // Frame 32773 starts at 32773 * 65536 = 2147811328, past 2^31, so its start cannot be held as
    // a 32-bit signed index.
    const std::int64_t frame = (std::int64_t{1} << 15) + 5;
    const std::int64_t start = frame * params.hopSize;
    const std::int64_t n = start + params.windowSize;
    const auto bytes = static_cast<std::size_t>(n) * sizeof(float);
    struct Mapping {
        void* memory;
        std::size_t bytes;
        // Unmaps on every exit from the test, the skip included; a failed mapping is left alone.
        ~Mapping()
        {
            if (memory != MAP_FAILED)
                munmap(memory, bytes);
        }
    };
    const Mapping mapping{
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0),
        bytes};
    // A refused reservation skips the test rather than failing it.
    if (mapping.memory == MAP_FAILED)
        GTEST_SKIP() << "cannot reserve " << bytes << " bytes of address space";
    float* x = static_cast<float*>(mapping.memory);
    const std::vector<float> window = {0.5f, -0.25f, 0.75f, 1.0f, -1.0f, 0.125f, 0.0f, -0.5f};
    std::copy(window.begin(), window.end(), x + start);

    CorpusAnalyzer analyzer(params);
    AnalysisResult result;
    result.allocate(static_cast<int>(frame) + 1, analyzer.numSpecBins, params.numMels);
    // Analyses only that one frame, so only the page holding its window is read.
    analyzer.analyzeFrames(x, n, static_cast<int>(frame), static_cast<int>(frame) + 1, result);
    const LiveFrame live = computeLive(analyzer, window.data());

    EXPECT_EQ(row(result.mel, static_cast<int>(frame), params.numMels), live.mel);
    EXPECT_EQ(row(result.spec, static_cast<int>(frame), analyzer.numSpecBins), encoded(live.spec));
    // The window's values are far above the quiet threshold, so the flag is 0.
    EXPECT_EQ(result.quiet[static_cast<std::size_t>(frame)], 0);
}

} // namespace
