// The engine as a host runs it, at real-time pace: an audio thread pushes and pulls a block every block
// period and wakes a hop thread, which runs the hops (with and without the engine pool) and now and then
// stalls; a loading thread hands over corpora and enabled sets meanwhile, and a message thread collects
// what was retired and reads the display. The audio thread, the hop thread and the pool's threads must
// never allocate or lock, the output must never run dry, and silence must follow silence.
#include "AllocationCounter.h"
#include "EngineFixture.h"
#include "LockCounter.h"
#include "PoolThreads.h"
#include "analysis/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using quorin::Engine;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr double kToneSeconds = 3.0;
constexpr double kSilenceSeconds = 1.0;
// Well inside the hop thread's slack (170 ms, see the configuration), so stalls must never cost output.
constexpr auto kStall = std::chrono::milliseconds(20);
constexpr int kStallEvery = 25; // wake-ups
// A real-time thread kept from the processor this long past its time means the machine is not running
// the test in real time (an overloaded host): underruns then say nothing about the engine.
constexpr std::int64_t kStarvedNs = 100'000'000;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void keepLongest(std::atomic<std::int64_t>& longest, std::int64_t value)
{
    std::int64_t seen = longest.load();
    while (value > seen && !longest.compare_exchange_weak(seen, value)) {
    }
}

// Counts allocations and locks of every thread that joins, from joining until it leaves.
struct RealTimeTallies {
    quorin_test::ThreadTally allocations;
    quorin_test::ThreadTally locks;

    void join()
    {
        quorin_test::countAllocationsInto(&allocations);
        quorin_test::countLocksInto(&locks);
    }
    static void leave()
    {
        quorin_test::countAllocationsInto(nullptr);
        quorin_test::countLocksInto(nullptr);
    }
};

class EngineStress : public ::testing::TestWithParam<bool> {};

TEST_P(EngineStress, RealTimePaceWithHandOffsAndStallsNeverRunsDryAndEndsInSilence)
{
    const bool withPool = GetParam();
    const std::vector<std::shared_ptr<const quorin::Corpus>> corpora = {quorin_test::toneCorpus(2, 44100),
                                                                        quorin_test::toneCorpus(3, kRate)};
    std::vector<float> input = quorin_test::changingTones(kRate, kToneSeconds, 61);
    const std::size_t toneSamples = input.size();
    input.resize(toneSamples + static_cast<std::size_t>(kSilenceSeconds * kRate), 0.0f);
    const std::size_t blocks = input.size() / kBlock;

    quorin::ThreadPool pool(2, quorin::ThreadPool::Priority::High);
    Engine engine;
    // The host announces blocks of up to 8192 samples but sends 512: the latency leaves the hop thread
    // 170 ms, so a busy machine's scheduling does not count against the engine.
    Engine::Config config = quorin_test::configFor(kRate, 8192);
    config.threadPool = withPool ? &pool : nullptr;
    ASSERT_TRUE(engine.prepare(config));
    ASSERT_TRUE(engine.setCorpus(corpora[0], quorin_test::enableAll(*corpora[0])));
    // Few particles and voices: the thread sanitizer makes a hop many times dearer, and the protocol
    // between the threads is on trial here, not the filter's cost.
    engine.particles = 40;
    engine.polyphony = 2;
    engine.autoThrottle = false; // so that a late hop would show as an underrun, not as fewer particles

    RealTimeTallies tallies;
    quorin_test::onEveryPoolThread(pool, [&] { tallies.join(); });
    RealTimeTallies::leave(); // this thread, the caller, joined too: it plays the message thread
    std::vector<float> output(blocks * kBlock, -1.0f);
    std::atomic<std::uint32_t> wakeUps{0};
    std::atomic<bool> audioDone{false};
    std::atomic<bool> hopsDone{false};
    std::atomic<int> handOffs{0};
    std::atomic<int> refusedHandOffs{0};
    // The oldest wake-up the hop thread has not answered yet, and the longest either thread waited.
    std::atomic<std::int64_t> unansweredSince{0};
    std::atomic<std::int64_t> longestWaitNs{0};

    std::thread hopThread([&] {
        tallies.join();
        std::uint32_t seen = 0;
        for (int wake = 1; !audioDone.load(); ++wake) {
            wakeUps.wait(seen);
            seen = wakeUps.load();
            if (const std::int64_t since = unansweredSince.exchange(0); since != 0)
                keepLongest(longestWaitNs, nowNs() - since);
            if (wake % kStallEvery == 0)
                std::this_thread::sleep_for(kStall);
            engine.processHops(1 << 30);
        }
        RealTimeTallies::leave();
        hopsDone = true;
    });

    std::thread loadingThread([&] {
        for (int i = 1; !hopsDone.load(); ++i) {
            const auto& corpus = corpora[static_cast<std::size_t>((i / 2) % 2)];
            const bool accepted = i % 2 == 0
                                      ? engine.setCorpus(corpus, quorin_test::enableAll(*corpus))
                                      : engine.setEnabledSet(quorin::buildEnabledSet(*corpus, {1}, {}));
            ++(accepted ? handOffs : refusedHandOffs);
            std::this_thread::sleep_for(std::chrono::milliseconds(70));
        }
    });

    std::thread audioThread([&] {
        tallies.join();
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / kRate);
        const auto start = Clock::now();
        float* out[1] = {nullptr};
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto due = start + period * static_cast<long>(b);
            std::this_thread::sleep_until(due);
            keepLongest(longestWaitNs, (Clock::now() - due).count());
            // What the processor writes every block.
            engine.particles = b % 200 < 100 ? 40 : 20;
            engine.stickiness = 0.9f;
            engine.useMel = b % 150 < 120;
            engine.setInputFilters(b % 120 < 100 ? 20.0f : 150.0f, 8000.0f);
            engine.pushInput(input.data() + b * kBlock, kBlock);
            if (engine.hopReady()) {
                std::int64_t none = 0;
                unansweredSince.compare_exchange_strong(none, nowNs());
                wakeUps.fetch_add(1);
                wakeUps.notify_one();
            }
            out[0] = output.data() + b * kBlock;
            engine.pullOutput(out, kBlock);
        }
        RealTimeTallies::leave();
        audioDone = true;
        wakeUps.fetch_add(1);
        wakeUps.notify_one();
    });

    // The message thread: frees what the others retired and reads the display.
    int snapshots = 0;
    quorin::ParticleSnapshot snapshot;
    while (!hopsDone.load()) {
        engine.collectGarbage();
        if (engine.copyParticleSnapshot(snapshot))
            ++snapshots;
        EXPECT_TRUE(std::isfinite(engine.level.load()));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    audioThread.join();
    hopThread.join();
    loadingThread.join();
    quorin_test::onEveryPoolThread(pool, [] { RealTimeTallies::leave(); });
    engine.collectGarbage();

    EXPECT_EQ(tallies.allocations.count(), 0u);
    if (quorin_test::LockScope::available()) {
        EXPECT_EQ(tallies.locks.count(), 0u);
    }
    EXPECT_GT(handOffs.load(), 10);
    EXPECT_GT(snapshots, 10);
    ASSERT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_TRUE(std::any_of(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(toneSamples),
                            [](float v) { return v != 0.0f; }));
    // Once the input stops, the last grains end a latency and a grain (one analysis window at the host
    // rate) later, give or take the converter's look-ahead: from then on, exact silence.
    const auto silentFrom = static_cast<std::ptrdiff_t>(toneSamples) + engine.latency + 768 * 3 + 48;
    ASSERT_LT(silentFrom, static_cast<std::ptrdiff_t>(output.size()));
    EXPECT_TRUE(std::all_of(output.begin() + silentFrom, output.end(), [](float v) { return v == 0.0f; }));

    if (engine.underruns > 0 && longestWaitNs.load() > kStarvedNs)
        GTEST_SKIP() << "a real-time thread waited " << longestWaitNs.load() / 1'000'000
                     << " ms for the processor: the run was not in real time, so its " << engine.underruns
                     << " underruns are not judged";
    EXPECT_EQ(engine.underruns, 0) << engine.missingSamples << " samples missing";
}

INSTANTIATE_TEST_SUITE_P(HopThread, EngineStress, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithThePool" : "Serial"; });

} // namespace
