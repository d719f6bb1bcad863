#include "processor/EngineSwap.h"

#include <algorithm>
#include <cmath>

namespace quorin_plugin {

EngineSwap::EngineSwap()
{
    alive.push_back(std::make_unique<EngineSet>());
    activeSet.store(alive.back().get());
}

EngineSwap::~EngineSwap() = default;

void EngineSwap::giveLatestCorpus(EngineSet& set)
{
    if (latestCorpus == nullptr)
        return;
    for (auto& engine : set.engines)
        engine.setCorpus(latestCorpus, latestEnabled);
}

std::unique_ptr<EngineSet> EngineSwap::removeAlive(EngineSet* set)
{
    const auto found =
        std::find_if(alive.begin(), alive.end(), [set](const auto& owned) { return owned.get() == set; });
    if (found == alive.end())
        return nullptr;
    auto owned = std::move(*found);
    alive.erase(found);
    return owned;
}

void EngineSwap::install(std::unique_ptr<EngineSet> set)
{
    const std::lock_guard<std::mutex> lock(mutex);
    giveLatestCorpus(*set);
    // The message thread may still be reading the engines it had; it frees them on its next collection.
    for (auto& replaced : alive)
        doomed.retire(std::move(replaced));
    alive.clear();
    alive.push_back(std::move(set));
    activeSet.store(alive.back().get());
    incomingSet.store(nullptr);
    offeredSet.store(nullptr);
    retiredSets.store(nullptr);
    hopHolder.store(nobody);
    handOverPosition = 0;
}

bool EngineSwap::restartActive(const EngineSetup& setup)
{
    const std::lock_guard<std::mutex> lock(mutex);
    EngineSet* active = activeSet.load();
    if (!active->isPrepared() || !(active->setup == setup) || incomingSet.load() != nullptr ||
        offeredSet.load() != nullptr)
        return false;
    active->reset();
    hopHolder.store(nobody);
    handOverPosition = 0;
    return true;
}

void EngineSwap::offer(std::unique_ptr<EngineSet> set)
{
    EngineSet* offered = set.get();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        giveLatestCorpus(*set);
        alive.push_back(std::move(set));
    }
    // The earlier offer, when the audio thread has not taken it, is no one else's business any more.
    if (EngineSet* dropped = offeredSet.exchange(offered)) {
        std::unique_ptr<EngineSet> freed;
        const std::lock_guard<std::mutex> lock(mutex);
        freed = removeAlive(dropped);
    }
}

EngineSetup EngineSwap::newestSetup() const
{
    // An offer the audio thread drops meanwhile is freed only by the message thread, which is this caller
    // or kept out by it.
    if (const EngineSet* offered = offeredSet.load())
        return offered->setup;
    return newestInPlay().setup;
}

EngineSet& EngineSwap::newestInPlay() const
{
    EngineSet* handedTo = incomingSet.load();
    return handedTo != nullptr ? *handedTo : *activeSet.load();
}

void EngineSwap::collectGarbage()
{
    // Freed after the lock is let go: an offline render may be waiting for it to hand over its own set.
    std::vector<std::unique_ptr<EngineSet>> freed;
    const std::lock_guard<std::mutex> lock(mutex);
    // The audio thread withdrew these sets before listing them; doomed keeps each until it may go, so the
    // list stays readable.
    for (EngineSet* retired = retiredSets.exchange(nullptr); retired != nullptr;
         retired = retired->nextRetired)
        doomed.retire(removeAlive(retired));
    freed = doomed.takeReleasable();
    for (const auto& set : alive)
        for (auto& engine : set->engines)
            engine.collectGarbage();
}

std::size_t EngineSwap::setCount() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return alive.size() + doomed.retiredCount();
}

void EngineSwap::deliverCorpus(const std::shared_ptr<const quorin::Corpus>& corpus,
                               const std::shared_ptr<const quorin::EnabledSet>& enabled, bool corpusChanged)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (corpusChanged)
        latestCorpus = corpus;
    latestEnabled = enabled;
    for (const auto& set : alive)
        for (auto& engine : set->engines) {
            if (corpusChanged)
                engine.setCorpus(corpus, enabled);
            else
                engine.setEnabledSet(enabled);
        }
}

bool EngineSwap::takeOffer()
{
    if (incomingSet.load() != nullptr || offeredSet.load() == nullptr)
        return false;
    EngineSet* offered = offeredSet.exchange(nullptr);
    if (offered == nullptr)
        return false;
    handOverPosition = 0;
    incomingSet.store(offered);
    return true;
}

bool EngineSwap::handOverWeights(float* weights, int n)
{
    const EngineSet* handedTo = incomingSet.load();
    if (handedTo == nullptr) {
        std::fill(weights, weights + n, 0.0f);
        return false;
    }
    // The new set's output begins one latency after it first heard the input.
    const auto fade = std::max<std::int64_t>(1, std::llround(handedTo->setup.sampleRate * kCrossfadeSeconds));
    const std::int64_t start = handedTo->latency;
    for (int i = 0; i < n; ++i) {
        const std::int64_t into = handOverPosition + i - start;
        weights[i] =
            into < 0 ? 0.0f : std::min(1.0f, static_cast<float>(into + 1) / static_cast<float>(fade));
    }
    handOverPosition += n;
    return handOverPosition >= start + fade;
}

void EngineSwap::finishHandOver()
{
    EngineSet* handedTo = incomingSet.load();
    if (handedTo == nullptr)
        return;
    EngineSet* previous = activeSet.exchange(handedTo);
    incomingSet.store(nullptr);
    retire(previous);
}

void EngineSwap::dropOffer()
{
    if (EngineSet* dropped = offeredSet.exchange(nullptr))
        retire(dropped);
}

void EngineSwap::handOverBuilt(std::unique_ptr<EngineSet> set)
{
    EngineSet* built = set.get();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        giveLatestCorpus(*set);
        // No thread runs its hops yet and the loading thread reaches it only under this lock, so it takes
        // the corpus now as its first pass would, with no busy hand-off lock to miss it.
        for (auto& engine : set->engines)
            engine.takePendingCorpus();
        alive.push_back(std::move(set));
    }
    dropOffer();
    if (EngineSet* handedTo = incomingSet.load()) {
        // Until its output begins, one latency in, the incoming set has not been heard.
        if (handOverPosition <= handedTo->latency) {
            incomingSet.store(nullptr);
            retire(handedTo);
        } else {
            finishHandOver();
        }
    }
    handOverPosition = 0;
    incomingSet.store(built);
}

void EngineSwap::retire(EngineSet* set)
{
    set->nextRetired = retiredSets.load();
    while (!retiredSets.compare_exchange_weak(set->nextRetired, set)) {
    }
}

void EngineSwap::runWorkerPass()
{
    int expected = nobody;
    if (!hopHolder.compare_exchange_strong(expected, worker))
        return;
    {
        const auto pass = doomed.reading();
        processHops();
    }
    hopHolder.store(nobody);
}

bool EngineSwap::tryHoldHops()
{
    int expected = nobody;
    return hopHolder.compare_exchange_strong(expected, audio) || expected == audio;
}

void EngineSwap::releaseHops()
{
    int expected = audio;
    hopHolder.compare_exchange_strong(expected, nobody);
}

void EngineSwap::processHops() const
{
    activeSet.load()->processHops();
    if (EngineSet* handedTo = incomingSet.load())
        handedTo->processHops();
}

bool EngineSwap::takePendingCorpora() const
{
    bool taken = true;
    for (EngineSet* set : {activeSet.load(), incomingSet.load()}) {
        if (set == nullptr)
            continue;
        for (int e = 0; e < set->engineCount(); ++e) {
            auto& engine = set->engines[static_cast<std::size_t>(e)];
            // No hops: only the hand-over that comes first in every pass.
            engine.processHops(0);
            taken = taken && !engine.hasPendingCorpus();
        }
    }
    return taken;
}

bool EngineSwap::hopReady() const
{
    const EngineSet* handedTo = incomingSet.load();
    return activeSet.load()->hopReady() || (handedTo != nullptr && handedTo->hopReady());
}

} // namespace quorin_plugin
