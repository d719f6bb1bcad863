#pragma once

#include "analysis/CorpusLoader.h"
#include "analysis/LoadStatus.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorin_plugin {

// What one load of the list gave: per path, its file (null when not loaded) and its status.
struct LoadPassResult {
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    std::vector<quorin::LoadStatus> statuses;
    // The first position of every path, by which results go back to the list's entries.
    std::unordered_map<std::string, std::size_t> firstPosition;
    // False when the load was cancelled; the files done before that are still given.
    bool completed = false;
};

// Loading thread; allocates and reads files. Loads paths through loader, reusing existing files, within
// the sample-memory budget of ramBudgetBytes, using and trimming the analysis cache.
LoadPassResult runLoadPass(quorin::CorpusLoader& loader, const std::vector<juce::String>& paths,
                           const std::vector<std::shared_ptr<const quorin::CorpusFile>>& existing,
                           std::uint64_t ramBudgetBytes);

} // namespace quorin_plugin
