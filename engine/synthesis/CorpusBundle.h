#pragma once

#include "analysis/Corpus.h"
#include "analysis/EnabledSet.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace quorin {

// The unit an engine hands from the loading thread to the hop thread: a corpus, its enabled set and
// the per-file activity (sum of the gains of the grains played from each file).
struct CorpusBundle {
    std::shared_ptr<const Corpus> corpus;
    std::shared_ptr<const EnabledSet> enabled;
    std::unique_ptr<std::atomic<float>[]> activity; // max(1, numFiles) entries
    std::int32_t numFiles = 0;
};

} // namespace quorin
