/*
 * Runs sound-file walks on one worker thread, fed through a queue in shared state, and posts each
 * result back through the message loop. scan starts the thread on first use and enqueues a
 * request. runScans waits on wake, walks, and delivers. The destructor raises cancel and stopping,
 * then waits on ended for finished. The thread and every posted callback hold the state by
 * shared_ptr, so a detached thread or a late callback still has it after the scanner is gone, and
 * ownerAlive makes such a callback do nothing.
 */
#include "corpus/SampleScanner.h"

#include "corpus/SampleScan.h"
#include "support/Log.h"
#include "support/OwnLibrary.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>

namespace quorin_plugin {

namespace {

// The walk is copied when queued, so a later change to SampleScanner::walk leaves queued requests
// as they were.
struct Request {
    juce::StringArray paths;
    SampleScanner::Walk walk;
    SampleScanner::Found found;
};

} // namespace

// Everything the thread touches: it may outlive the scanner when a walk does not end in time.
struct SampleScanState {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<Request> queue;
    bool stopping = false;
    bool finished = false;
    std::atomic<bool> cancel{false};
    // Requests not yet delivered.
    std::atomic<int> outstanding{0};
    // Cleared on the message thread when the scanner goes; read there before each delivery.
    std::atomic<bool> ownerAlive{true};
};

namespace {

void deliver(const std::shared_ptr<SampleScanState>& shared, SampleScanner::Found found,
             juce::StringArray files)
{
    // The callback holds shared, so the state lives until it runs. ownerAlive is read on the
    // message thread, where the destructor clears it, and outstanding is decremented only while
    // the owner exists.
    juce::MessageManager::callAsync([shared, found = std::move(found), files = std::move(files)] {
        if (!shared->ownerAlive.load())
            return;
        --shared->outstanding;
        if (found)
            found(files);
    });
}

void runScans(const std::shared_ptr<SampleScanState>& shared)
{
    pthread_setname_np(pthread_self(), "Quorin Scanner");
    for (;;) {
        Request request;
        {
            std::unique_lock lock(shared->mutex);
            // stopping is checked before the queue, so requests still queued at shutdown are
            // dropped without being walked.
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            if (shared->stopping)
                break;
            request = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        // Walked outside the lock, so scan can enqueue in the meantime.
        auto files = request.walk(request.paths, shared->cancel);
        // cancel is raised only by the destructor; the walk's result is then discarded and the
        // loop ends.
        if (shared->cancel.load())
            break;
        deliver(shared, std::move(request.found), std::move(files));
    }
    // Set under the mutex, so the destructor's wait_for predicate cannot miss it.
    const std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->ended.notify_all();
}

} // namespace

SampleScanner::SampleScanner()
    : walk([](const juce::StringArray& paths, const std::atomic<bool>& cancel) {
          return scanSoundFiles(paths, kSlowScanMs, &cancel);
      }),
      shared(std::make_shared<SampleScanState>())
{
}

SampleScanner::~SampleScanner()
{
    if (!thread.joinable())
        return;
    // ownerAlive is cleared before any wait, so deliveries already posted do nothing. cancel is
    // raised before the lock is taken, so a running walk sees it without the mutex.
    shared->ownerAlive = false;
    shared->cancel = true;
    std::unique_lock lock(shared->mutex);
    shared->stopping = true;
    shared->wake.notify_all();
    // When this is true, runScans has left its loop and only returns, so the join is short.
    const bool ended = shared->ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                              [this] { return shared->finished; });
    lock.unlock();
    if (ended) {
        thread.join();
        return;
    }
    // A walk stuck in the file system (a hung network folder) must not hang the host, nor find its
    // code unloaded when the call returns.
    const bool kept = keepOwnLibraryLoaded();
    logMessage(juce::String("sample scan: a folder walk did not stop within ") + juce::String(kStopWaitMs) +
               " ms (a file system that does not answer?); it ends when its file system call returns" +
               (kept ? "" : ", and the plug-in's library could not be kept loaded for it"));
    // The detached thread still holds its own shared_ptr, so the state it touches stays valid.
    thread.detach();
}

void SampleScanner::scan(const juce::StringArray& paths, Found found)
{
    if (!thread.joinable())
        thread = std::thread([state = shared] { runScans(state); });
    // Counted before queuing, so busy() is true from the moment scan returns until the result is
    // delivered.
    ++shared->outstanding;
    const std::lock_guard lock(shared->mutex);
    shared->queue.push_back({paths, walk, std::move(found)});
    shared->wake.notify_all();
}

bool SampleScanner::busy() const
{
    return shared->outstanding.load() > 0;
}

} // namespace quorin_plugin
