#include "analysis/Resampler.h"
#include "synthesis/Rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorin::Resampler;

struct RatePair {
    const char* name;
    int in, out;
};

// The analysis conversions, an upsampler, an identity and a ratio too fine for an exact table.
const RatePair kRatePairs[] = {
    {"48000 to 16000", 48000, 16000}, {"44100 to 16000", 44100, 16000}, {"16000 to 48000", 16000, 48000},
    {"16000 to 16000", 16000, 16000}, {"44099 to 16000", 44099, 16000},
};

std::vector<float> noise(std::size_t n, std::uint64_t seed)
{
    quorin::Rng rng(seed, 5);
    std::vector<float> x(n);
    for (float& v : x)
        v = 2.0f * rng.nextFloat() - 1.0f;
    return x;
}

std::vector<float> tone(double hz, int rate, std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

// Feeds x in blocks whose sizes cycle through blockSizes, through process or processChunk, and returns
// everything the stream wrote.
std::vector<float> stream(Resampler& r, const std::vector<float>& x, const std::vector<int>& blockSizes,
                          bool chunkCalls = false)
{
    std::vector<float> out;
    std::vector<float> scratch;
    std::size_t done = 0;
    for (std::size_t b = 0; done < x.size(); ++b) {
        const int n =
            static_cast<int>(std::min<std::size_t>(blockSizes[b % blockSizes.size()], x.size() - done));
        scratch.assign(static_cast<std::size_t>(r.maxOutputFor(n)), 0.0f);
        const int written = chunkCalls ? r.processChunk(x.data() + done, n, scratch.data())
                                       : r.process(x.data() + done, n, scratch.data());
        EXPECT_LE(written, r.maxOutputFor(n));
        out.insert(out.end(), scratch.begin(), scratch.begin() + written);
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// Output k is due once input floor(k*in/out) + halfTaps has arrived: with `inputs` samples pushed, that
// holds for every k with k*in < (inputs - halfTaps)*out.
std::size_t dueOutputs(std::int64_t inputs, int halfTaps, const RatePair& p)
{
    const std::int64_t reach = inputs - halfTaps;
    return reach <= 0 ? 0 : static_cast<std::size_t>((reach * p.out + p.in - 1) / p.in);
}

void expectRatesRejected(int in, int out)
{
    SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out));
    const std::string text = "Resampler: rates must be positive";
    try {
        Resampler r(in, out, 64);
        ADD_FAILURE() << "constructor accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
    const float x[4] = {};
    try {
        Resampler::resample(x, 4, in, out);
        ADD_FAILURE() << "resample accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(Resampler, RejectsRatesBelowOne)
{
    expectRatesRejected(0, 16000);
    expectRatesRejected(16000, -1);
    expectRatesRejected(-44100, 0);
}

TEST(Resampler, SizesItsFilterFromTheReducedRatio)
{
    struct Case {
        int in, out;
        std::int64_t ratioIn, ratioOut;
        bool exact;
        int phases, taps;
    };
    const Case cases[] = {
        {48000, 16000, 3, 1, true, 1, 96},
        {44100, 16000, 441, 160, true, 160, 90},
        {16000, 16000, 1, 1, true, 1, 32},
        {16000, 48000, 1, 3, true, 3, 32},
        {44099, 16000, 44099, 16000, false, 256, 90},
        {8000, 44100, 80, 441, true, 441, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
        const Resampler r(c.in, c.out, 512);
        EXPECT_EQ(r.ratioIn, c.ratioIn);
        EXPECT_EQ(r.ratioOut, c.ratioOut);
        EXPECT_EQ(r.exact, c.exact);
        EXPECT_EQ(r.phases, c.phases);
        EXPECT_EQ(r.taps, c.taps);
        EXPECT_EQ(r.halfTaps, c.taps / 2);
        EXPECT_EQ(r.table.size(), static_cast<std::size_t>(c.phases) * c.taps);
        EXPECT_EQ(r.history.size(), static_cast<std::size_t>(c.taps) + 512);
        for (int j = 0; j < r.phases; ++j) {
            double sum = 0.0;
            for (int k = 0; k < r.taps; ++k)
                sum += r.table[static_cast<std::size_t>(j) * r.taps + k];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "row " << j; // unity gain at DC
        }
    }
    EXPECT_EQ(Resampler(44100, 16000, 512).maxOutputFor(512), 187);
    EXPECT_EQ(Resampler(44100, 16000, 0).maxBlock, 1);
}

TEST(Resampler, ResetEmptiesTheStream)
{
    Resampler r(44100, 16000, 256);
    const std::vector<float> x = noise(2000, 1);
    const std::vector<float> first = stream(r, x, {256});
    r.reset();
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.phase, 0);
    EXPECT_EQ(r.historyStart, 1 - r.taps);
    EXPECT_EQ(r.historyFill, r.taps - 1);
    EXPECT_TRUE(std::all_of(r.history.begin(), r.history.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(stream(r, x, {256}), first);
}

TEST(Resampler, OneCallConversionHasTheExactLength)
{
    struct Case {
        std::int64_t n;
        int in, out;
        std::size_t expected;
    };
    const Case cases[] = {{1000, 44100, 16000, 363}, {0, 44100, 16000, 0},         {1, 48000, 16000, 0},
                          {2, 48000, 16000, 1},      {20000, 16000, 48000, 60000}, {5, 44099, 16000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<float> x = noise(static_cast<std::size_t>(c.n), 2);
        EXPECT_EQ(Resampler::resample(x.data(), c.n, c.in, c.out).size(), c.expected);
    }
}

// A constant passes unchanged except near the ends, where the silent past and the zero flush taper it.
TEST(Resampler, ConstantPassesUnchangedAwayFromTheEnds)
{
    for (const RatePair& p : kRatePairs) {
        SCOPED_TRACE(p.name);
        const std::vector<float> x(6000, 0.75f);
        const std::vector<float> y =
            Resampler::resample(x.data(), static_cast<std::int64_t>(x.size()), p.in, p.out);
        const Resampler r(p.in, p.out, 1);
        const double outPerIn = static_cast<double>(p.out) / p.in;
        const auto margin = static_cast<std::size_t>(std::ceil(r.halfTaps * outPerIn)) + 1;
        ASSERT_GT(y.size(), 2 * margin);
        for (std::size_t k = margin; k + margin < y.size(); ++k)
            ASSERT_NEAR(y[k], 0.75f, 2e-5) << "output " << k;
        EXPECT_GT(std::fabs(y.front() - 0.75f), 0.01f); // the silent past tapers the start
    }
}

// Odd block sizes, single samples and whole blocks must all give the one-call conversion's outputs,
// bit for bit: the stream's state carries exactly across block boundaries.
TEST(Resampler, StreamingInAnyBlockSizesEqualsOneCall)
{
    const std::vector<float> x = noise(9000, 3);
    const std::vector<std::vector<int>> blockings = {{1}, {7}, {13, 1, 333}, {101, 3}, {512}};
    for (const RatePair& p : kRatePairs) {
        SCOPED_TRACE(p.name);
        const std::vector<float> oneCall =
            Resampler::resample(x.data(), static_cast<std::int64_t>(x.size()), p.in, p.out);
        for (const std::vector<int>& blocks : blockings) {
            SCOPED_TRACE(blocks.front());
            Resampler r(p.in, p.out, 512);
            const std::vector<float> streamed = stream(r, x, blocks);
            // Outputs whose look-ahead reaches past the last input wait for more input.
            ASSERT_EQ(streamed.size(), dueOutputs(static_cast<std::int64_t>(x.size()), r.halfTaps, p));
            ASSERT_LE(streamed.size(), oneCall.size());
            // The next output's time is outputs * in/out exactly: position plus phase/ratioOut.
            EXPECT_EQ(r.position * r.ratioOut + r.phase,
                      static_cast<std::int64_t>(streamed.size()) * r.ratioIn);
            EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), oneCall.begin()));
        }
        // processChunk given more than maxBlock samples cuts them up instead of overrunning its history.
        Resampler r(p.in, p.out, 64);
        const std::vector<float> chunked = stream(r, x, {1000, 64, 65, 7}, true);
        EXPECT_TRUE(std::equal(chunked.begin(), chunked.end(), oneCall.begin()));
        EXPECT_EQ(chunked.size(), dueOutputs(static_cast<std::int64_t>(x.size()), r.halfTaps, p));
    }
}

// Output k stands at input time k*in/out and needs the input halfTaps samples beyond it: it appears with
// exactly that input sample, never earlier. An impulse at input i shows up centred on its own time.
TEST(Resampler, StreamDelayIsHalfTaps)
{
    for (const RatePair& p : kRatePairs) {
        SCOPED_TRACE(p.name);
        Resampler r(p.in, p.out, 16);
        constexpr int impulseAt = 300;
        std::vector<float> outputs;
        std::vector<float> scratch(static_cast<std::size_t>(r.maxOutputFor(1)));
        for (int i = 0; i < 1200; ++i) {
            const float sample = i == impulseAt ? 1.0f : 0.0f;
            const int written = r.process(&sample, 1, scratch.data());
            outputs.insert(outputs.end(), scratch.begin(), scratch.begin() + written);
            ASSERT_EQ(outputs.size(), dueOutputs(i + 1, r.halfTaps, p)) << "input " << i;
        }
        const auto peak = std::max_element(outputs.begin(), outputs.end()) - outputs.begin();
        EXPECT_NEAR(static_cast<double>(peak) * p.in / p.out, impulseAt, std::max(1.0, 0.5 * p.in / p.out));
    }
}

// Gain in dB of a full-scale tone, from the output's energy over whole periods of the tone in its
// steady middle part (an aliased stopband tone has another period, but its level is all that matters).
double toneGainDb(const RatePair& p, double hz)
{
    const std::size_t n = static_cast<std::size_t>(p.in) / 4;
    const std::vector<float> x = tone(hz, p.in, n);
    const std::vector<float> y = Resampler::resample(x.data(), static_cast<std::int64_t>(n), p.in, p.out);
    const std::size_t skip = y.size() / 8;
    const double periods = std::floor(static_cast<double>(y.size() - 2 * skip) * hz / p.out);
    const std::size_t length =
        periods >= 1.0 ? static_cast<std::size_t>(std::llround(periods * p.out / hz)) : y.size() - 2 * skip;
    double energy = 0.0;
    for (std::size_t k = skip; k < skip + length; ++k)
        energy += static_cast<double>(y[k]) * y[k];
    const double rms = std::sqrt(energy / static_cast<double>(length));
    return 20.0 * std::log10(rms / std::sqrt(0.5));
}

// Flat to 0.01 dB well inside the lower Nyquist band, half amplitude at the cutoff (0.9 of the lower
// Nyquist frequency), and at least 80 dB down beyond the transition band.
TEST(Resampler, PassbandIsFlatAndStopbandIsAttenuated)
{
    constexpr double kFlat = 0.01, kStop = -80.0, kNone = 300.0;
    struct Case {
        RatePair pair;
        double hz;
        double minDb, maxDb;
    };
    const RatePair& from44100 = kRatePairs[1];
    const RatePair& from48000 = kRatePairs[0];
    const RatePair& upsampler = kRatePairs[2];
    const RatePair& interpolated = kRatePairs[4];
    const Case cases[] = {
        {from44100, 100.0, -kFlat, kFlat},      {from44100, 1000.0, -kFlat, kFlat},
        {from44100, 3000.0, -kFlat, kFlat},     {from44100, 5000.0, -kFlat, kFlat},
        {from44100, 7200.0, -6.5, -5.5},        {from44100, 9000.0, -kNone, kStop},
        {from44100, 12000.0, -kNone, kStop},    {from44100, 20000.0, -kNone, kStop},
        {from48000, 1000.0, -kFlat, kFlat},     {from48000, 5000.0, -kFlat, kFlat},
        {from48000, 10000.0, -kNone, kStop},    {from48000, 23000.0, -kNone, kStop},
        {interpolated, 1000.0, -kFlat, kFlat},  {interpolated, 5000.0, -kFlat, kFlat},
        {interpolated, 12000.0, -kNone, kStop}, {upsampler, 1000.0, -kFlat, kFlat},
        {upsampler, 6000.0, -kFlat, kFlat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pair.name) + " at " + std::to_string(c.hz) + " Hz");
        const double db = toneGainDb(c.pair, c.hz);
        EXPECT_GE(db, c.minDb);
        EXPECT_LE(db, c.maxDb);
    }
}

} // namespace
