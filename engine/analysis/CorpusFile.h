#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/AnalysisResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorin {

// One loaded sound file: its source audio as 16-bit samples plus its analysis. Built by the loader,
// then frozen and shared as a pointer to const.
struct CorpusFile {
    std::string path;              // source file path (UTF-8), as the loader received it
    std::uint64_t key = 0;         // cache key of the file
    std::int32_t sampleRate = 0;   // source rate in Hz
    std::int32_t numChannels = 0;  // source channel count
    std::int64_t numFrames = 0;    // source frames per channel
    std::vector<std::int16_t> pcm; // interleaved source audio, numFrames * numChannels values
    AnalysisResult analysis;       // the file's frames at the analysis rate
    std::vector<float> melSum;     // per analysis frame: sum of its mel values
    std::vector<float> specSum;    // per analysis frame: sum over stored bins of max(value, 1e-8)

    // Any thread; allocates the result. round(clamp(x, -1, 1) * 32767), ties to even, so the range
    // is symmetric (-32767 .. 32767); readers scale back by 1/32767. Non-finite samples store 0.
    static std::vector<std::int16_t> toInt16(const std::vector<float>& samples);

    // Loader, once the analysis is complete and before the file is shared; allocates both sums.
    void finalize(const AnalysisParams& params);

    // Any thread; no allocation. Bytes held by pcm, spec, mel, quiet, melSum and specSum (sizes).
    std::int64_t memoryBytes() const;
};

} // namespace quorin
