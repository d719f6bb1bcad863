// An offline render that meets a change of "Stereo Link" or "Internal Block Size": wherever the change
// comes from (the render thread itself, another thread, a state restored around a block), the render
// never waits for another thread, takes the new engines at the block the session says, tells the
// host their latency and gives the same samples every time.
#include "GeneratedCorpus.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "ThreadTimes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::EngineSetup;
using quorin_plugin::QuorinProcessor;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 120;
constexpr int kChangeBlock = 40;
// Without the mend a block waited 5 s for engines that only the message thread built. No block may
// wait that long: of its time, what it spent neither running nor kept from running by the machine's
// load (blocked, as a thread waiting for another one is) stays under 100 ms; and with its running time
// too, it stays under a second, which catches a wait that spins and allows for a block that first
// touches the new engines' memory on a loaded machine.
// A sanitizer's runtime guards its allocator and its shadow memory with locks of its own, behind which
// a block that builds engines waits for other threads' allocations: there the bounds are ten times as
// long, still far below a wait for another thread.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kSanitizerSlowdown = 10.0;
#else
constexpr double kSanitizerSlowdown = 1.0;
#endif
constexpr double kLongestBlockedMs = 100.0 * kSanitizerSlowdown;
constexpr double kLongestUnloadedMs = 1000.0 * kSanitizerSlowdown;

enum class Way {
    // The render thread sets the parameters, or restores a state, between two blocks.
    parametersOnTheRenderThread,
    stateOnTheRenderThread,
    // Another thread sets the parameters between two blocks while the render holds the message thread.
    parametersFromAnotherThread,
    // Another thread restores a state, and the render runs a block while the restore is half done.
    stateAroundABlock,
};

struct Change {
    const char* name;
    Way way;
    bool linked;       // "Stereo Link" after the change
    int internalIndex; // "Internal Block Size" choice after the change
};

const Change kChanges[] = {
    {"Stereo Link off, set on the render thread", Way::parametersOnTheRenderThread, false, 1},
    {"Internal Block Size 4096, set on the render thread", Way::parametersOnTheRenderThread, true, 2},
    {"both in a state restored on the render thread", Way::stateOnTheRenderThread, false, 0},
    {"both set from another thread", Way::parametersFromAnotherThread, false, 2},
    {"both in a state restored from another thread around a block", Way::stateAroundABlock, false, 0},
};

struct Render {
    std::vector<float> samples; // both channels, interleaved
    double longestBlockedMs = 0.0;
    double longestUnloadedMs = 0.0;
    // The first block after which the engines in play have the new settings, and the latency the host
    // was told then and those engines have; -1 when never.
    int changedAt = -1;
    int reportedLatency = -1;
    int enginesLatency = -1;
};

void setSettings(QuorinProcessor& processor, bool linked, int internalIndex)
{
    auto& parameters = processor.parameters();
    parameters.getParameter("stereoLink")->setValueNotifyingHost(linked ? 1.0f : 0.0f);
    auto* internal = parameters.getParameter("internalBlock");
    internal->setValueNotifyingHost(internal->convertTo0to1(static_cast<float>(internalIndex)));
}

// Runs one block on this thread when another thread asks for it, and lets that thread go on after it.
class BlockOnRequest {
public:
    void request()
    {
        std::unique_lock lock(mutex);
        requested = true;
        wake.notify_all();
        wake.wait(lock, [this] { return done; });
    }
    // Waits for a request, or for the requesting thread to end without one (false).
    bool awaitRequest(const std::atomic<bool>& finished)
    {
        std::unique_lock lock(mutex);
        while (!requested) {
            if (finished.load())
                return false;
            wake.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }
    void finish()
    {
        const std::lock_guard lock(mutex);
        done = true;
        wake.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool requested = false;
    bool done = false;
};

// Calls back on the first change of either setting, on the thread that makes it.
class SettingsWatch : public juce::AudioProcessorValueTreeState::Listener {
public:
    SettingsWatch(juce::AudioProcessorValueTreeState& tree, std::function<void()> onFirst)
        : parameters(tree), first(std::move(onFirst))
    {
        parameters.addParameterListener("stereoLink", this);
        parameters.addParameterListener("internalBlock", this);
    }
    ~SettingsWatch() override
    {
        parameters.removeParameterListener("stereoLink", this);
        parameters.removeParameterListener("internalBlock", this);
    }
    void parameterChanged(const juce::String&, float) override
    {
        if (!called.exchange(true))
            first();
    }

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::function<void()> first;
    std::atomic<bool> called{false};
};

class ProcessorOfflineSettings : public testing::Test {
protected:
    void SetUp() override
    {
        files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 3, 2.0);
        ASSERT_EQ(files.size(), 3u);
        const auto tones =
            quorin_test::changingStereoTones(static_cast<int>(kRate), kBlocks * kBlock / kRate, 31);
        input.assign(tones.begin(), tones.end());
    }

    // A fresh processor rendering offline through the corpus on this thread; the change comes before
    // block kChangeBlock, or around it.
    Render render(const Change& change)
    {
        Render result;
        QuorinProcessor processor;
        processor.setNonRealtime(true);
        processor.prepareToPlay(kRate, kBlock);
        EXPECT_TRUE(quorin_test::loadIntoEngines(processor, files));
        setSettings(processor, change.linked, change.internalIndex);
        juce::MemoryBlock changedState;
        processor.getStateInformation(changedState);
        setSettings(processor, true, 1);
        EngineSetup wanted = processor.engineSwap().newestInPlay().setup;
        wanted.linked = change.linked;
        wanted.internalBlockSize =
            quorin_plugin::kInternalBlockSizes[static_cast<std::size_t>(change.internalIndex)];

        const auto restore = [&] {
            processor.setStateInformation(changedState.getData(), static_cast<int>(changedState.getSize()));
        };
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto processBlock = [&](int b) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample(c, i, input[static_cast<std::size_t>((b * kBlock + i) * 2 + c)]);
            const auto times = quorin_test::timeOnThisThread([&] { processor.processBlock(buffer, midi); });
            result.longestBlockedMs = std::max(result.longestBlockedMs, times.blockedMs());
            result.longestUnloadedMs = std::max(result.longestUnloadedMs, times.unloadedMs());
            for (int i = 0; i < kBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    result.samples.push_back(buffer.getSample(c, i));
            const auto& inPlay = processor.engineSwap().newestInPlay();
            if (result.changedAt < 0 && inPlay.setup == wanted) {
                result.changedAt = b;
                result.reportedLatency = processor.getLatencySamples();
                result.enginesLatency = inPlay.latency;
            }
        };

        for (int b = 0; b < kBlocks; ++b) {
            if (b != kChangeBlock) {
                processBlock(b);
                continue;
            }
            switch (change.way) {
            case Way::parametersOnTheRenderThread:
                setSettings(processor, change.linked, change.internalIndex);
                processBlock(b);
                break;
            case Way::stateOnTheRenderThread:
                restore();
                processBlock(b);
                break;
            case Way::parametersFromAnotherThread:
                std::thread([&] { setSettings(processor, change.linked, change.internalIndex); }).join();
                processBlock(b);
                break;
            case Way::stateAroundABlock: {
                // The restore runs beside a message thread of the plug-in's own, as a Linux host has.
                const quorin_test::SeparateMessageThread messages;
                BlockOnRequest around;
                SettingsWatch watch(processor.parameters(), [&] { around.request(); });
                std::atomic<bool> finished{false};
                std::thread host([&] {
                    restore();
                    finished.store(true);
                });
                const bool halfway = around.awaitRequest(finished);
                EXPECT_TRUE(halfway) << "the restore changed no setting";
                processBlock(b);
                around.finish();
                host.join();
                break;
            }
            }
        }
        return result;
    }

    quorin_test::TempHome home;
    quorin_test::TempFolder samples;
    std::vector<std::string> files;
    std::vector<float> input;
};

TEST_F(ProcessorOfflineSettings, ARenderTakesChangedSettingsAtItsBlockWithoutWaitingAndAlwaysAlike)
{
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        const Render first = render(change);
        const Render second = render(change);
        for (const Render* r : {&first, &second}) {
            EXPECT_LT(r->longestBlockedMs, kLongestBlockedMs);
            EXPECT_LT(r->longestUnloadedMs, kLongestUnloadedMs);
            // Half done, a restore changes nothing yet: its settings take effect at the next block.
            EXPECT_EQ(r->changedAt, change.way == Way::stateAroundABlock ? kChangeBlock + 1 : kChangeBlock);
            EXPECT_EQ(r->reportedLatency, r->enginesLatency);
        }
        ASSERT_EQ(first.samples.size(), second.samples.size());
        float peak = 0.0f;
        for (std::size_t i = 0; i < first.samples.size(); ++i) {
            ASSERT_EQ(first.samples[i], second.samples[i]) << "sample " << i / 2 << " channel " << i % 2;
            if (i / 2 >= static_cast<std::size_t>(kChangeBlock * kBlock))
                peak = std::max(peak, std::abs(first.samples[i]));
        }
        // The comparison is not one of silences: the corpus sounds after the change too.
        EXPECT_GT(peak, 0.01f);
    }
}

} // namespace
