#include "corpus/LoadPass.h"

namespace quorin_plugin {

namespace {

constexpr std::uint64_t kCacheMaxBytes = 4294967296ULL;
constexpr std::int32_t kAnalysisChunkSeconds = 60;

// The path as the loader gets it. Only an absolute path names a file here: one made on another
// platform or relative to nothing would otherwise be looked up against the working folder, so it is
// handed over empty and comes back missing.
std::string loaderPath(const juce::String& path)
{
    return path.startsWithChar('/') ? path.toStdString() : std::string();
}

std::unordered_map<std::string, std::size_t> firstPositions(const std::vector<juce::String>& paths)
{
    std::unordered_map<std::string, std::size_t> positions;
    for (std::size_t i = 0; i < paths.size(); ++i)
        positions.emplace(paths[i].toStdString(), i);
    return positions;
}

} // namespace

LoadPassResult runLoadPass(quorin::CorpusLoader& loader, const std::vector<juce::String>& paths,
                           const std::vector<std::shared_ptr<const quorin::CorpusFile>>& existing,
                           std::uint64_t ramBudgetBytes)
{
    std::vector<std::string> loaderPaths;
    loaderPaths.reserve(paths.size());
    for (const auto& path : paths)
        loaderPaths.push_back(loaderPath(path));
    quorin::CorpusLoader::Options options;
    options.ramBudgetBytes = ramBudgetBytes;
    options.useCache = true;
    options.cacheMaxBytes = kCacheMaxBytes;
    options.analysisChunkSeconds = kAnalysisChunkSeconds;
    LoadPassResult result;
    result.files = loader.load(loaderPaths, existing, result.statuses, options, 0);
    result.completed = !loader.cancel;
    result.firstPosition = firstPositions(paths);
    return result;
}

} // namespace quorin_plugin
