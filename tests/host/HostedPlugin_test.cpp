// The built bundle in a host made of the framework's own VST3 hosting: parameters, latency, buses,
// audio, state calls from the host's threads and repeated loading.
#include "BusLayoutCases.h"
#include "MessageLoop.h"
#include "PluginBundle.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(64) == name)
            return parameter;
    return nullptr;
}

// Renders blocks of deterministic noise through the instance; returns the output of channel c.
std::vector<std::vector<float>> renderNoise(juce::AudioPluginInstance& instance, int channels, int blocks,
                                            std::vector<std::vector<float>>* inputOut = nullptr)
{
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    const auto total = static_cast<std::size_t>(blocks * kBlock);
    std::vector<std::vector<float>> input(static_cast<std::size_t>(channels), std::vector<float>(total));
    std::vector<std::vector<float>> output = input;
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        const auto start = static_cast<std::size_t>(b * kBlock);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < kBlock; ++i) {
                const float x = uniform(generator);
                buffer.setSample(c, i, x);
                input[static_cast<std::size_t>(c)][start + static_cast<std::size_t>(i)] = x;
            }
        instance.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n(buffer.getReadPointer(c), kBlock,
                        output[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(start));
    }
    if (inputOut != nullptr)
        *inputOut = input;
    return output;
}

// The plug-in reports a new latency to the host through a restart request that reaches the
// host's message thread asynchronously, as in any host; this waits for it.
bool waitForLatency(juce::AudioPluginInstance& instance, int latency)
{
    return quorin_test::pumpMessagesUntil([&] { return instance.getLatencySamples() == latency; }, 5000);
}

class HostedPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        juce::String error;
        instance = quorin_test::loadPlugin(kRate, kBlock, error);
        ASSERT_NE(instance, nullptr) << error;
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

    quorin_test::TempHome home;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F(HostedPlugin, DescribesItselfAsTheProduct)
{
    juce::VST3PluginFormat format;
    const auto description = quorin_test::describePlugin(format);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->name, "Orvelant Vimra");
    EXPECT_EQ(description->manufacturerName, "Orvelant");
    EXPECT_EQ(description->version, "1.0.1");
    EXPECT_EQ(description->category, "Fx|Generator");
    EXPECT_FALSE(description->isInstrument);
    EXPECT_EQ(description->numInputChannels, 2);
    EXPECT_EQ(description->numOutputChannels, 2);
}

TEST_F(HostedPlugin, ShowsFiftyThreeParametersWithBypassFlagged)
{
    const auto& parameters = instance->getParameters();
    ASSERT_EQ(parameters.size(), 53);
    EXPECT_EQ(parameters[0]->getName(64), "Polyphony");
    EXPECT_EQ(parameters[18]->getName(64), "LFO 1 Rate");
    EXPECT_EQ(parameters[52]->getName(64), "ENV 5 Depth");
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getName(64), "Bypass");
    EXPECT_EQ(bypass, parameters[17]);
}

TEST_F(HostedPlugin, ReportsTheEnginesLatencyAfterPreparation)
{
    struct Case {
        double rate;
        int latency;
    };
    for (const Case c : {Case{48000.0, 4400}, Case{44100.0, 4210}}) {
        SCOPED_TRACE(c.rate);
        instance->prepareToPlay(c.rate, kBlock);
        EXPECT_TRUE(waitForLatency(*instance, c.latency)) << instance->getLatencySamples();
        instance->releaseResources();
    }
}

TEST_F(HostedPlugin, NegotiatesMatchingMonoOrStereoBusesOnly)
{
    // Switching a bus off is the VST3 host's right, which the framework's wrapper always grants
    // (feeding the processor silence): only the arrangements are negotiated.
    for (const auto& c : quorin_test::busLayoutCases()) {
        if (c.input.isDisabled() || c.output.isDisabled())
            continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(instance->checkBusesLayoutSupported(c.layout()), c.supported);
    }
    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(Set::mono());
    mono.outputBuses.add(Set::mono());
    ASSERT_TRUE(instance->setBusesLayout(mono));
    instance->prepareToPlay(kRate, kBlock);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 1);
    const auto output = renderNoise(*instance, 1, 8);
    for (float x : output[0])
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(HostedPlugin, TheDrySignalArrivesAtExactlyTheReportedLatency)
{
    auto* mix = parameterNamed(*instance, "Mix");
    ASSERT_NE(mix, nullptr);
    mix->setValueNotifyingHost(0.0f);
    instance->setNonRealtime(true);
    instance->prepareToPlay(kRate, kBlock);
    const int latency = 4400;
    ASSERT_TRUE(waitForLatency(*instance, latency)) << instance->getLatencySamples();
    std::vector<std::vector<float>> input;
    const auto output = renderNoise(*instance, 2, 20, &input);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < output[c].size(); ++i)
            ASSERT_EQ(output[c][i], i < static_cast<std::size_t>(latency) ? 0.0f : input[c][i - latency])
                << "channel " << c << " sample " << i;
}

TEST_F(HostedPlugin, StateCallsFromAThreadOtherThanTheMessageThreadComplete)
{
    instance->prepareToPlay(kRate, kBlock);
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
    // The host's worker thread saves and restores while its message thread keeps dispatching
    // (the framework's host locks it for each call) and the audio keeps running here.
    std::thread stateThread([&] {
        for (int i = 0; i < 20; ++i) {
            juce::MemoryBlock state;
            instance->getStateInformation(state);
            instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            rounds.fetch_add(1);
        }
        stop.store(true);
    });
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    ASSERT_TRUE(quorin_test::pumpMessagesUntil(
        [&] {
            buffer.clear();
            instance->processBlock(buffer, midi);
            return stop.load();
        },
        30000));
    stateThread.join();
    EXPECT_EQ(rounds.load(), 20);
}

TEST(HostedPluginLoading, LoadsRunsAndUnloadsTwentyTimesInOneProcess)
{
    quorin_test::TempHome home;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        juce::String error;
        auto instance = quorin_test::loadPlugin(kRate, kBlock, error);
        ASSERT_NE(instance, nullptr) << error;
        instance->prepareToPlay(kRate, kBlock);
        for (const auto& channel : renderNoise(*instance, 2, 4))
            for (float x : channel)
                ASSERT_TRUE(std::isfinite(x));
        instance->releaseResources();
    }
}

} // namespace
