#pragma once

#include "synthesis/CorpusBundle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorin {

// Passes new corpora and enabled sets from the loading thread to the hop thread without the hop thread
// ever waiting, allocating or freeing: the loading thread queues a bundle under the mutex, the hop thread
// takes it only when a lock attempt succeeds, and whatever it replaces is retired until the message thread
// frees it in collectGarbage.
class CorpusHandoff {
public:
    enum class Taken { nothing, enabledSet, corpus };

    // Guards the queued, current and retired bundles and the published corpus. The loading and message
    // threads lock it; the hop thread only tries.
    std::mutex mutex;

    CorpusHandoff() = default;
    CorpusHandoff(const CorpusHandoff&) = delete;
    CorpusHandoff& operator=(const CorpusHandoff&) = delete;

    // Loading thread; allocates, may wait for the mutex. Queues a new corpus with its enabled set (which
    // may be missing); false, queueing nothing, when the set was built for another corpus.
    bool setCorpus(std::shared_ptr<const Corpus> corpus, std::shared_ptr<const EnabledSet> enabled);
    // Loading thread; allocates, may wait for the mutex. Queues a new enabled set for the queued or else
    // the current corpus; false, dropping it, when there is none or the set was built for another one.
    bool setEnabledSet(std::shared_ptr<const EnabledSet> enabled);
    // Hop thread; never waits, allocates or frees. Makes the queued bundle current and says what changed.
    Taken take();
    // Any thread; never allocates. A bundle is queued that take has not made current yet.
    bool hasPending() const { return pendingFlag.load(std::memory_order_acquire); }
    // Message thread; frees the retired bundles, may wait for the mutex.
    void collectGarbage();
    // Any thread; locks the mutex briefly. The corpus last given to setCorpus.
    std::shared_ptr<const Corpus> publishedCorpus();

    // Hop thread (or any thread while no hops run); never allocates.
    const CorpusBundle* currentBundle() const { return current.get(); }
    void addActivity(std::uint32_t file, float gain);
    float fileActivity(int file) const;
    void decayActivity(float factor);

private:
    std::unique_ptr<CorpusBundle> pending;
    std::atomic<bool> pendingFlag{false};
    std::unique_ptr<CorpusBundle> current;
    std::vector<std::unique_ptr<CorpusBundle>> retired;
    std::atomic<float>* activity = nullptr;
    std::int32_t activityCount = 0;
    std::shared_ptr<const Corpus> published;

    void queue(std::unique_ptr<CorpusBundle> bundle);
};

} // namespace quorin
