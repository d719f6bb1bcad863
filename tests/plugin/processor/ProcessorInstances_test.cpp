// Several instances of the plug-in in one process, as a session with several tracks has them: the
// threads they bring, the one engine pool they share, the real-time class of the threads a hop waits
// on, and every instance's hops running beside the others'.
#include "GeneratedCorpus.h"
#include "PoolThreads.h"
#include "ProcessorFixture.h"
#include "RealtimePermission.h"
#include "TempFolder.h"

#include "analysis/SharedPools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::QuorinProcessor;
using quorin_test::hostCallback;
using quorin_test::logMessagesStartingWith;
using quorin_test::Scheduling;
using quorin_test::schedulingOf;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

int processThreads()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

using Instances = std::vector<std::unique_ptr<QuorinProcessor>>;

// Adds prepared instances until there are `count`.
void growTo(Instances& instances, std::size_t count)
{
    while (instances.size() < count) {
        instances.push_back(std::make_unique<QuorinProcessor>());
        instances.back()->prepareToPlay(kRate, kBlock);
    }
}

// Plays every instance's audio thread for `blocks` blocks of changing tones, one instance after the
// other in each block as a host's audio thread does, then waits until every instance's worker has run
// every hop that input made ready. True when all did in time; `sounded` counts the instances whose
// hops chose frames.
bool playAll(Instances& instances, int blocks, int& sounded)
{
    const auto tones = quorin_test::changingStereoTones(static_cast<int>(kRate), blocks * kBlock / kRate, 5);
    juce::AudioBuffer<float> buffer(2, kBlock);
    std::vector<bool> chose(instances.size(), false);
    for (int b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < instances.size(); ++i) {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < kBlock; ++s)
                    buffer.setSample(c, s, tones[static_cast<std::size_t>((b * kBlock + s) * 2 + c)]);
            hostCallback(*instances[i], buffer);
            chose[i] = chose[i] || instances[i]->engineSwap()[0].chosenCount.load() > 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // 384 analysis samples a hop, a window of 768: the hops the input made ready.
    const auto hops = static_cast<std::int64_t>((blocks * kBlock / kRate * 16000.0 - 768) / 384) + 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool allRan = true;
        for (auto& instance : instances)
            allRan = allRan && instance->engineSwap()[0].vizHop.load() >= hops;
        if (allRan)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A worker that fell behind the host (as under a sanitizer) ran its hops of tones after the last block.
    for (std::size_t i = 0; i < instances.size(); ++i)
        chose[i] = chose[i] || instances[i]->engineSwap()[0].chosenCount.load() > 0;
    sounded = static_cast<int>(std::count(chose.begin(), chose.end(), true));
    return true;
}

class ProcessorInstances : public testing::Test {
protected:
    quorin_test::TempHome home;
    quorin_test::TempFolder samples;
};

TEST_F(ProcessorInstances, EachFurtherInstanceBringsOnlyItsWorkerAndLoadingThread)
{
    const int before = processThreads();
    Instances instances;
    growTo(instances, 1);
    const int one = processThreads();
    growTo(instances, 4);
    const int four = processThreads();
    growTo(instances, 20);
    const int twenty = processThreads();

    // The first also brings the process's engine pool (and the framework's timer thread, when no timer
    // ran before); the analysis pool starts its threads only when a corpus loads.
    const int pool = quorin::ThreadPool::defaultEngineThreads();
    EXPECT_GE(one - before, pool + 2);
    EXPECT_LE(one - before, pool + 3);
    EXPECT_EQ(four - one, 3 * 2);
    EXPECT_EQ(twenty - one, 19 * 2);
    for (const auto& instance : instances) {
        EXPECT_EQ(instance->enginePool, instances.front()->enginePool);
        EXPECT_EQ(instance->analysisPool, instances.front()->analysisPool);
        EXPECT_TRUE(instance->workerRunning.load());
    }

    // The pools end with the last instance that holds them.
    const std::weak_ptr<quorin::ThreadPool> enginePool = instances.front()->enginePool;
    instances.clear();
    EXPECT_TRUE(enginePool.expired());
    EXPECT_LE(processThreads(), before + 1);
}

TEST_F(ProcessorInstances, EveryInstanceRunsItsHopsBesideTheOthers)
{
    const auto files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 4, 3.0);
    Instances instances;
    growTo(instances, 4);
    for (std::size_t i = 0; i < instances.size(); ++i) {
        // Dual mono on two of them, so both engines of an instance share the pool too.
        instances[i]
            ->parameters()
            .getParameter("stereoLink")
            ->setValueNotifyingHost(i % 2 == 0 ? 1.0f : 0.0f);
        instances[i]->prepareToPlay(kRate, kBlock);
        ASSERT_TRUE(quorin_test::loadIntoEngines(*instances[i], files)) << i;
    }
    int sounded = 0;
    ASSERT_TRUE(playAll(instances, 200, sounded)) << "an instance's worker fell behind for good";
    EXPECT_EQ(sounded, 4) << "every instance's hops chose frames";
    for (std::size_t i = 0; i < instances.size(); ++i) {
        if (!instances[i]->linked.load()) {
            EXPECT_GT(instances[i]->engineSwap()[1].vizHop.load(), 0) << i;
        }
    }
}

// The engine pool's threads run a hop of the worker in the worker's class and level, and a hop of an
// offline render, which runs on the host's ordinary render thread, as ordinary threads.
TEST_F(ProcessorInstances, TheEnginePoolRunsTheWorkersHopsAtItsRealtimeLevelAndOfflineHopsAsOrdinaryThreads)
{
    if (!quorin_test::realtimeGranted())
        GTEST_SKIP() << "the system refuses real-time scheduling here";
    Instances instances;
    growTo(instances, 2);
    Scheduling worker;
    for (const auto& instance : instances) {
        ASSERT_TRUE(instance->workerRunning.load());
        worker = schedulingOf(reinterpret_cast<pthread_t>(instance->worker->getThreadId()));
        EXPECT_EQ(worker.policy, SCHED_RR);
        EXPECT_EQ(worker.priority, sched_get_priority_min(SCHED_RR))
            << "below a host's audio thread, not at the maximum";
    }
    quorin::ThreadPool& pool = *instances.front()->enginePool;
    ASSERT_TRUE(pool.realtime());
    for (const Scheduling& caller : {worker, Scheduling{SCHED_OTHER, 0}}) {
        SCOPED_TRACE(caller.policy == SCHED_OTHER ? "an offline render's thread" : "the worker's class");
        std::vector<Scheduling> seen;
        std::thread([&] {
            sched_param param{};
            param.sched_priority = caller.priority;
            if (pthread_setschedparam(pthread_self(), caller.policy, &param) == 0)
                seen = quorin_test::workerScheduling(pool);
        }).join();
        ASSERT_EQ(static_cast<int>(seen.size()), pool.numThreads());
        for (const Scheduling& s : seen) {
            EXPECT_EQ(s.policy, caller.policy);
            EXPECT_EQ(s.priority, caller.priority);
        }
    }
    EXPECT_TRUE(logMessagesStartingWith("engine pool: ").isEmpty());
}

TEST_F(ProcessorInstances, WhereRealTimeIsRefusedTheLogSaysSoAndTheHopsStillRun)
{
    const auto files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 3, 3.0);
    // The process's pool, made by a thread the system refuses real time; the instances take it.
    std::shared_ptr<quorin::ThreadPool> refusedPool;
    quorin_test::runWithoutRealtimePermission([&] { refusedPool = quorin::sharedEnginePool(); });
    ASSERT_FALSE(refusedPool->realtime());
    Instances instances;
    instances.push_back(std::make_unique<QuorinProcessor>());
    instances.push_back(std::make_unique<QuorinProcessor>());
    quorin_test::runWithoutRealtimePermission([&] {
        for (auto& instance : instances)
            instance->prepareToPlay(kRate, kBlock);
    });
    for (auto& instance : instances) {
        EXPECT_EQ(instance->enginePool, refusedPool);
        EXPECT_TRUE(instance->workerRunning.load());
        ASSERT_TRUE(quorin_test::loadIntoEngines(*instance, files));
    }
    EXPECT_EQ(logMessagesStartingWith("worker thread: ").size(), 2);
    EXPECT_EQ(logMessagesStartingWith("worker thread: highest QoS").size(), 2);
    EXPECT_EQ(logMessagesStartingWith("engine pool: ").size(), 1) << "once for the shared pool";
    EXPECT_EQ(logMessagesStartingWith("engine pool: " + juce::String(refusedPool->numThreads()) +
                                      " threads, real-time refused")
                  .size(),
              1);
    int sounded = 0;
    ASSERT_TRUE(playAll(instances, 120, sounded));
    EXPECT_EQ(sounded, 2);
}

} // namespace
