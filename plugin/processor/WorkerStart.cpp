/*
 * Derives a worker thread's timing from the analysis hop and starts that thread either as a
 * real-time thread or as an ordinary thread of the highest priority. startWorkerThread reads the
 * mode variable, builds real-time options from workerTiming through workerRealtimeOptions, and
 * falls back to startThread when the mode asks for "qos" or the real-time start fails.
 * workerModeText turns the outcome into the word the log uses.
 */
#include "processor/WorkerStart.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorin_plugin {

WorkerTiming workerTiming(const quorin::AnalysisParams& analysis)
{
    WorkerTiming timing;
    // One hop in milliseconds, divided in floating point: a hopSize of 1024 at 48000 Hz gives 1024
    // / 48000 * 1000 ≈ 21.33 ms, so typicalMs ≈ 3.2 ms and maximumMs ≈ 18.13 ms.
    timing.periodMs = static_cast<double>(analysis.hopSize) / analysis.sampleRate * 1000.0;
    timing.typicalMs = kWorkerTypicalShare * timing.periodMs;
    timing.maximumMs = kWorkerMaximumShare * timing.periodMs;
    return timing;
}

juce::Thread::RealtimeOptions workerRealtimeOptions(const WorkerTiming& timing)
{
    juce::Thread::RealtimeOptions options;
    options.priority = kWorkerRealtimePriority;
    // Rounded to whole milliseconds for the integer field: 21.33 becomes 21.
    options.workDurationMs = static_cast<std::uint32_t>(std::lround(timing.periodMs));
    return options;
}

bool workerModeIsQos(const char* value)
{
    return value != nullptr && std::strcmp(value, kWorkerModeQos) == 0;
}

WorkerStart startWorkerThread(juce::Thread& thread, const quorin::AnalysisParams& analysis)
{
    // When the mode is "qos" the && short-circuits, so no real-time start is even tried.
    if (!workerModeIsQos(std::getenv(kWorkerModeVariable)) &&
        thread.startRealtimeThread(workerRealtimeOptions(workerTiming(analysis))))
        return WorkerStart::realtime;
    return thread.startThread(juce::Thread::Priority::highest) ? WorkerStart::highestPriority
                                                               : WorkerStart::notStarted;
}

const char* workerModeText(WorkerStart start)
{
    return start == WorkerStart::realtime ? "realtime" : "highest QoS";
}

} // namespace quorin_plugin
