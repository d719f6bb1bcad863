/*
 * Tests the rules for starting the analysis worker thread. workerTiming turns default analysis
 * parameters into a period with typical and maximum shares, and workerRealtimeOptions turns that
 * timing into real-time options. workerModeIsQos reads the worker-mode variable's text, and
 * startWorkerThread starts a thread and reports which way it started. ScopedWorkerMode sets that
 * variable only for one test's scope. IdleThread is a thread that does nothing but wait, so start
 * results can be checked without any work running.
 */
#include "processor/WorkerStart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

using namespace quorin_plugin;

// Sets or unsets the worker-mode variable for one scope.
class ScopedWorkerMode {
public:
    // A null value unsets the variable so the unset case can be tested; the destructor always
    // unsets it, so no value carries into the next test.
    explicit ScopedWorkerMode(const char* value)
    {
        if (value != nullptr)
            setenv(kWorkerModeVariable, value, 1);
        else
            unsetenv(kWorkerModeVariable);
    }
    ~ScopedWorkerMode() { unsetenv(kWorkerModeVariable); }
};

class IdleThread : public juce::Thread {
public:
    IdleThread() : juce::Thread("idle") {}
    // stopThread(-1) waits with no time limit for run to return, so the thread never outlives its
    // object.
    ~IdleThread() override { stopThread(-1); }
    void run() override
    {
        started.store(true);
        // The loop checks the exit flag again after each wake, so only a signalled exit ends run.
        while (!threadShouldExit())
            wait(-1);
    }
    std::atomic<bool> started{false};
};

// Default parameters give a 24 ms period, so the typical share is 15% of it (3.6 ms) and the
// maximum is 85% of it (20.4 ms); the options carry priority 0 and the period as a whole 24 ms.
TEST(WorkerTiming, PeriodIsOneHopWithTypicalAndMaximumShares)
{
    const WorkerTiming timing = workerTiming(quorin::AnalysisParams{});
    EXPECT_DOUBLE_EQ(timing.periodMs, 24.0);
    EXPECT_DOUBLE_EQ(timing.typicalMs, 0.15 * 24.0);
    EXPECT_DOUBLE_EQ(timing.maximumMs, 0.85 * 24.0);
    const auto options = workerRealtimeOptions(timing);
    EXPECT_EQ(options.priority, 0) << "the lowest real-time priority, below a host's audio thread";
    EXPECT_EQ(options.workDurationMs, 24u);
}

// Only the exact lowercase text passes: a different case, a surrounding space, an empty text or an
// unset variable all select the real-time path.
TEST(WorkerMode, OnlyExactlyQosSelectsTheOrdinaryThread)
{
    struct Case {
        const char* value;
        bool qos;
    };
    const Case cases[] = {{nullptr, false}, {"", false},     {"qos", true},   {"QOS", false},
                          {"Qos", false},   {"qos ", false}, {" qos", false}, {"realtime", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        EXPECT_EQ(workerModeIsQos(c.value), c.qos);
    }
}

// With the mode set to qos, the result is highestPriority and the thread really runs.
TEST(WorkerStartRule, QosStartsAnOrdinaryThreadAndTheModeTextsAreFixed)
{
    const ScopedWorkerMode mode("qos");
    IdleThread thread;
    EXPECT_EQ(startWorkerThread(thread, {}), WorkerStart::highestPriority);
    EXPECT_TRUE(thread.isThreadRunning());
    EXPECT_STREQ(workerModeText(WorkerStart::highestPriority), "highest QoS");
    EXPECT_STREQ(workerModeText(WorkerStart::realtime), "realtime");
}

TEST(WorkerStartRule, AThreadThatStillRunsCannotBeStartedAgain)
{
    const ScopedWorkerMode unset(nullptr);
    IdleThread thread;
    // The second call on a thread that is still running must report notStarted.
    const WorkerStart first = startWorkerThread(thread, {});
    // Real time where the system grants it, else the ordinary fallback.
    EXPECT_NE(first, WorkerStart::notStarted);
    EXPECT_EQ(startWorkerThread(thread, {}), WorkerStart::notStarted);
}

} // namespace
