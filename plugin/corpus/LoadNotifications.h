#pragma once

#include "analysis/Corpus.h"
#include "analysis/EnabledSet.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorin_plugin {

// What the loading thread tells the rest of the plug-in: files loaded into the list (on the message
// thread, coalesced) and every corpus it hands on (on its own thread), with the list version that
// corpus was read from, so that anyone can ask whether the engines hold what the list names.
class LoadNotifications : private juce::AsyncUpdater {
public:
    using CorpusReadyCallback =
        std::function<void(std::shared_ptr<const quorin::Corpus>, std::shared_ptr<const quorin::EnabledSet>,
                           bool corpusChanged)>;

    // Called on the message thread, coalesced, after a load wrote the files it loaded into the list.
    // Assigned on the message thread before the list is first set.
    std::function<void()> onFilesLoaded;
    // Called on the loading thread after every pass with the corpus, its enabled set and whether the
    // corpus itself changed. Assigned on the message thread before the list is first set.
    CorpusReadyCallback onCorpusReady;

    // Loading thread; no allocation. Posts onFilesLoaded to the message thread.
    void filesLoaded() { triggerAsyncUpdate(); }

    // Loading thread; allocates in the callback. Hands corpus and enabled on, records listVersion (the
    // list's version when the pass read it) as handed, and posts onFilesLoaded.
    void corpusReady(std::uint64_t listVersion, std::shared_ptr<const quorin::Corpus> corpus,
                     std::shared_ptr<const quorin::EnabledSet> enabled, bool corpusChanged);

    // Any thread; no allocation. The last pass handed on the corpus of list version listVersion.
    bool handed(std::uint64_t listVersion) const { return handedVersion.load() == listVersion; }

    // Any thread; no allocation. Drops a posted onFilesLoaded that has not run yet; the owner calls it
    // once its thread has ended, so that nothing arrives while it is destroyed.
    void cancelPosted() { cancelPendingUpdate(); }

private:
    void handleAsyncUpdate() override;

    std::atomic<std::uint64_t> handedVersion{0};
};

} // namespace quorin_plugin
