#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/CorpusFile.h"
#include "analysis/FrameRef.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quorin {

// An immutable list of corpus files joined into one global frame index. The per-file row pointers
// point into the files' own vectors (kept alive by `files`), so any frame's rows are reached by two
// indexed reads without touching the shared pointers.
struct Corpus {
    AnalysisParams params;
    std::vector<std::shared_ptr<const CorpusFile>> files;
    std::vector<FrameRef> frames;               // position = global frame index
    std::vector<std::uint32_t> fileFrameStart;  // per file: global index of its first frame
    std::vector<const float*> fileMel;          // per file: start of its mel rows
    std::vector<const std::uint16_t*> fileSpec; // per file: start of its binary16 spectrum rows
    std::vector<const float*> fileMelSum;       // per file: start of its melSum
    std::vector<const float*> fileSpecSum;      // per file: start of its specSum
    std::vector<const std::uint8_t*> fileQuiet; // per file: start of its quiet flags
    // Per file: 1 when every mel value is finite and within +-kLargestMelValue, so a fit may read its
    // rows as they stand; a file with others (from a damaged or hostile cache entry) is read through a
    // bounded copy.
    std::vector<std::uint8_t> fileMelBounded;
    // Bit f: the frame after global frame f belongs to the same file (a few kilobytes, so the
    // particle filter's proposal reads it from cache instead of two frame records far apart).
    std::vector<std::uint64_t> continuesBits;
    std::int32_t numMels = 0;
    std::int32_t numSpecBins = 0;
    double totalSeconds = 0.0; // sum of numFrames / sampleRate (rate <= 0 adds 0)
    std::int64_t totalPcmBytes = 0;
    // Unique within the process (never 0), so that an enabled set can name the corpus it was built for.
    std::uint64_t id = 0;

    // The largest mel magnitude a fit takes as it stands.
    static constexpr float kLargestMelValue = 1e30f;

    // Any thread; no allocation. Whether the frame after global frame f belongs to the same file.
    bool continues(std::uint32_t f) const { return (continuesBits[f >> 6] >> (f & 63)) & 1u; }

    // Loading thread; allocates the index once at its final size.
    Corpus(std::vector<std::shared_ptr<const CorpusFile>> corpusFiles, const AnalysisParams& analysisParams);
};

} // namespace quorin
