#pragma once

#include "processor/EngineSet.h"
#include "support/DeferredRelease.h"

#include "analysis/Corpus.h"
#include "analysis/EnabledSet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorin_plugin {

// Where the processor's engines live, and how a new preparation takes their place while audio runs.
//
// A set prepared away from the audio thread is offered; the audio thread takes the offer at the start
// of a block and hands over to it: the new set hears the input from then on, the old one goes on
// playing until the new one's output begins (one latency later), then a short crossfade passes to the
// new set and the old one is retired. Neither side ever waits. Retired sets are freed on the message
// thread once no pass of the worker can still be running their hops. Every set in play or offered gets
// each corpus the loading thread hands over, and a new set starts with the last one.
//
// Offline there is no offer: the render thread builds the set it needs itself and hands over to it at
// that block, so that where a change takes effect never depends on another thread.
//
// The thread that runs the hops is the worker, or the audio thread once it holds the hops (when no
// worker runs, and always while the host renders offline); the two never run hops at the same time.
class EngineSwap {
public:
    // Length of the crossfade from the old set to the new one.
    static constexpr double kCrossfadeSeconds = 0.01;

    // An unprepared set in place. Any thread; allocates.
    EngineSwap();
    // The owner's thread, with no audio callback and no worker left; frees every set.
    ~EngineSwap();
    EngineSwap(const EngineSwap&) = delete;
    EngineSwap& operator=(const EngineSwap&) = delete;

    // Preparing or message thread, while no audio callback and no worker pass runs; allocates. Replaces
    // every set by this one at once; the message thread frees the others at its next collection.
    void install(std::unique_ptr<EngineSet> set);
    // Preparing or message thread, while no audio callback and no worker pass runs; no allocation. When
    // the active set has this setup and no other waits to take its place, resets it (which gives what
    // a new set would) and returns true.
    bool restartActive(const EngineSetup& setup);
    // Message or preparing thread; allocates and frees. Queues the set for the audio thread to hand
    // over to; an earlier offer the audio thread has not taken is dropped.
    void offer(std::unique_ptr<EngineSet> set);
    // Message or preparing thread; no allocation. The setup the audio thread ends up with once it took
    // the offer and finished its hand-over.
    EngineSetup newestSetup() const;
    // The set being handed over to, else the active one: the one that plays from now on. Audio thread, or
    // message thread (sets are freed only there); no allocation.
    EngineSet& newestInPlay() const;
    // Message thread; frees the sets the audio thread retired that no worker pass can still use, and
    // what the engines of the others retired.
    void collectGarbage();
    // Any thread; locks briefly. The sets alive: the active one, an offered and an incoming one, and
    // retired ones not freed yet.
    std::size_t setCount() const;

    // The engines of the active set. Message thread (sets are freed only there) or audio thread.
    quorin::Engine& operator[](std::size_t index) const { return active().engines[index]; }
    EngineSet& active() const { return *activeSet.load(); }

    // Loading thread; allocates, locks. Hands the corpus and its enabled set (or the set alone, when
    // the corpus did not change) to both engines of every set.
    void deliverCorpus(const std::shared_ptr<const quorin::Corpus>& corpus,
                       const std::shared_ptr<const quorin::EnabledSet>& enabled, bool corpusChanged);

    // Audio thread; no allocation, never waits. The set being handed over to, or null.
    EngineSet* incoming() const { return incomingSet.load(); }
    // Audio thread; no allocation, never waits. Takes an offer when no hand-over runs; true when one began.
    bool takeOffer();
    // Audio thread; no allocation. The incoming set's share of the output for the next n samples (0
    // until its output begins, then rising to 1), advancing the hand-over; true when it reached 1, after
    // which the caller, done with both sets, finishes the hand-over.
    bool handOverWeights(float* weights, int n);
    // Audio thread; no allocation. Ends a hand-over at once: the incoming set becomes the active one and
    // the old one is retired (the audio thread must not touch it any more).
    void finishHandOver();
    // Audio thread; no allocation, never waits. An offer not taken is retired unheard.
    void dropOffer();
    // Audio thread rendering offline, holding the hops; allocates and locks briefly, never waits for
    // another thread's work. Hands over to a set built on this thread: it takes the last corpus at once,
    // an offer not taken is dropped, and a hand-over still waiting for its new output gives way to this
    // one (the old set keeps playing) while one already crossfading is finished first.
    void handOverBuilt(std::unique_ptr<EngineSet> set);

    // Worker thread; no allocation. One pass of every ready hop of the sets in play, unless the audio
    // thread holds the hops.
    void runWorkerPass();
    // Audio thread; no allocation, never waits. Takes the hops from the worker when no pass of its runs;
    // until releaseHops the worker runs none.
    bool tryHoldHops();
    void releaseHops();
    // The thread that runs the hops; no allocation. Every ready hop of the sets in play.
    void processHops() const;
    // Audio thread; no allocation. Some set in play has a hop ready.
    bool hopReady() const;
    // The thread that runs the hops; no allocation, never waits. Lets the engines in use take what the
    // loading thread handed them; true when none has anything left to take.
    bool takePendingCorpora() const;

private:
    enum HopHolder : int { nobody, worker, audio };

    void retire(EngineSet* set);
    void giveLatestCorpus(EngineSet& set);
    // Under mutex: takes set out of the sets alive.
    std::unique_ptr<EngineSet> removeAlive(EngineSet* set);

    // Every set in play or offered (retired ones until the message thread collects them), and the last
    // corpus handed over; the loading and message threads lock it.
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<EngineSet>> alive;
    std::shared_ptr<const quorin::Corpus> latestCorpus;
    std::shared_ptr<const quorin::EnabledSet> latestEnabled;

    std::atomic<EngineSet*> activeSet{nullptr};
    std::atomic<EngineSet*> incomingSet{nullptr};
    std::atomic<EngineSet*> offeredSet{nullptr};
    std::atomic<EngineSet*> retiredSets{nullptr};
    std::atomic<int> hopHolder{nobody};
    // Under mutex: sets taken out of play that wait for the message thread to free them (a retired one
    // once the worker pass that may use it has ended); each worker pass is a reading span.
    DeferredRelease<std::unique_ptr<EngineSet>> doomed;

    // Audio thread: samples since the hand-over began.
    std::int64_t handOverPosition = 0;
};

} // namespace quorin_plugin
