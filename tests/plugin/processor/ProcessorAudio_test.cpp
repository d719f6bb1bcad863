/*
 * Drives QuorinProcessor's processBlock end to end. It covers pass-through before preparation,
 * splitting of blocks longer than the prepared size, the latency and gain arithmetic of the dry
 * and bypass paths, and smoothing of gains, mix and bypass. It also covers modulation routes
 * reaching the engine parameters, the host's transport driving a synced LFO, parameters holding
 * NaN, the audition voice and a layout with no input channels. The ProcessorAudio fixture feeds
 * deterministic noise or constant signals through render, which copies fixed-size blocks in and
 * out of one reused buffer. Routes are written straight into the parameter state's modRouting
 * child. Results are read back from the output, from engineSwap() engine atomics or from modSystem
 * source values.
 */
#include "AllocationCounter.h"
#include "GeneratedCorpus.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "params/ModRouting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using quorin_plugin::QuorinProcessor;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// The lfo1Shape value these tests set to get the square LFO.
constexpr int kLfoSquare = 3;
// Stored straight into raw parameter atomics, bypassing any range handling a parameter's setter
// would do.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Deterministic noise, one vector per channel.
std::vector<std::vector<float>> noise(int channels, int samples, unsigned seed = 1)
{
    // A fixed seed makes every call with the same arguments return identical samples in [-0.5,
    // 0.5); different seeds keep the tests' inputs apart.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<std::vector<float>> signal(static_cast<std::size_t>(channels),
                                           std::vector<float>(static_cast<std::size_t>(samples)));
    for (auto& channel : signal)
        for (auto& x : channel)
            x = uniform(generator);
    return signal;
}

// A host play head reporting a fixed position.
class FixedPlayHead : public juce::AudioPlayHead {
public:
    // Reports the same position at every block, so a playing transport never advances between
    // calls.
    explicit FixedPlayHead(juce::AudioPlayHead::PositionInfo position) : info(position) {}
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

class ProcessorAudio : public quorin_test::ProcessorTest {
protected:
    // Runs the input through processBlock in blocks and returns the output.
    std::vector<std::vector<float>> render(const std::vector<std::vector<float>>& input, int block = kBlock)
    {
        // Input must have at least one channel, and every channel must be as long as the first.
        const int channels = static_cast<int>(input.size());
        const int total = static_cast<int>(input[0].size());
        // Output starts as a copy of the input, so a tail shorter than one block is returned
        // unprocessed. With 20 * 512 frames there are exactly 20 calls and no tail.
        std::vector<std::vector<float>> output = input;
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        for (int start = 0; start + block <= total; start += block) {
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom(c, 0, input[static_cast<std::size_t>(c)].data() + start, block);
            // processBlock works in place on the buffer, whose contents are then copied out as
            // output.
            processor->processBlock(buffer, midi);
            for (int c = 0; c < channels; ++c)
                std::copy_n(buffer.getReadPointer(c), block,
                            output[static_cast<std::size_t>(c)].data() + start);
        }
        return output;
    }

    void processOne(juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    // The route is appended to the state without an undo manager. Tests add routes after
    // prepareToPlay and expect them to take effect in the next render.
    void addRoute(int source, const char* target, float amount)
    {
        juce::ValueTree route(quorin_plugin::tree::route);
        route.setProperty(quorin_plugin::tree::source, source, nullptr);
        route.setProperty(quorin_plugin::tree::target, target, nullptr);
        route.setProperty(quorin_plugin::tree::amount, amount, nullptr);
        processor->parameters()
            .state.getChildWithName(quorin_plugin::tree::modRouting)
            .appendChild(route, nullptr);
    }

    void clearRoutes()
    {
        processor->parameters()
            .state.getChildWithName(quorin_plugin::tree::modRouting)
            .removeAllChildren(nullptr);
    }

    // The parameter's value after an offset in its normalised domain, by its own conversions.
    float offsetValue(const char* id, float value, float offset)
    {
        auto* parameter = processor->parameters().getParameter(id);
        // Converts to the parameter's 0..1 domain, adds the offset, clamps to [0, 1] and converts
        // back. This is how a route's amount is expected to shift the parameter; for example
        // polyphony 5 is shifted by -0.1.
        return parameter->convertFrom0to1(std::clamp(parameter->convertTo0to1(value) + offset, 0.0f, 1.0f));
    }
};

TEST_F(ProcessorAudio, BeforePreparationABlockPassesThroughUnchanged)
{
    const auto input = noise(2, 4 * kBlock);
    // With no prepareToPlay the processor must leave every sample exactly as it came in.
    EXPECT_EQ(render(input), input);
}

TEST_F(ProcessorAudio, ABlockLongerThanThePreparedSizeSoundsAsItsPiecesWould)
{
    const quorin_test::TempFolder samples;
    const auto files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 3, 2.0, 48000);
    // The renders use blocks of up to 200 samples against a preparation of 64, so the processor
    // must cut longer blocks internally.
    constexpr int prepared = 64;
    const auto tones = quorin_test::changingStereoTones(static_cast<int>(kRate), 1.0, 9);
    // Offline, so that the hops run in block order and two renders can be compared sample by sample.
    const auto renderInBlocks = [&](QuorinProcessor& p, const std::vector<int>& sizes) {
        p.setNonRealtime(true);
        EXPECT_TRUE(quorin_test::loadIntoEngines(p, files));
        p.prepareToPlay(kRate, prepared);
        std::vector<float> output;
        juce::MidiBuffer midi;
        // Both sequences of sizes add up to 328 samples, so both renders end at the same sample.
        std::size_t frame = 0;
        // Each cycle of sizes adds 328 samples (5 x 64 + 8, or 128 + 200). Looping until frame
        // reaches 32800 therefore ends both renders on the same sample.
        for (std::size_t b = 0; frame < 100 * 328; ++b) {
            const int n = sizes[b % sizes.size()];
            juce::AudioBuffer<float> buffer(2, n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, tones[(frame + static_cast<std::size_t>(i)) * 2 + c]);
            {
                // Counts heap allocations inside processBlock; a block longer than the prepared
                // size must not allocate either.
                const quorin_test::AllocationScope scope;
                p.processBlock(buffer, midi);
                EXPECT_EQ(scope.count(), 0u) << "a block of " << n;
            }
            for (int i = 0; i < n; ++i)
                output.push_back(buffer.getSample(0, i));
            frame += static_cast<std::size_t>(n);
        }
        return output;
    };
    // Blocks of 128 and 200 samples against blocks of the pieces they are cut into.
    const auto pieces = renderInBlocks(*processor, {64, 64, 64, 64, 64, 8});
    // A second processor starts from its own fresh state, so the only difference between the two
    // renders is how the blocks are cut.
    QuorinProcessor other;
    const auto longer = renderInBlocks(other, {128, 200});
    ASSERT_EQ(longer.size(), pieces.size());
    float peak = 0.0f;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Exact equality, not closeness: cutting a block must not shift any hop or change any
        // rounding.
        ASSERT_EQ(longer[i], pieces[i]) << "sample " << i;
        peak = std::max(peak, std::abs(pieces[i]));
    }
    // At the default mix this is the corpus alone, not the input passed through.
    EXPECT_GT(peak, 0.01f);
}

// Consecutive output samples of a constant input apart by at most maxStep, while the output swings
// by at least minSwing: the control moves, but never jumps.
struct SmoothCase {
    const char* name;
    const char* routeTarget; // modulated by a 20 Hz sine LFO over its whole range, or none
    float mix;
    bool bypassHalfway;
    float maxStep;
    float minSwing;
};

TEST_F(ProcessorAudio, GainsMixAndBypassMoveInSmallStepsUnderFastChanges)
{
    // The gain cases run at mix 0, so only the dry path carries the modulated gain. The bypass
    // case runs at mix 1 and switches bypass on at block 30, so the move from wet to dry must
    // glide.
    const SmoothCase cases[] = {
        {"output gain", "outputGain", 0.0f, false, 0.05f, 1.0f},
        {"input gain", "inputGain", 0.0f, false, 0.05f, 1.0f},
        {"mix", "mix", 0.5f, false, 0.01f, 0.2f},
        {"bypass", nullptr, 1.0f, true, 0.01f, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh processor for each case, so routes, ramps and the bypass from an earlier case
        // carry nothing over.
        processor = std::make_unique<QuorinProcessor>();
        // A 20 Hz LFO routed over the whole range with amount 1 is the fast change the smoothing
        // must absorb.
        setParameter("lfo1Rate", 20.0f);
        setParameter("mix", c.mix);
        clearRoutes();
        if (c.routeTarget != nullptr)
            addRoute(0, c.routeTarget, 1.0f);
        processor->prepareToPlay(kRate, kBlock);
        const int latency = processor->getLatencySamples();
        // Without a corpus only the dry path sounds: the constant input times the controls.
        const std::vector<std::vector<float>> input(2, std::vector<float>(60 * kBlock, 0.25f));
        std::vector<float> output;
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int b = 0; b < 60; ++b) {
            if (c.bypassHalfway && b == 30)
                setParameter("bypass", 1.0f);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, input[static_cast<std::size_t>(ch)].data() + b * kBlock, kBlock);
            processOne(buffer);
            output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        }
        // From the first delayed sample on (the input's own start is a step).
        float largestStep = 0.0f;
        // Before the latency the output is the delayed silence, and the step from 0 to 0.25 at the
        // first delayed sample comes from the input itself, so measuring starts there.
        const auto from = output.begin() + latency;
        for (auto it = from + 1; it != output.end(); ++it)
            largestStep = std::max(largestStep, std::abs(*it - *(it - 1)));
        // The minimum swing proves the control really moved, so a small largest step cannot come
        // from a stuck value.
        const auto [low, high] = std::minmax_element(from, output.end());
        EXPECT_LE(largestStep, c.maxStep);
        EXPECT_GE(*high - *low, c.minSwing);
    }
}

TEST_F(ProcessorAudio, AResetLeavesNothingOfThePastToHear)
{
    const quorin_test::TempFolder samples;
    const auto files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 3, 2.0, 48000);
    const auto tones = quorin_test::changingStereoTones(static_cast<int>(kRate), 40.0 * kBlock / kRate, 4);
    // Real time and offline both run; only real time has a worker pass that might still be running
    // after reset.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        processor = std::make_unique<QuorinProcessor>();
        ASSERT_TRUE(quorin_test::loadIntoEngines(*processor, files));
        setParameter("mix", 0.5f);
        processor->setNonRealtime(offline);
        processor->prepareToPlay(kRate, kBlock);
        juce::AudioBuffer<float> buffer(2, kBlock);
        float before = 0.0f;
        for (int b = 0; b < 40; ++b) {
            for (int i = 0; i < kBlock; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample(ch, i, tones[static_cast<std::size_t>((b * kBlock + i) * 2 + ch)]);
            processOne(buffer);
            before = std::max(before, buffer.getMagnitude(0, kBlock));
        }
        // The output must have been audible before the reset, or silence after it would prove
        // nothing.
        ASSERT_GT(before, 0.01f);

        // The host stops and starts again; whatever pass the worker was in has ended by then.
        processor->reset();
        if (!offline) {
            // tryHoldHops succeeds only when no worker pass is running, so holding and then
            // releasing waits out any pass that was in flight at the reset.
            ASSERT_TRUE(
                quorin_test::pumpMessagesUntil([&] { return processor->engineSwap().tryHoldHops(); }, 5000));
            processor->engineSwap().releaseHops();
        }
        for (int b = 0; b < 20; ++b) {
            buffer.clear();
            processOne(buffer);
            // Twenty silent blocks must come out exactly zero, with no tail of the corpus, the
            // delay line or the ramps from before the reset.
            ASSERT_EQ(buffer.getMagnitude(0, kBlock), 0.0f) << "block " << b << " after the reset";
        }
    }
}

TEST_F(ProcessorAudio, BypassGivesTheInputDelayedByExactlyTheReportedLatency)
{
    // Stereo first, then mono, through the fixture's setChannels.
    for (const int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        setChannels(channels);
        setParameter("bypass", 1.0f);
        // Non-zero input and output gains are set to show that bypass ignores both.
        setParameter("inputGain", 9.0f);
        setParameter("outputGain", -12.0f);
        processor->prepareToPlay(kRate, kBlock);
        const int latency = processor->getLatencySamples();
        ASSERT_GT(latency, 0);
        const auto input = noise(channels, 20 * kBlock, 5);
        const auto output = render(input);
        for (std::size_t c = 0; c < input.size(); ++c)
            for (std::size_t i = 0; i < output[c].size(); ++i)
                ASSERT_EQ(output[c][i], i < static_cast<std::size_t>(latency) ? 0.0f : input[c][i - latency])
                    << "channel " << c << " sample " << i;
    }
}

TEST_F(ProcessorAudio, MixZeroWithSixDecibelsOfInputGainGivesTheDelayedInputTimesTheGain)
{
    setParameter("mix", 0.0f);
    setParameter("inputGain", 6.0f);
    processor->prepareToPlay(kRate, kBlock);
    const int latency = processor->getLatencySamples();
    const auto input = noise(2, 20 * kBlock, 6);
    const auto output = render(input);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = static_cast<std::size_t>(latency); i < output[c].size(); ++i)
            ASSERT_FLOAT_EQ(output[c][i], input[c][i - latency] * 1.9952623f) << "sample " << i;
}

TEST_F(ProcessorAudio, TheDefaultMixGivesOnlyTheWetSignal)
{
    // Without a corpus the engines render silence, so any sound here would be the dry path's.
    processor->prepareToPlay(kRate, kBlock);
    // Without a corpus the wet path is silent, so every sample being exactly zero shows that the
    // default mix lets no dry signal through.
    const auto output = render(noise(2, 20 * kBlock, 7));
    for (const auto& channel : output)
        for (float x : channel)
            ASSERT_EQ(x, 0.0f);
}

TEST_F(ProcessorAudio, ModulationCanLowerPolyphonyAndParticlesButNeverRaiseThem)
{
    setParameter("lfo1Shape", static_cast<float>(kLfoSquare));
    processor->prepareToPlay(kRate, kBlock);
    const auto input = noise(2, kBlock, 8);

    // The square LFO starts its cycle at +1.
    addRoute(0, "polyphony", 0.5f);
    addRoute(0, "particles", 0.5f);
    render(input);
    // A route of +0.5 with the LFO at +1 would push these upward, yet they stay at the set values
    // of 5 and 1000: upward modulation is cut off.
    EXPECT_EQ(processor->engineSwap()[0].polyphony.load(), 5);
    EXPECT_EQ(processor->engineSwap()[0].particles.load(), 1000);

    clearRoutes();
    addRoute(0, "polyphony", -0.1f);
    addRoute(0, "particles", -0.25f);
    render(input);
    // A negative offset is applied through the parameter's own normalised mapping and rounded to
    // the nearest integer.
    EXPECT_EQ(processor->engineSwap()[0].polyphony.load(),
              std::lround(offsetValue("polyphony", 5.0f, -0.1f)));
    EXPECT_EQ(processor->engineSwap()[0].particles.load(),
              std::lround(offsetValue("particles", 1000.0f, -0.25f)));
    EXPECT_LT(processor->engineSwap()[0].polyphony.load(), 5);
    EXPECT_LT(processor->engineSwap()[0].particles.load(), 1000);
}

TEST_F(ProcessorAudio, TheInputGainOffsetIsHeardOneBlockAfterTheModulationThatMadeIt)
{
    setParameter("lfo1Shape", static_cast<float>(kLfoSquare));
    processor->prepareToPlay(kRate, kBlock);
    addRoute(0, "inputGain", 0.25f);
    juce::AudioBuffer<float> buffer(2, kBlock);
    // Fills both channels with 0.5, processes one block and reads the last sample of the
    // processor's mono buffer.
    const auto monoAfterBlock = [&] {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, kBlock);
        processOne(buffer);
        // The gain glides across the block and reaches its value at the last sample.
        return processor->monoBuffer.getSample(0, kBlock - 1);
    };
    // The first block still uses the gain from before any modulation was computed, 0 dB, so the
    // value is unchanged.
    EXPECT_FLOAT_EQ(monoAfterBlock(), 0.5f);
    // Half the range above 0 dB is +12 dB.
    EXPECT_FLOAT_EQ(monoAfterBlock(), 0.5f * std::pow(10.0f, 12.0f / 20.0f));
}

TEST_F(ProcessorAudio, FreezeSetsTheSpectralWeightToZero)
{
    // Unlinked, so two engines run separately and freeze must reach both.
    setParameter("stereoLink", 0.0f);
    processor->prepareToPlay(kRate, kBlock);
    const auto input = noise(2, kBlock, 9);
    render(input);
    // 10 is the weight without freeze, the same value the NaN test expects as the default.
    EXPECT_EQ(processor->engineSwap()[0].spectWeight.load(), 10.0f);
    processor->setFrozen(true);
    render(input);
    EXPECT_EQ(processor->engineSwap()[0].spectWeight.load(), 0.0f);
    EXPECT_EQ(processor->engineSwap()[1].spectWeight.load(), 0.0f);
    processor->setFrozen(false);
    render(input);
    // Unfreezing restores the weight on the second engine as well.
    EXPECT_EQ(processor->engineSwap()[1].spectWeight.load(), 10.0f);
}

TEST_F(ProcessorAudio, TheHostsTransportDrivesASyncedLfo)
{
    // Synced at the default rate, LFO 1 runs one cycle per beat.
    setParameter("lfo1Sync", 1.0f);
    // At 60 bpm a beat lasts one second, so a block of 512 samples spans 512 / 48000 ≈ 0.0107
    // beats; at 120 bpm the LFO covers twice that.
    const double blockBeats = kBlock / kRate; // beats per block at 60 bpm
    juce::AudioPlayHead::PositionInfo playing;
    playing.setBpm(120.0);
    playing.setIsPlaying(true);
    playing.setPpqPosition(10.25);
    juce::AudioPlayHead::PositionInfo stopped;
    stopped.setBpm(60.0);
    stopped.setIsPlaying(false);
    stopped.setPpqPosition(3.0);
    juce::AudioPlayHead::PositionInfo broken;
    broken.setBpm(std::numeric_limits<double>::quiet_NaN());
    struct Case {
        const char* name;
        std::optional<juce::AudioPlayHead::PositionInfo> position;
        float secondBlockValue;
    };
    // With no play head or a NaN tempo, the LFO free-runs at 120 bpm, so after one block its phase
    // is 2 x blockBeats cycles. Playing at ppq 10.25 puts the phase a quarter cycle in, giving
    // sin(π/2) = 1 regardless of tempo.
    const Case cases[] = {
        {"no play head: 120 bpm, not playing", std::nullopt,
         static_cast<float>(std::sin(2.0 * std::numbers::pi * 2.0 * blockBeats))},
        {"playing: the phase follows the host's position", playing, 1.0f},
        {"stopped at 60 bpm: free running at the host's tempo", stopped,
         static_cast<float>(std::sin(2.0 * std::numbers::pi * blockBeats))},
        {"a tempo that is not a number counts as absent", broken,
         static_cast<float>(std::sin(2.0 * std::numbers::pi * 2.0 * blockBeats))},
    };
    const auto input = noise(2, 2 * kBlock, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FixedPlayHead> head;
        if (c.position)
            head = std::make_unique<FixedPlayHead>(*c.position);
        // A null play head is passed when the case has no position, which is the first case.
        processor->setPlayHead(head.get());
        // Each case prepares again, and the expected values assume the LFO starts its cycle afresh
        // there.
        processor->prepareToPlay(kRate, kBlock);
        render(input);
        EXPECT_NEAR(processor->modSystem.sourceValues()[0], c.secondBlockValue, 1e-5f);
        // Detaches the head before the unique_ptr frees it at the end of the iteration.
        processor->setPlayHead(nullptr);
    }
}

TEST_F(ProcessorAudio, ParametersHoldingNaNGiveFiniteOutputAndTheirDefaults)
{
    setParameter("mix", 0.5f);
    setParameter("lfo1Shape", static_cast<float>(kLfoSquare));
    processor->prepareToPlay(kRate, kBlock);
    // Routes into stickiness and mix make the NaNs pass through the modulation sums as well as the
    // plain parameter reads.
    addRoute(0, "stickiness", 0.3f);
    addRoute(5, "mix", 0.3f);
    for (const char* id :
         {"mix", "inputGain", "outputGain", "stickiness", "spectWeight", "polyphony", "particles", "inHpf",
          "inLpf", "bypass", "lfo1Rate", "lfo1Depth", "env1Attack", "env1Depth"})
        processor->parameters().getRawParameterValue(id)->store(kNaN);
    const auto output = render(noise(2, 20 * kBlock, 11));
    for (const auto& channel : output)
        for (float x : channel)
            ASSERT_TRUE(std::isfinite(x));
    const auto& engine = processor->engineSwap()[0];
    // A NaN parameter falls back to its default: polyphony 5, particles 1000 and spectral weight
    // 10.
    EXPECT_EQ(engine.polyphony.load(), 5);
    EXPECT_EQ(engine.particles.load(), 1000);
    EXPECT_TRUE(std::isfinite(engine.stickiness.load()));
    EXPECT_EQ(engine.spectWeight.load(), 10.0f);
}

TEST_F(ProcessorAudio, TheAuditionIsAddedOnTopAndTheTimerStopsItWhenItsEntryGoes)
{
    const quorin_test::TempFolder samples;
    const auto files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 1, 1.0, 48000);
    ASSERT_TRUE(quorin_test::loadIntoEngines(*processor, files));
    // Under bypass with silent input, anything heard can only be the audition added on top.
    setParameter("bypass", 1.0f);
    processor->prepareToPlay(kRate, kBlock);
    const auto entry = processor->corpusLoader().getEntry(0);
    ASSERT_NE(entry.file, nullptr);
    processor->audition.auditionToggle(0);

    // Silent input under bypass: the output is the file's stored samples, at equal rates unchanged.
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    processOne(buffer);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            ASSERT_FLOAT_EQ(buffer.getSample(c, i),
                            entry.file->pcm[static_cast<std::size_t>(i * 2 + c)] / 32768.0f)
                << "channel " << c << " sample " << i;

    // Removing every entry leaves the audition's index pointing at nothing, and the message
    // thread's timer must reset it to -1.
    processor->corpusLoader().setEntries({});
    ASSERT_TRUE(
        quorin_test::pumpMessagesUntil([&] { return processor->audition.auditionIndex.load() == -1; }, 3000));
    buffer.clear();
    processOne(buffer);
    EXPECT_EQ(buffer.getMagnitude(0, kBlock), 0.0f);
}

// The audition is for listening as it plays: a bounce of silence at Mix 0 stays silent while a sample is
// auditioned, and back in real time the sample is heard again where it was.
TEST_F(ProcessorAudio, TheAuditionIsSilentInAnOfflineRender)
{
    const quorin_test::TempFolder samples;
    const auto files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 1, 1.0, 48000);
    ASSERT_TRUE(quorin_test::loadIntoEngines(*processor, files));
    setParameter("mix", 0.0f);
    processor->setNonRealtime(true);
    processor->prepareToPlay(kRate, kBlock);
    processor->audition.auditionToggle(0);
    // A non-zero auditionPlaying confirms the voice started, so the silence that follows is the
    // offline rule and not a failed start.
    ASSERT_NE(processor->audition.auditionPlaying.load(), 0u);

    juce::AudioBuffer<float> buffer(2, kBlock);
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b) {
        buffer.clear();
        processOne(buffer);
        peak = std::max({peak, buffer.getMagnitude(0, 0, kBlock), buffer.getMagnitude(1, 0, kBlock)});
    }
    EXPECT_EQ(peak, 0.0f);

    // Switching back to real time alone makes the audition audible again from its first block.
    processor->setNonRealtime(false);
    buffer.clear();
    processOne(buffer);
    EXPECT_GT(buffer.getMagnitude(0, 0, kBlock), 0.01f);
}

// A processor that takes any bus layout, to reach the callback without input channels.
class AnyLayoutProcessor : public QuorinProcessor {
public:
    // Accepting every layout lets the test disable the input bus, which the real processor might
    // refuse.
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
};

TEST(ProcessorAudioWithoutInput, NoInputChannelsReadAsSilenceInEveryPath)
{
    quorin_test::TempHome home;
    for (const bool stereoLink : {true, false}) {
        SCOPED_TRACE(stereoLink);
        AnyLayoutProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        // A disabled input bus leaves zero input channels while the buffer still has two output
        // channels.
        layout.inputBuses.add(juce::AudioChannelSet::disabled());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        ASSERT_TRUE(processor.setBusesLayout(layout));
        ASSERT_EQ(processor.getTotalNumInputChannels(), 0);
        auto* link = processor.parameters().getParameter("stereoLink");
        // Both the linked and the unlinked path must read missing input as silence.
        link->setValueNotifyingHost(stereoLink ? 1.0f : 0.0f);
        auto* mix = processor.parameters().getParameter("mix");
        mix->setValueNotifyingHost(0.0f);
        processor.prepareToPlay(kRate, kBlock);
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (int block = 0; block < 20; ++block) {
            // Whatever the host leaves in the output channels is not input.
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.75f, kBlock);
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    ASSERT_EQ(buffer.getSample(c, i), 0.0f);
        }
    }
}

} // namespace
