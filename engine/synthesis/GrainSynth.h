#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/Corpus.h"

#include <cstdint>
#include <vector>

namespace quorin {

// Renders one grain per chosen corpus frame: the stretch of the source file that the analysis frame
// covered, read from the file's 16-bit audio, brought to the host rate, scaled by the frame's gain and
// shaped by a periodic Hann window as long as the analysis window. Used only by the hop thread.
class GrainSynth {
public:
    const Corpus* corpus = nullptr; // not owned: the engine's current bundle keeps it alive
    AnalysisParams params{};
    double hostRate = 0.0;
    double hopHost = 0.0;
    std::int32_t numChannels = 0;
    std::int32_t sourceChannel = -1;
    std::int32_t grainLen = 0;
    std::vector<float> window;

    // The converted stretch of a file holds up to this many grain lengths: files up to this many times
    // the host rate (beyond, a grain is interpolated one sample at a time).
    static constexpr int kSourceSpan = 8;

    // Preparing thread; allocates the window and the rendering buffers. Leaves `corpus` as it is.
    void prepare(double hostRate, int numChannels, int sourceChannel, const AnalysisParams& params);

    // Any thread; never allocates. Raw 16-bit value (unscaled) of one channel, or for channel < 0 the
    // mean of all channels; 0 outside the file.
    float sampleAt(const CorpusFile& file, std::int64_t pos, int channel) const;

    // Hop thread; never allocates. Writes grainLen samples into each of the numChannels buffers.
    void renderGrain(std::uint32_t frame, float gain, float* const* out);

private:
    std::vector<float> source;      // the stretch a grain reads, as floats
    std::vector<std::int32_t> taps; // per grain sample: its first neighbour in `source`
    std::vector<float> fractions;   // per grain sample: its place between neighbours

    int fileChannelFor(int outputChannel, int fileChannels) const;
    // The first output channel below `below` that reads fileChannel, or `below` when none does.
    int firstOutputReading(int fileChannel, int below, int fileChannels) const;
    void silence(float* const* out) const;
};

} // namespace quorin
