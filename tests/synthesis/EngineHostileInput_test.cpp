// What a host or a user's worst day can hand the engine: absurd samples and parameters that are not
// numbers. The engine must keep every value it holds finite and sound as if nothing had happened.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorin::Engine;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

TEST(EngineHostileInput, ABurstOfHugeSamplesIsHeardAsSilenceAtEveryInputDecay)
{
    const int rate = 48000;
    auto corpus = quorin_test::toneCorpus(2, rate);
    const int burst = rate / 10;
    const int silence = rate;
    const std::vector<float> tones = quorin_test::changingTones(rate, 1.0, 31);
    const auto inputWith = [&](float amplitude) {
        std::vector<float> input(static_cast<std::size_t>(burst + silence), 0.0f);
        for (int i = 0; i < burst; ++i)
            input[static_cast<std::size_t>(i)] = amplitude * std::sin(0.05f * static_cast<float>(i));
        input.insert(input.end(), tones.begin(), tones.end());
        return input;
    };
    const auto render = [&](float decay, const std::vector<float>& input, float& level) {
        Engine engine;
        quorin_test::startOn(engine, corpus, rate);
        engine.inDecay = decay;
        const std::vector<float> output = quorin_test::renderLive(engine, input);
        level = engine.level;
        return output;
    };
    Engine probe;
    quorin_test::startOn(probe, corpus, rate);
    const std::int64_t latency = probe.latency;
    const std::int64_t windowHost = 768 * 3 + 48; // the analysis window and the converter's look-ahead
    // No decay and the factory presets' input decays.
    for (const float decay : {0.0f, 0.6f, 0.9f, 0.97f}) {
        float level = 0.0f;
        const std::vector<float> reference = render(decay, inputWith(0.0f), level);
        // The tones' first grains come a latency after them, less a window: until then, nothing but silence.
        const auto silentUntil = static_cast<std::size_t>(burst + silence + latency - windowHost);
        ASSERT_TRUE(
            std::any_of(reference.begin() + silentUntil, reference.end(), [](float v) { return v != 0; }));
        // Just beyond the input limit; huge enough to overflow an analysis; the largest float.
        for (const float amplitude : {7e4f, 1e19f, std::numeric_limits<float>::max()}) {
            SCOPED_TRACE(testing::Message() << "decay " << decay << ", burst amplitude " << amplitude);
            const std::vector<float> output = render(decay, inputWith(amplitude), level);
            ASSERT_TRUE(allFinite(output));
            EXPECT_TRUE(std::isfinite(level));
            EXPECT_TRUE(
                std::all_of(output.begin(), output.begin() + silentUntil, [](float v) { return v == 0; }));
            EXPECT_EQ(output, reference) << "the burst leaves no trace";
        }
    }
}

TEST(EngineHostileInput, ParametersThatAreNotNumbersTakeTheirDefaults)
{
    auto corpus = quorin_test::toneCorpus(2);
    const std::vector<float> input = quorin_test::changingTones(16000, 1.0, 33);
    const auto render = [&](const std::function<void(Engine&)>& eachBlock) {
        Engine engine;
        quorin_test::startOn(engine, corpus);
        return quorin_test::renderLive(engine, input, eachBlock);
    };
    const std::vector<float> defaults = render({});
    ASSERT_TRUE(std::any_of(defaults.begin(), defaults.end(), [](float v) { return v != 0; }));
    struct Case {
        std::string name;
        std::function<void(Engine&)> eachBlock;
    };
    const std::vector<Case> cases = {
        {"stickiness", [](Engine& e) { e.stickiness = kNaN; }},
        {"spectWeight", [](Engine& e) { e.spectWeight = kNaN; }},
        {"ampWeight", [](Engine& e) { e.ampWeight = kNaN; }},
        {"inDecay", [](Engine& e) { e.inDecay = kNaN; }},
        {"all four", [](Engine& e) { e.stickiness = e.spectWeight = e.ampWeight = e.inDecay = kNaN; }},
        {"input filters", [](Engine& e) { e.setInputFilters(kNaN, kNaN); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.eachBlock), defaults);
    }
}

// A sample folder may hold float files far beyond full scale: their frames are stored at the largest
// finite values, and the hops that play them sound like any other.
TEST(EngineHostileInput, CorpusFilesFarBeyondFullScaleSoundOnEveryHopTheGateOpens)
{
    const std::vector<float> tones = quorin_test::changingTones(16000, 0.5, 101);
    std::vector<float> input;
    for (int i = 0; i < 4; ++i)
        input.insert(input.end(), tones.begin(), tones.end());
    struct Case {
        const char* name;
        float scale;
        std::vector<bool> modes; // useMel values in which every hop must sound
    };
    // Absurd values saturate the stored mel bands (at 1e20 the squared magnitudes overflow, at 1e36
    // the transform itself): such frames get tiny gains, but they must not take the whole fit with them.
    const std::vector<Case> cases = {{"peaks of a few hundred", 500.0f, {true, false}},
                                     {"integer data read as float", 32767.0f, {true, false}},
                                     {"absurd values", 1e20f, {true, false}},
                                     {"values near the largest float", 1e36f, {true, false}}};
    for (const Case& c : cases) {
        std::vector<float> loud = tones;
        for (float& v : loud)
            v *= c.scale;
        // A folder that holds this one file, and one that holds an ordinary file too.
        const auto file = quorin_test::makeCorpusFile(loud, 16000, 1);
        const auto ordinary =
            quorin_test::makeCorpusFile(quorin_test::changingTones(16000, 0.5, 7), 16000, 1);
        const std::vector<std::pair<std::string, std::shared_ptr<const quorin::Corpus>>> folders = {
            {"alone", quorin_test::makeCorpus({file})},
            {"with an ordinary file", quorin_test::makeCorpus({ordinary, file})}};
        for (const auto& [folder, corpus] : folders) {
            for (const bool useMel : c.modes) {
                SCOPED_TRACE(std::string(c.name) + ", " + folder + (useMel ? ", mel" : ", linear"));
                Engine engine;
                quorin_test::startOn(engine, corpus);
                engine.useMel = useMel;
                int gatedOpen = 0;
                int sounding = 0;
                engine.hopObserver = [&](std::int64_t, const quorin::ChosenSet& chosen) {
                    if (engine.level.load() < 0.001f)
                        return;
                    ++gatedOpen;
                    float total = 0.0f;
                    for (int i = 0; i < chosen.count; ++i)
                        total += chosen.entries[static_cast<std::size_t>(i)].gain;
                    sounding += std::isfinite(total) && total > 0.0f ? 1 : 0;
                };
                const std::vector<float> output = quorin_test::renderLive(engine, input);
                ASSERT_TRUE(allFinite(output));
                EXPECT_GT(gatedOpen, 70); // of 82 hops
                EXPECT_EQ(sounding, gatedOpen);
                EXPECT_TRUE(std::any_of(output.begin(), output.end(), [](float v) { return v != 0.0f; }));
            }
        }
    }
}

TEST(EngineHostileInput, ALowPassAtOrBelowZeroHertzStaysStable)
{
    auto corpus = quorin_test::toneCorpus(1);
    const std::vector<float> tone = quorin_test::sine(16000, 1.0, 440.0);
    const auto render = [&](float lowPassHz, float& level) {
        Engine engine;
        quorin_test::startOn(engine, corpus);
        const std::vector<float> output = quorin_test::renderLive(
            engine, tone, [lowPassHz](Engine& e) { e.setInputFilters(20.0f, lowPassHz); });
        level = engine.level;
        return output;
    };
    float open = 0.0f;
    render(8000.0f, open);
    for (const float lowPassHz : {0.0f, -500.0f, -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(lowPassHz);
        float level = 0.0f;
        const std::vector<float> output = render(lowPassHz, level);
        EXPECT_TRUE(allFinite(output));
        // Designed at the lowest frequency instead: a 440 Hz tone hardly passes.
        EXPECT_TRUE(std::isfinite(level));
        EXPECT_LT(level, open * 0.05f);
    }
}

} // namespace
