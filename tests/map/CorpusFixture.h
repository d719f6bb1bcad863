#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/Corpus.h"

namespace quorin_test {

// A corpus whose files hold only the given mel rows (frames x numMels values per file, numMels >= 1).
inline quorin::Corpus makeMelCorpus(const std::vector<std::vector<float>>& melPerFile, std::int32_t numMels,
                                    quorin::AnalysisParams params = {})
{
    params.numMels = numMels;
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    for (const std::vector<float>& mel : melPerFile) {
        auto file = std::make_shared<quorin::CorpusFile>();
        file->analysis.numFrames = static_cast<std::int32_t>(mel.size() / static_cast<std::size_t>(numMels));
        file->analysis.mel = mel;
        files.push_back(std::move(file));
    }
    return quorin::Corpus(std::move(files), params);
}

// A corpus of files with the given frame counts and 4 bands of constant, audible mel values.
inline quorin::Corpus makeFlatCorpus(const std::vector<std::int32_t>& frameCounts)
{
    std::vector<std::vector<float>> mel;
    for (const std::int32_t frames : frameCounts)
        mel.emplace_back(static_cast<std::size_t>(frames) * 4u, 0.5f);
    return makeMelCorpus(mel, 4);
}

// A corpus analysed without mel bands: frames but no mel values.
inline quorin::Corpus makeBandlessCorpus(const std::vector<std::int32_t>& frameCounts)
{
    quorin::AnalysisParams params;
    params.numMels = 0;
    std::vector<std::shared_ptr<const quorin::CorpusFile>> files;
    for (const std::int32_t frames : frameCounts) {
        auto file = std::make_shared<quorin::CorpusFile>();
        file->analysis.numFrames = frames;
        files.push_back(std::move(file));
    }
    return quorin::Corpus(std::move(files), params);
}

} // namespace quorin_test
