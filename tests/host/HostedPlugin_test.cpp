// The built bundle in a host made of the framework's own VST3 hosting: parameters, latency, buses,
// audio through a generated corpus, saved state, state calls from the host's threads and repeated loading.
#include "AllocationCounter.h"
#include "BusLayoutCases.h"
#include "MessageLoop.h"
#include "PluginBundle.h"
#include "TempHome.h"
#include "ToneFiles.h"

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

// The plug-in's own state inside the host's session block: the framework's VST3 host wraps it.
std::unique_ptr<juce::XmlElement> pluginStateIn(const juce::MemoryBlock& session)
{
    const auto host =
        juce::AudioProcessor::getXmlFromBinary(session.getData(), static_cast<int>(session.getSize()));
    if (host == nullptr || host->getChildByName("IComponent") == nullptr)
        return nullptr;
    juce::MemoryBlock plugin;
    if (!plugin.fromBase64Encoding(host->getChildByName("IComponent")->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(plugin.getData(), static_cast<int>(plugin.getSize()));
}

// The host hands parameter changes to the plug-in with the next audio block, as any VST3 host.
void processSilence(juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock(buffer, midi);
}

// The plug-in reports a new latency to the host through a restart request that reaches the
// host's message thread asynchronously, as in any host; this waits for it.
bool waitForLatency(juce::AudioPluginInstance& instance, int latency)
{
    return quorin_test::pumpMessagesUntil([&] { return instance.getLatencySamples() == latency; }, 5000);
}

// Restores a session of four generated tone files, as a host does, and waits until they are loaded.
void loadToneSession(juce::AudioPluginInstance& instance, const quorin_test::TempHome& home)
{
    const auto files = quorin_test::writeToneFiles(home.folder().getChildFile("samples"), 4, 3.0);
    ASSERT_EQ(files.size(), 4u);
    juce::StringArray paths;
    for (const auto& file : files)
        paths.add(file);
    const auto session = quorin_test::sessionWithSamples(paths);
    instance.setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    const juce::File log = home.folder().getChildFile(".config/Orvelant/Orvelant Vimra/Log.txt");
    ASSERT_TRUE(quorin_test::pumpMessagesUntil(
        [&] { return log.loadFileAsString().contains("corpus rebuilt: 4 files"); }, 120000));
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

TEST_F(HostedPlugin, ReportsItsWholeNumberParametersAsStepped)
{
    struct Case {
        const char* name;
        int steps;
    };
    for (const Case c : {Case{"Polyphony", 16}, Case{"Variation", 33}}) {
        SCOPED_TRACE(c.name);
        auto* parameter = parameterNamed(*instance, c.name);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getNumSteps(), c.steps);
        EXPECT_TRUE(parameter->isDiscrete());
    }
    // A continuous one stays continuous.
    EXPECT_FALSE(parameterNamed(*instance, "Mix")->isDiscrete());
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

TEST_F(HostedPlugin, AnOfflineRenderThroughAGeneratedCorpusIsFiniteAndWetFromTheReportedLatency)
{
    ASSERT_NO_FATAL_FAILURE(loadToneSession(*instance, home));
    instance->setNonRealtime(true);
    instance->prepareToPlay(kRate, kBlock);
    const int latency = 4400;
    ASSERT_TRUE(waitForLatency(*instance, latency)) << instance->getLatencySamples();
    const int blocks = 40;
    const auto tones = quorin_test::changingStereoTones(static_cast<int>(kRate), blocks * kBlock / kRate, 5);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    int firstSound = -1;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i, tones[static_cast<std::size_t>((b * kBlock + i) * 2 + c)]);
        instance->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i) {
                const float x = buffer.getSample(c, i);
                ASSERT_TRUE(std::isfinite(x)) << "block " << b << " channel " << c << " sample " << i;
                if (x != 0.0f && firstSound < 0)
                    firstSound = b * kBlock + i;
                peak = std::max(peak, std::abs(x));
            }
    }
    // At the default mix the output is the corpus alone, which the engines render from the
    // reported latency on.
    EXPECT_GE(firstSound, latency);
    EXPECT_GT(peak, 0.01f);
}

// The host's audio thread, block after block while the plug-in plays a corpus in real time: neither the
// processor nor the framework's VST3 layer around it allocates (that layer copied each bus's channel
// mapping, and with it a heap array, in every block). The framework's host, this test's side, sizes
// its own buffers in its first block, which is not counted.
TEST_F(HostedPlugin, NoBlockAllocatesOnTheAudioThreadWhilePlaying)
{
    ASSERT_NO_FATAL_FAILURE(loadToneSession(*instance, home));
    instance->prepareToPlay(kRate, kBlock);
    const int blocks = 300;
    const auto tones = quorin_test::changingStereoTones(static_cast<int>(kRate), blocks * kBlock / kRate, 9);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    int allocatingBlocks = 0;
    std::size_t allocations = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i, tones[static_cast<std::size_t>((b * kBlock + i) * 2 + c)]);
        if (b == 0) {
            instance->processBlock(buffer, midi);
            continue;
        }
        const quorin_test::AllocationScope scope;
        instance->processBlock(buffer, midi);
        allocations += scope.count();
        allocatingBlocks += scope.count() > 0 ? 1 : 0;
    }
    EXPECT_EQ(allocatingBlocks, 0) << allocations << " allocations in " << blocks << " blocks";
}

TEST_F(HostedPlugin, TheHostsSavedStateRestoresParametersAndSamples)
{
    const juce::StringArray paths{"/nowhere/one.wav", "/nowhere/two.flac"};
    const auto session = quorin_test::sessionWithSamples(paths);
    instance->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    instance->prepareToPlay(kRate, kBlock);
    const auto setAll = [&](juce::AudioPluginInstance& target, float value) {
        for (const char* name : {"Polyphony", "Mix", "LFO 1 Rate"})
            parameterNamed(target, name)->setValueNotifyingHost(value);
        processSilence(target);
    };
    // As the host sees them: near the value set (the plug-in snaps whole-number parameters).
    const auto near = [&](juce::AudioPluginInstance& target, float value) {
        for (const char* name : {"Polyphony", "Mix", "LFO 1 Rate"})
            if (std::abs(parameterNamed(target, name)->getValue() - value) > 0.05f)
                return false;
        return true;
    };
    setAll(*instance, 0.25f);
    juce::MemoryBlock saved;
    instance->getStateInformation(saved);

    // The saved block holds the samples the session gave and the parameters as set.
    const auto pluginState = pluginStateIn(saved);
    ASSERT_NE(pluginState, nullptr);
    const auto* corpus = pluginState->getChildByName("Corpus");
    ASSERT_NE(corpus, nullptr);
    juce::StringArray savedPaths;
    for (const auto* file : corpus->getChildWithTagNameIterator("File"))
        savedPaths.add(file->getStringAttribute("path"));
    EXPECT_EQ(savedPaths, paths);
    juce::MemoryBlock before;
    setAll(*instance, 0.75f);
    instance->getStateInformation(before);
    ASSERT_FALSE(pluginStateIn(before)->isEquivalentTo(pluginState.get(), false));

    // Restored into the same instance after changes, and into a fresh one: the same state again.
    juce::String error;
    auto fresh = quorin_test::loadPlugin(kRate, kBlock, error);
    ASSERT_NE(fresh, nullptr) << error;
    for (auto* target : {instance.get(), fresh.get()}) {
        target->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_TRUE(quorin_test::pumpMessagesUntil([&] { return near(*target, 0.25f); }, 5000));
        juce::MemoryBlock again;
        target->getStateInformation(again);
        const auto restored = pluginStateIn(again);
        ASSERT_NE(restored, nullptr);
        EXPECT_TRUE(restored->isEquivalentTo(pluginState.get(), false)) << restored->toString() << "\n"
                                                                        << pluginState->toString();
    }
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
