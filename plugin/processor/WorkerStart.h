#pragma once

#include "analysis/AnalysisParams.h"

#include <juce_core/juce_core.h>

namespace quorin_plugin {

// The worker's real-time request: the framework's lowest real-time priority, which on Linux is the
// lowest round-robin level, the one the engine pool's threads take (quorin::thread_priority): above
// every ordinary thread, below a host's audio thread and the kernel's own real-time threads, so the
// worker never preempts the host's callback, and the pool threads whose chunks a hop waits for never
// run below it. A period of one analysis hop (24 ms at the analysis parameters in use), of which the
// hops typically take 15 % and never more than 85 %.
inline constexpr int kWorkerRealtimePriority = 0;
inline constexpr double kWorkerTypicalShare = 0.15;
inline constexpr double kWorkerMaximumShare = 0.85;

// The environment variable that chooses an ordinary highest-priority worker, and its one value.
inline constexpr const char* kWorkerModeVariable = "QUORIN_WORKER_MODE";
inline constexpr const char* kWorkerModeQos = "qos";

struct WorkerTiming {
    double periodMs = 0.0;
    double typicalMs = 0.0;
    double maximumMs = 0.0;
};

// The period and processing times for the given analysis. Any thread; no allocation.
WorkerTiming workerTiming(const quorin::AnalysisParams& analysis);

// The framework's real-time options filled from the timing. This framework version takes only the
// priority (SCHED_RR level 1 on Linux, when the system grants it) and, on Apple systems, the period
// as the work duration; the processing times have no field. Any thread.
juce::Thread::RealtimeOptions workerRealtimeOptions(const WorkerTiming& timing);

// True only for the exact, case-sensitive value "qos"; null (unset) and anything else is false.
bool workerModeIsQos(const char* value);

enum class WorkerStart { realtime, highestPriority, notStarted };

// Starts the thread: an ordinary thread of the highest priority when the environment asks for
// "qos", otherwise a real-time thread, falling back to the highest ordinary priority when that
// fails. The environment is read at every call. notStarted when no start succeeded (for instance
// when a thread of that object still runs). The preparing thread; allocates.
WorkerStart startWorkerThread(juce::Thread& thread, const quorin::AnalysisParams& analysis);

// The mode as the log names it: "realtime", or "highest QoS" for the ordinary thread (also for
// a start that did not succeed, which was a request for one). No allocation.
const char* workerModeText(WorkerStart start);

} // namespace quorin_plugin
