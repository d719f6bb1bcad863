// The processor across its threads: the host's thread beside a message thread inside the plug-in
// or the host's own, an audio thread under the callback lock, the worker, and the real-time rules
// of the callback over a long run.
#include "AllocationCounter.h"
#include "GeneratedCorpus.h"
#include "LockCounter.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "params/ModRouting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::QuorinProcessor;
using quorin_test::allFinite;
using quorin_test::hostCallback;
using quorin_test::logMessagesStartingWith;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

constexpr int kCorpusFiles = 6;

std::vector<std::string> toneFiles(const quorin_test::TempFolder& folder)
{
    return quorin_test::writeToneFiles(juce::File(folder.path().string()), kCorpusFiles, 4.0);
}

// Stereo input as one host buffer per block.
std::vector<juce::AudioBuffer<float>> inputBlocks(int blocks, std::uint64_t seed)
{
    const auto tones =
        quorin_test::changingStereoTones(static_cast<int>(kRate), blocks * kBlock / kRate, seed);
    std::vector<juce::AudioBuffer<float>> result;
    for (int b = 0; b < blocks; ++b) {
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i, tones[static_cast<std::size_t>((b * kBlock + i) * 2 + c)]);
        result.push_back(std::move(buffer));
    }
    return result;
}

class ProcessorRendering : public testing::Test {
protected:
    quorin_test::TempHome home;
    quorin_test::TempFolder samples;
};

TEST_F(ProcessorRendering, OfflineWithTheWorkerRunningMatchesHopsRunInTheCallback)
{
    const auto files = toneFiles(samples);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kCorpusFiles));
    const auto input = inputBlocks(300, 21);
    for (const bool stereoLink : {true, false}) {
        SCOPED_TRACE(stereoLink ? "stereo link" : "dual mono");
        const auto renderOffline = [&](bool withWorker) {
            QuorinProcessor processor;
            processor.parameters()
                .getParameter("stereoLink")
                ->setValueNotifyingHost(stereoLink ? 1.0f : 0.0f);
            // A preparation in real time starts the worker; a switch to offline afterwards keeps it.
            processor.setNonRealtime(!withWorker);
            processor.prepareToPlay(kRate, kBlock);
            processor.setNonRealtime(true);
            EXPECT_EQ(processor.workerRunning.load(), withWorker);
            EXPECT_TRUE(quorin_test::loadIntoEngines(processor, files));
            std::vector<juce::AudioBuffer<float>> output = input;
            for (auto& block : output)
                hostCallback(processor, block);
            EXPECT_EQ(processor.engineSwap()[0].underruns.load(), 0);
            return output;
        };
        const auto inline_ = renderOffline(false);
        const auto worker = renderOffline(true);
        float peak = 0.0f;
        for (std::size_t b = 0; b < input.size(); ++b)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i) {
                    ASSERT_EQ(worker[b].getSample(c, i), inline_[b].getSample(c, i))
                        << "block " << b << " channel " << c << " sample " << i;
                    peak = std::max(peak, std::abs(worker[b].getSample(c, i)));
                }
        // The corpus sounds: the comparison is not one of silences.
        EXPECT_GT(peak, 0.01f);
    }
}

TEST_F(ProcessorRendering, AWorkerThatCannotStartLeavesTheHopsToTheCallback)
{
    const auto files = toneFiles(samples);
    const auto input = inputBlocks(40, 23);
    QuorinProcessor processor;
    ASSERT_TRUE(quorin_test::loadIntoEngines(processor, files));
    // A thread of the worker object that still runs makes both starts fail, as a system that
    // refuses every new thread would.
    ASSERT_TRUE(processor.worker->startThread());
    processor.prepareToPlay(kRate, kBlock);
    EXPECT_FALSE(processor.workerRunning.load());
    EXPECT_EQ(logMessagesStartingWith("worker thread: ").size(), 1);

    // In real time the callback neither waits nor goes silent: it runs the hops itself.
    float peak = 0.0f;
    for (auto block : input) {
        hostCallback(processor, block);
        peak = std::max(peak, block.getMagnitude(0, kBlock));
    }
    EXPECT_EQ(processor.engineSwap()[0].underruns.load(), 0);
    EXPECT_GT(peak, 0.01f);

    processor.worker->signalThreadShouldExit();
    processor.hopSignal.release();
    EXPECT_TRUE(processor.worker->stopThread(-1));
}

TEST_F(ProcessorRendering, TheCallbackNeverAllocatesOrLocksOverALongRun)
{
    const auto files = toneFiles(samples);
    const auto input = inputBlocks(64, 22);
    for (const bool stereoLink : {true, false}) {
        SCOPED_TRACE(stereoLink ? "stereo link" : "dual mono");
        QuorinProcessor processor;
        processor.parameters().getParameter("stereoLink")->setValueNotifyingHost(stereoLink ? 1.0f : 0.0f);
        processor.parameters().getParameter("lfo1Sync")->setValueNotifyingHost(1.0f);
        juce::ValueTree route(quorin_plugin::tree::route);
        route.setProperty(quorin_plugin::tree::source, 0, nullptr);
        route.setProperty(quorin_plugin::tree::target, "stickiness", nullptr);
        route.setProperty(quorin_plugin::tree::amount, 0.3, nullptr);
        processor.parameters()
            .state.getChildWithName(quorin_plugin::tree::modRouting)
            .appendChild(route, nullptr);
        processor.prepareToPlay(kRate, kBlock);
        ASSERT_TRUE(processor.workerRunning.load());
        ASSERT_TRUE(quorin_test::loadIntoEngines(processor, files));

        // Along the run: engines of other settings handed over, a reset, the first settings again.
        juce::MemoryBlock firstSettings, otherSettings;
        processor.getStateInformation(firstSettings);
        processor.parameters().getParameter("internalBlock")->setValueNotifyingHost(0.0f);
        processor.parameters().getParameter("stereoLink")->setValueNotifyingHost(stereoLink ? 0.0f : 1.0f);
        processor.getStateInformation(otherSettings);
        processor.setStateInformation(firstSettings.getData(), static_cast<int>(firstSettings.getSize()));

        const int builtBefore = logMessagesStartingWith("engines configured: ").size();
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        std::size_t allocations = 0, locks = 0;
        for (int b = 0; b < 4000; ++b) {
            if (b == 1000)
                processor.setStateInformation(otherSettings.getData(),
                                              static_cast<int>(otherSettings.getSize()));
            if (b == 2000)
                processor.reset();
            if (b == 3000)
                processor.setStateInformation(firstSettings.getData(),
                                              static_cast<int>(firstSettings.getSize()));
            const auto& source = input[static_cast<std::size_t>(b) % input.size()];
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom(c, 0, source, c, 0, kBlock);
            {
                const quorin_test::AllocationScope allocationScope;
                const quorin_test::LockScope lockScope;
                processor.processBlock(buffer, midi);
                allocations += allocationScope.count();
                locks += lockScope.count();
            }
            ASSERT_TRUE(allFinite(buffer));
            // Paced loosely, so the worker keeps up and the run covers woken and idle passes.
            if (b % 8 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(allocations, 0u);
        if (quorin_test::LockScope::available()) {
            EXPECT_EQ(locks, 0u);
        }
        EXPECT_EQ(processor.engineSwap().active().setup.linked, stereoLink);
        EXPECT_EQ(logMessagesStartingWith("engines configured: ").size() - builtBefore, 2);
    }
}

// A host's audio thread rendering offline through a corpus while the message thread restores a state:
// the callback lock, only tried here, is never found taken; the callback takes no lock in any block but
// the one that builds the engines of new settings (offline the render builds them itself); and from the
// first latency on no block is silent. The same state builds nothing; other settings build their
// engines once, and the audio passes to them without a gap.
TEST_F(ProcessorRendering, AStateLoadDuringPlaybackNeitherStallsNorSilencesTheAudio)
{
    const auto files = toneFiles(samples);
    const auto input = inputBlocks(64, 24);
    struct Case {
        const char* name;
        bool otherSettings;
        int built;
    };
    for (const Case c : {Case{"the same state", false, 0}, Case{"other engine settings", true, 1}}) {
        SCOPED_TRACE(c.name);
        QuorinProcessor processor;
        processor.setNonRealtime(true);
        processor.prepareToPlay(kRate, kBlock);
        ASSERT_TRUE(quorin_test::loadIntoEngines(processor, files));
        auto* link = processor.parameters().getParameter("stereoLink");
        juce::MemoryBlock state;
        link->setValueNotifyingHost(c.otherSettings ? 0.0f : 1.0f);
        processor.getStateInformation(state);
        link->setValueNotifyingHost(1.0f);
        ASSERT_TRUE(
            quorin_test::pumpMessagesUntil([&] { return !processor.reconfigurePending.load(); }, 5000));
        const int builtBefore = logMessagesStartingWith("engines configured: ").size();
        const int latencyBlocks = processor.getLatencySamples() / kBlock + 1;

        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        int lockTaken = 0, silent = 0, building = 0;
        std::size_t locks = 0;
        std::thread audio([&] {
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            auto& callbackLock = processor.getCallbackLock();
            for (int b = 0; !stop.load(); ++b) {
                const auto& source = input[static_cast<std::size_t>(b) % input.size()];
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, source, ch, 0, kBlock);
                if (!callbackLock.tryEnter()) {
                    ++lockTaken;
                    callbackLock.enter();
                }
                {
                    const auto* inPlay = &processor.engineSwap().newestInPlay();
                    const quorin_test::LockScope lockScope;
                    processor.processBlock(buffer, midi);
                    if (&processor.engineSwap().newestInPlay() != inPlay)
                        ++building;
                    else
                        locks += lockScope.count();
                }
                callbackLock.exit();
                if (b >= latencyBlocks && buffer.getMagnitude(0, kBlock) == 0.0f)
                    ++silent;
                blocks.fetch_add(1);
            }
        });
        ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return blocks.load() >= 50; }, 20000));
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        const int restoredAt = blocks.load();
        // Past the hand-over and three timer ticks of the message thread.
        quorin_test::pumpMessages(700);
        ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return blocks.load() > restoredAt + 100; }, 20000));
        stop.store(true);
        audio.join();

        EXPECT_EQ(lockTaken, 0);
        if (quorin_test::LockScope::available()) {
            EXPECT_EQ(locks, 0u);
        }
        EXPECT_EQ(silent, 0);
        EXPECT_EQ(building, c.built);
        EXPECT_EQ(logMessagesStartingWith("engines configured: ").size() - builtBefore, c.built);
        EXPECT_EQ(processor.linked.load(), !c.otherSettings);
    }
}

// The host calls construction, preparation, state and gestures from its own thread while an audio
// thread runs under the callback lock and the timer re-prepares on the message thread.
void runHostSession(bool messageThreadIsInside)
{
    auto processor = std::make_unique<QuorinProcessor>();
    processor->prepareToPlay(kRate, kBlock);
    quorin_test::PlayingAudioThread audio(*processor, kBlock);

    const auto waitFor = [&](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            if (messageThreadIsInside)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            else
                quorin_test::pumpMessages(5);
        }
        return condition();
    };
    auto* link = processor->parameters().getParameter("stereoLink");
    auto* internal = processor->parameters().getParameter("internalBlock");
    for (int round = 0; round < 4; ++round) {
        link->setValueNotifyingHost(round % 2 == 0 ? 0.0f : 1.0f);
        internal->setValueNotifyingHost(round % 2 == 0 ? 1.0f : 0.5f);
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        processor->parameters().getParameter("mix")->beginChangeGesture();
        processor->parameters().getParameter("mix")->endChangeGesture();
        EXPECT_TRUE(
            waitFor([&] { return logMessagesStartingWith("engines configured: ").size() >= round + 2; }));
    }
    audio.stop();
    EXPECT_GT(audio.blocks.load(), 0);
    EXPECT_TRUE(audio.finite.load());
    processor->releaseResources();
    processor.reset();
}

TEST(ProcessorHostThreads, HostThreadBesideAMessageThreadInsideThePlugin)
{
    quorin_test::TempHome home;
    const quorin_test::SeparateMessageThread messageThread;
    ASSERT_FALSE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    runHostSession(true);
}

TEST(ProcessorHostThreads, HostUserInterfaceThreadIsTheMessageThread)
{
    quorin_test::TempHome home;
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    runHostSession(false);
}

} // namespace
