#pragma once

#include "corpus/LoadPass.h"

#include "analysis/Corpus.h"
#include "analysis/LoadStatus.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorin_plugin {

// One sample of the list. A plain value: copies share the loaded file.
struct SampleEntry {
    juce::String path;
    bool muted = false;
    bool soloed = false;
    // Kept for the saved state only.
    bool selected = false;
    std::int32_t status = quorin::LoadStatus::Pending;
    // Why the file is not loaded; empty once it loads.
    juce::String message;
    bool fromCache = false;
    // Handed back to the loader as an existing file; its 16-bit audio also serves audition.
    std::shared_ptr<const quorin::CorpusFile> file;
    // Position in the current corpus, -1 when not in it.
    std::int32_t fileIndex = -1;
    double seconds = 0.0;
};

// The user's sample list with the load state of each sample, and a revision that counts its changes.
// It takes no lock of its own: its owner holds one lock around every call but revision(), so that the
// list and what the owner publishes from it change together.
class SampleList {
public:
    using Files = std::vector<std::shared_ptr<const quorin::CorpusFile>>;

    // Under the owner's lock; allocates. Replaces the list, keeping the loaded state of every path that
    // is loaded now and the failure of every path that failed.
    void replace(const std::vector<SampleEntry>& list);

    // Under the owner's lock; no allocation. The list as it stands.
    const std::vector<SampleEntry>& entries() const { return list; }

    // Under the owner's lock; allocates. A copy of entry index, or a default entry outside the list.
    SampleEntry entry(int index) const;

    // Any thread, no lock; no allocation. Changes whenever anything in the list does, and only then.
    std::uint64_t revision() const { return changes.load(); }

    // Under the owner's lock; allocates. The paths in order, and the loaded files in order.
    std::vector<juce::String> paths() const;
    Files loadedFiles() const;

    // Under the owner's lock; no allocation. Every entry without a loaded file shows that it loads.
    void markLoading();

    // Under the owner's lock; no allocation. Writes a load's files and failures to the entries of their
    // paths (the list may have been replaced during the load). True when an entry changed.
    bool applyResults(const LoadPassResult& result);

    // Under the owner's lock; allocates. The loaded files in order, each entry's fileIndex set to its
    // position among them.
    Files assignFileIndices();

    // Under the owner's lock; allocates. The mute and solo flags of the entries in the corpus, in order.
    void corpusFlags(std::vector<std::uint8_t>& muted, std::vector<std::uint8_t>& soloed) const;

private:
    std::vector<SampleEntry> list;
    std::atomic<std::uint64_t> changes{0};
};

} // namespace quorin_plugin
