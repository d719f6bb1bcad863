#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace quorin_plugin {

// What the scanner's thread works on; it may outlive the scanner (SampleScanner.cpp).
struct SampleScanState;

// Walks chosen or dropped paths for sound files on a thread of its own, one request after another,
// so that a large folder never holds up the message thread, and hands each result back on the
// message thread. Its owner ends it on the message thread: the walk in progress is cancelled, stops
// at its next entry, and the thread is waited for until it has ended, so nothing of the walk runs
// on once the owner is gone. Only a walk held in one system call for longer than the wait (a file
// system that stops answering) cannot be waited for without hanging the host: its thread is left
// to end once the call returns, touching nothing but its own state and delivering and logging
// nothing, and the plug-in's library is kept loaded until the process ends so that its code is
// still there.
class SampleScanner {
public:
    // The walk: the sound files paths name, nothing once cancel is raised. Called on the scanner's
    // thread.
    using Walk =
        std::function<juce::StringArray(const juce::StringArray& paths, const std::atomic<bool>& cancel)>;
    // Receives a request's sound files on the message thread.
    using Found = std::function<void(const juce::StringArray& files)>;

    // How long the destructor waits for the thread: a walk stops at its next entry, within
    // milliseconds on a file system that answers, however loaded the machine.
    static constexpr int kStopWaitMs = 2000;

    // Message thread; allocates. The thread starts with the first request.
    SampleScanner();
    // Message thread (or a thread holding the message-manager lock). Cancels what is queued or
    // running; waits at most kStopWaitMs for the thread to end (logging a walk it leaves behind).
    // No result is delivered from then on.
    ~SampleScanner();

    SampleScanner(const SampleScanner&) = delete;
    SampleScanner& operator=(const SampleScanner&) = delete;

    // Message thread; allocates (and starts the thread the first time). Queues a walk of paths; found
    // gets its result on the message thread once it is done, unless the scanner is gone by then.
    void scan(const juce::StringArray& paths, Found found);

    // Any thread; no allocation. A request is queued, being walked or waiting to be delivered.
    bool busy() const;

    // The walk of the requests queued from now on (scanSoundFiles by default); a test program may
    // hold it up. Message thread.
    Walk walk;

private:
    std::shared_ptr<SampleScanState> shared;
    std::thread thread;
};

} // namespace quorin_plugin
