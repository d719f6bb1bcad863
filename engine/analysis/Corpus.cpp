/*
 * Joins the shared corpus files into one global frame index. The constructor first sums the frame
 * counts so every per-file array is reserved once. For each file it then records the global index
 * of its first frame, appends one FrameRef per frame and caches raw row pointers into the file's
 * own vectors. It also flags whether that file's mel values are bounded and adds up duration and
 * PCM bytes. Last, it marks which frames are followed by a frame of the same file.
 */
#include "analysis/Corpus.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorin {

namespace {

// Ids start at 1, so 0 never names a corpus; relaxed ordering suffices because only uniqueness of
// the returned value matters.
std::uint64_t nextCorpusId()
{
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

Corpus::Corpus(std::vector<std::shared_ptr<const CorpusFile>> corpusFiles,
               const AnalysisParams& analysisParams)
    : params(analysisParams), files(std::move(corpusFiles)), numMels(analysisParams.numMels),
      numSpecBins(numSpecBinsFor(analysisParams)), id(nextCorpusId())
{
    // A negative frame count adds nothing here and adds no FrameRef below, so the reservation
    // matches the final size exactly.
    std::size_t totalFrames = 0;
    for (const auto& file : files)
        totalFrames += static_cast<std::size_t>(std::max(file->analysis.numFrames, 0));
    frames.reserve(totalFrames);
    fileFrameStart.reserve(files.size());
    fileMel.reserve(files.size());
    fileSpec.reserve(files.size());
    fileMelSum.reserve(files.size());
    fileSpecSum.reserve(files.size());
    fileQuiet.reserve(files.size());
    fileMelBounded.reserve(files.size());

    for (std::uint32_t f = 0; f < files.size(); ++f) {
        const CorpusFile& file = *files[f];
        fileFrameStart.push_back(static_cast<std::uint32_t>(frames.size()));
        for (std::int32_t i = 0; i < file.analysis.numFrames; ++i)
            frames.push_back(FrameRef{f, static_cast<std::uint32_t>(i)});
        fileMel.push_back(file.analysis.mel.data());
        fileSpec.push_back(file.analysis.spec.data());
        fileMelSum.push_back(file.melSum.data());
        fileSpecSum.push_back(file.specSum.data());
        fileQuiet.push_back(file.analysis.quiet.data());
        // A NaN fails the comparison, so one NaN anywhere makes the whole file unbounded.
        fileMelBounded.push_back(
            std::all_of(file.analysis.mel.begin(), file.analysis.mel.end(), [](float value) {
                return std::fabs(value) <= kLargestMelValue; // false for NaN
            }));
        if (file.sampleRate > 0)
            totalSeconds += static_cast<double>(file.numFrames) / file.sampleRate;
        totalPcmBytes += static_cast<std::int64_t>(file.pcm.size() * sizeof(std::int16_t));
    }
    // One extra word lets continues(f) read a valid word for every frame, including an empty
    // corpus; for 64 frames this gives two words.
    continuesBits.assign(frames.size() / 64 + 1, 0);
    // The last frame never gets a bit. For files of 2 and 3 frames, bits 0, 2 and 3 are set, and
    // bits 1 and 4 stay clear.
    for (std::size_t f = 0; f + 1 < frames.size(); ++f)
        if (frames[f + 1].file == frames[f].file)
            continuesBits[f >> 6] |= std::uint64_t{1} << (f & 63);
}

} // namespace quorin
