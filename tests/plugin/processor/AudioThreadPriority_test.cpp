// The standalone program's audio callback, which the framework's ALSA thread runs as an ordinary
// thread, moves into the real-time class above the hop worker at its first block after a preparation; a
// refusal is logged once; a plug-in leaves its host's audio thread as the host made it.
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "RealtimePermission.h"
#include "processor/AudioThreadPriority.h"

#include <gtest/gtest.h>

#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::QuorinProcessor;
using quorin_test::Scheduling;
using quorin_test::schedulingOf;
using Wrapper = juce::AudioProcessor::WrapperType;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// A processor made as the given wrapper makes it.
std::unique_ptr<QuorinProcessor> processorMadeBy(Wrapper wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<QuorinProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Plays a few blocks on a new thread that starts in the given class, as a device's or host's audio
// thread; the thread's class after them ({-1, -1} when the thread could not take its starting class).
Scheduling classAfterBlocks(QuorinProcessor& processor, Scheduling start)
{
    Scheduling after;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = start.priority;
        if (pthread_setschedparam(pthread_self(), start.policy, &param) != 0)
            return;
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int b = 0; b < 4; ++b) {
            buffer.clear();
            quorin_test::hostCallback(processor, buffer);
        }
        after = schedulingOf(pthread_self());
    }).join();
    return after;
}

class AudioThreadPriority : public testing::Test {
protected:
    quorin_test::TempHome home;
};

TEST_F(AudioThreadPriority, TheStandalonesCallbackRunsAboveTheWorkerAndAHostsThreadStaysAsItIs)
{
    if (!quorin_test::realtimeGranted())
        GTEST_SKIP()
            << "the system refuses real-time scheduling here, so no thread can rise above the worker";
    const int lowest = sched_get_priority_min(SCHED_RR);
    const Scheduling ordinary{SCHED_OTHER, 0};
    const Scheduling raised{SCHED_RR, quorin_plugin::kStandaloneAudioLevel};
    struct Case {
        std::string name;
        Wrapper wrapper;
        Scheduling start;
        Scheduling expected;
    };
    const std::vector<Case> cases = {
        {"standalone, the ALSA thread", juce::AudioProcessor::wrapperType_Standalone, ordinary, raised},
        {"standalone, a device thread at the worker's level", juce::AudioProcessor::wrapperType_Standalone,
         Scheduling{SCHED_RR, lowest}, raised},
        {"standalone, a device thread already above the worker", juce::AudioProcessor::wrapperType_Standalone,
         Scheduling{SCHED_FIFO, lowest + 19}, Scheduling{SCHED_FIFO, lowest + 19}},
        {"plug-in, an ordinary host thread", juce::AudioProcessor::wrapperType_VST3, ordinary, ordinary},
        {"plug-in, a host thread at the lowest level", juce::AudioProcessor::wrapperType_VST3,
         Scheduling{SCHED_RR, lowest}, Scheduling{SCHED_RR, lowest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto processor = processorMadeBy(c.wrapper);
        // A device opened anew calls back on a new thread, which rises too.
        for (int preparation = 0; preparation < 2; ++preparation) {
            SCOPED_TRACE(preparation);
            processor->prepareToPlay(kRate, kBlock);
            ASSERT_TRUE(processor->workerRunning.load());
            const Scheduling worker =
                schedulingOf(reinterpret_cast<pthread_t>(processor->worker->getThreadId()));
            const Scheduling after = classAfterBlocks(*processor, c.start);
            EXPECT_EQ(after.policy, c.expected.policy);
            EXPECT_EQ(after.priority, c.expected.priority);
            if (c.wrapper == juce::AudioProcessor::wrapperType_Standalone) {
                EXPECT_GT(after.priority, worker.priority) << "the hops can pre-empt the callback they serve";
            }
        }
        processor->releaseResources();
    }
    EXPECT_TRUE(quorin_test::logMessagesStartingWith("audio thread: ").isEmpty());
}

TEST_F(AudioThreadPriority, ARefusalLeavesTheThreadAsItWasAndIsLoggedOnce)
{
    auto processor = processorMadeBy(juce::AudioProcessor::wrapperType_Standalone);
    for (int preparation = 0; preparation < 2; ++preparation) {
        SCOPED_TRACE(preparation);
        processor->prepareToPlay(kRate, kBlock);
        Scheduling after;
        quorin_test::runWithoutRealtimePermission([&] {
            after = classAfterBlocks(*processor, Scheduling{SCHED_OTHER, 0});
        });
        EXPECT_EQ(after.policy, SCHED_OTHER);
        // The processor's timer writes the log, on the message thread.
        quorin_test::pumpMessagesUntil(
            [] { return !quorin_test::logMessagesStartingWith("audio thread: ").isEmpty(); }, 5000);
        quorin_test::pumpMessages(500);
    }
    EXPECT_EQ(quorin_test::logMessagesStartingWith("audio thread: ").size(), 1);
    EXPECT_EQ(quorin_test::logMessagesStartingWith(
                  "audio thread: real-time refused, the hops of the worker may pre-empt it")
                  .size(),
              1);
    processor->releaseResources();
}

} // namespace
