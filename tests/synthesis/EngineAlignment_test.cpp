/*
 * Checks that an engine whose only corpus file is its own input plays that input back shifted by
 * exactly its reported latency. The test runs at three host rates. At each rate it renders the
 * input offline in 512-sample blocks while a hop observer counts the hops whose first chosen entry
 * is the frame with the hop's own index. It then uses correlationAt to search lags around the
 * latency and expects the best match at the latency itself.
 */
#include "synthesis/Engine.h"

#include "CorpusFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Normalised correlation of x[n] with y[n + lag] over n in [from, to).
double correlationAt(const std::vector<float>& x, const std::vector<float>& y, std::int64_t lag,
                     std::int64_t from, std::int64_t to)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::int64_t n = from; n < to; ++n) {
        const double a = x[static_cast<std::size_t>(n)];
        const double b = y[static_cast<std::size_t>(n + lag)];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    // Gives 0 when either side has no energy, so silent spans never divide by zero. The caller
    // must keep every n + lag inside y.
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// With the input itself as the only corpus file, the engine should find each hop's own frame and play it
// back exactly `latency` samples later.
TEST(EngineAlignment, TheInputAsItsOwnCorpusComesBackAtTheLatency)
{
    for (const int rate : {16000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> input = quorin_test::changingTones(rate, 2.0, 21);
        auto corpus = quorin_test::makeCorpus({quorin_test::makeCorpusFile(input, rate, 1)});

        quorin::Engine engine;
        quorin::Engine::Config config;
        config.hostSampleRate = rate;
        config.numChannels = 1;
        engine.prepare(config);
        engine.setCorpus(corpus, quorin_test::enableAll(*corpus));
        engine.polyphony = 1;
        engine.particles = 300;
        std::int64_t hops = 0, onOwnFrame = 0;
        engine.hopObserver = [&](std::int64_t hop, const quorin::ChosenSet& chosen) {
            ++hops;
            if (chosen.count > 0 && chosen.entries[0].frame == static_cast<std::uint32_t>(hop))
                ++onOwnFrame;
        };

        std::vector<float> output(input.size());
        const int block = 512;
        // Only whole blocks are rendered, so a short tail stays zero. For example, 2 s at 44100 Hz
        // is 88200 samples: 172 blocks, with 136 samples left untouched.
        for (std::size_t at = 0; at + block <= input.size(); at += block) {
            float* out[] = {output.data() + at};
            engine.processOffline(input.data() + at, out, block);
        }
        EXPECT_EQ(engine.underruns, 0);
        ASSERT_GT(hops, 70);
        EXPECT_GT(static_cast<double>(onOwnFrame) / static_cast<double>(hops), 0.8);

        const std::int64_t latency = engine.latency;
        const std::int64_t from = rate / 2;
        // Ending latency plus a tenth of a second before the end keeps n + lag in range for the
        // widest lag, which is latency + rate/50, and avoids the unrendered tail.
        const std::int64_t to = static_cast<std::int64_t>(input.size()) - latency - 2 * rate / 10;
        std::int64_t bestLag = -1;
        double best = -2.0;
        // Searches ±rate/50 samples around the latency, which is ±320 at 16000 Hz. The strict >
        // keeps the earliest lag on a tie.
        for (std::int64_t lag = latency - rate / 50; lag <= latency + rate / 50; ++lag) {
            const double r = correlationAt(input, output, lag, from, to);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, latency);
        EXPECT_GT(best, 0.95);
    }
}

} // namespace
