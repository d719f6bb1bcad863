/*
 * Carries corpus bundles from the loading thread to the hop thread. The loading thread builds a
 * bundle with makeBundle and queues it under the mutex, then raises pendingFlag. The hop thread's
 * take() checks the flag, only tries the lock, and moves the queued bundle into current. The
 * bundle it replaces goes to retired, whose capacity queue() reserved ahead of time.
 * collectGarbage later frees the retired bundles on the message thread. The cached activity
 * pointer lets the hop thread count per-file gain without looking up the bundle.
 */
#include "synthesis/CorpusHandoff.h"

#include <utility>

namespace quorin {

namespace {

// The activity array gets at least one entry, so with 0 files the pointer is still non-null
// (numFiles 0 gives 1 entry).
std::unique_ptr<CorpusBundle> makeBundle(std::shared_ptr<const Corpus> corpus,
                                         std::shared_ptr<const EnabledSet> enabled, std::int32_t numFiles)
{
    auto bundle = std::make_unique<CorpusBundle>();
    bundle->corpus = std::move(corpus);
    bundle->enabled = std::move(enabled);
    bundle->numFiles = numFiles;
    bundle->activity =
        std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(numFiles > 1 ? numFiles : 1));
    return bundle;
}

// A set's frame indices are only valid in the corpus it was built for; no set at all is always valid.
bool fits(const EnabledSet* enabled, const Corpus* corpus)
{
    return enabled == nullptr || (corpus != nullptr && enabled->corpusId == corpus->id);
}

} // namespace

void CorpusHandoff::queue(std::unique_ptr<CorpusBundle> bundle)
{
    // A queued bundle that take never reached is retired rather than freed here, so every bundle
    // is freed by collectGarbage alike.
    if (pending)
        retired.push_back(std::move(pending));
    pending = std::move(bundle);
    // The hop thread retires the bundle it replaces without allocating, so keep room for one more.
    if (retired.capacity() < retired.size() + 1)
        retired.reserve(retired.size() + 4);
    // Release pairs with the acquire in take and hasPending, so a hop thread that sees the flag
    // also sees the queued bundle.
    pendingFlag.store(true, std::memory_order_release);
}

bool CorpusHandoff::setCorpus(std::shared_ptr<const Corpus> corpus, std::shared_ptr<const EnabledSet> enabled)
{
    if (!fits(enabled.get(), corpus.get()))
        return false;
    const auto numFiles = static_cast<std::int32_t>(corpus ? corpus->files.size() : 0);
    // The bundle is allocated before locking, so the mutex is held only for the move and the
    // queue.
    auto bundle = makeBundle(corpus, std::move(enabled), numFiles);
    const std::lock_guard<std::mutex> lock(mutex);
    published = std::move(corpus);
    queue(std::move(bundle));
    return true;
}

bool CorpusHandoff::setEnabledSet(std::shared_ptr<const EnabledSet> enabled)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (pending) {
        if (!fits(enabled.get(), pending->corpus.get()))
            return false;
        // The replaced set is released after unlocking, on this thread.
        std::swap(pending->enabled, enabled);
        return true;
    }
    if (!current || !current->corpus || !fits(enabled.get(), current->corpus.get()))
        return false;
    auto bundle = makeBundle(current->corpus, std::move(enabled), current->numFiles);
    const int count = current->numFiles > 1 ? current->numFiles : 1;
    // Per-file totals carry over, since the corpus, and so its file numbering, is unchanged.
    for (int i = 0; i < count; ++i)
        bundle->activity[i].store(current->activity[i].load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
    queue(std::move(bundle));
    return true;
}

CorpusHandoff::Taken CorpusHandoff::take()
{
    if (!pendingFlag.load(std::memory_order_acquire))
        return Taken::nothing;
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return Taken::nothing;
    // Clearing the flag while holding the mutex is safe: any later queue must take the mutex first
    // and raises the flag again.
    pendingFlag.store(false, std::memory_order_relaxed);
    if (!pending)
        return Taken::nothing;
    // Equal corpus pointers mean only the enabled set changed.
    const bool sameCorpus = current && current->corpus == pending->corpus;
    std::unique_ptr<CorpusBundle> old = std::move(current);
    current = std::move(pending);
    activity = current->activity.get();
    activityCount = current->numFiles;
    if (old)
        retired.push_back(std::move(old)); // room was reserved when the bundle was queued
    return sameCorpus ? Taken::enabledSet : Taken::corpus;
}

void CorpusHandoff::collectGarbage()
{
    // The bundles move into doomed under the lock, and doomed is destroyed after unlocking, so the
    // freeing never holds the mutex the hop thread tries.
    std::vector<std::unique_ptr<CorpusBundle>> doomed;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        doomed.reserve(retired.size());
        for (auto& bundle : retired)
            doomed.push_back(std::move(bundle));
        retired.clear(); // keeps its capacity for the hop thread
    }
}

std::shared_ptr<const Corpus> CorpusHandoff::publishedCorpus()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return published;
}

void CorpusHandoff::addActivity(std::uint32_t file, float gain)
{
    // Unsigned compare: with activityCount 0 every file is rejected.
    if (file < static_cast<std::uint32_t>(activityCount))
        activity[file].fetch_add(gain, std::memory_order_relaxed);
}

float CorpusHandoff::fileActivity(int file) const
{
    if (file < 0 || file >= activityCount)
        return 0.0f;
    return activity[file].load(std::memory_order_relaxed);
}

void CorpusHandoff::decayActivity(float factor)
{
    for (int i = 0; i < activityCount; ++i)
        activity[i].store(activity[i].load(std::memory_order_relaxed) * factor, std::memory_order_relaxed);
}

} // namespace quorin
