#include "synthesis/Engine.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using quorin::Engine;

constexpr int kRate = 48000;
constexpr float kInputPeak = 0.71f;

// Drum-like hits that start abruptly out of digital silence, every 0.3 s: a decaying tone, or decaying
// noise. The frame before a hit can hold only its first samples, at the far edge of its window, and so
// be nearly silent while the next one is loud.
std::vector<float> hitsAfterSilence(double hz, bool noise, std::uint64_t seed)
{
    quorin::Rng rng(seed, 5);
    std::vector<float> x(static_cast<std::size_t>(1.5 * kRate), 0.0f);
    for (std::size_t start = kRate / 5; start < x.size(); start += kRate * 3 / 10) {
        for (std::size_t j = 0; j < kRate / 7 && start + j < x.size(); ++j) {
            const double t = static_cast<double>(j) / kRate;
            const double wave =
                noise ? 2.0 * rng.nextFloat() - 1.0 : std::sin(2.0 * std::numbers::pi * hz * t);
            x[start + j] = static_cast<float>(0.95 * std::exp(-t / 0.02) * wave);
        }
    }
    return x;
}

std::shared_ptr<const quorin::Corpus> hitCorpus(bool tonal, bool noisy)
{
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    for (int i = 0; i < 3; ++i) {
        if (tonal)
            files.push_back(
                quorin_test::makeCorpusFile(hitsAfterSilence(80.0 + 400.0 * i, false, 20 + i), kRate, 1));
        if (noisy)
            files.push_back(quorin_test::makeCorpusFile(hitsAfterSilence(0.0, true, 30 + i), kRate, 1));
    }
    return quorin_test::makeCorpus(std::move(files));
}

// One second of silence, then a one-second note peaking at kInputPeak, plucked (3 ms attack, then a
// decay) or sung (40 ms attack, held with vibrato), then silence.
std::vector<float> silenceThenNote(bool sung)
{
    std::vector<float> x(static_cast<std::size_t>(kRate), 0.0f);
    std::vector<float> note(static_cast<std::size_t>(kRate));
    for (std::size_t i = 0; i < note.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope =
            sung ? std::min(1.0, t / 0.04) : std::min(1.0, t / 0.003) * std::exp(-t / 0.4);
        const double vibrato = sung ? 0.01 * std::sin(2.0 * std::numbers::pi * 5.0 * t) : 0.0;
        const double phase = 2.0 * std::numbers::pi * 220.0 * t * (1.0 + vibrato);
        note[i] = static_cast<float>(
            envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase)));
    }
    const float peak = *std::max_element(note.begin(), note.end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    for (float& sample : note)
        x.push_back(sample * kInputPeak / std::fabs(peak));
    x.resize(x.size() + kRate / 5, 0.0f); // the note's last grains come out one latency later
    return x;
}

float peakOf(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float sample : x)
        peak = std::max(peak, std::fabs(sample));
    return peak;
}

// The grains match the input's spectrum, not its waveform, so their peaks may differ from the input's by
// some decibels; a peak four times the input's (12 dB above it) is a burst.
TEST(EngineNoteOnset, ANoteAfterSilenceIsNotRenderedFarLouderThanItIsPlayed)
{
    struct Case {
        const char* name;
        bool tonal, noisy;
        std::uint64_t seed;
        bool sung;
    };
    const Case cases[] = {
        {"tonal hits, seed 1, plucked", true, false, 1, false},
        {"tonal hits, seed 2, sung", true, false, 2, true},
        {"tonal hits, seed 3, plucked", true, false, 3, false},
        {"noise hits, seed 1, sung", false, true, 1, true},
        {"noise hits, seed 2, plucked", false, true, 2, false},
        {"noise hits, seed 3, sung", false, true, 3, true},
        {"both, seed 1, plucked", true, true, 1, false},
        {"both, seed 2, sung", true, true, 2, true},
        {"both, seed 3, plucked", true, true, 3, false},
        {"both, seed 4, sung", true, true, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto corpus = hitCorpus(c.tonal, c.noisy);
        Engine engine;
        Engine::Config config = quorin_test::configFor(kRate, 512);
        config.seed += c.seed;
        ASSERT_TRUE(engine.prepare(config));
        engine.setCorpus(corpus, quorin_test::enableAll(*corpus));
        EXPECT_LT(peakOf(quorin_test::renderLive(engine, silenceThenNote(c.sung))), 4.0f * kInputPeak);
    }
}

} // namespace
