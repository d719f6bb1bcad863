#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/AnalysisResult.h"
#include "analysis/DecodedAudio.h"
#include "analysis/MelFilterbank.h"
#include "analysis/Stft.h"

#include <cstdint>
#include <vector>

namespace quorin {

// Turns a mono signal at the analysis rate into frames: linear magnitude spectrum (stored as
// binary16), mel-band magnitudes and a quiet flag. The loader analyses files in chunks, each with
// an analyser of its own; the engine analyses one live frame per hop with the same arithmetic.
// One thread at a time per object (the scratch rows are written by every call).
class CorpusAnalyzer {
public:
    AnalysisParams params;
    std::int32_t numSpecBins;
    Stft stft;
    MelFilterbank melFilterbank;
    std::vector<float> spectrum;    // scratch: fftSize/2+1 magnitudes
    std::vector<float> frameBuffer; // scratch: one windowSize frame

    // Any non-real-time thread; allocates. Throws the kernels' std::invalid_argument for
    // impossible window, hop or transform lengths.
    explicit CorpusAnalyzer(const AnalysisParams& analysisParams);

    // Any thread; allocates the result. Channel mix by the reciprocal of the channel count;
    // non-finite samples count as 0.
    static std::vector<float> toMono(const DecodedAudio& audio);

    // Any thread; allocates the result. Brings x to the analysis rate (a copy when already there).
    static std::vector<float> toAnalysisRate(const float* x, std::int64_t n, int sourceRate,
                                             const AnalysisParams& params);

    // Any thread; no allocation. Frames of a signal of n samples: none for an empty signal, one
    // zero-padded frame for a signal shorter than a window.
    static std::int32_t numFramesFor(std::int64_t n, const AnalysisParams& params);

    // Any thread; no allocation. Mean square of n samples (in double) below the quiet threshold.
    static bool isQuiet(const float* x, int n);

    // Hop thread; no allocation. One live frame of windowSize samples: specOut gets numSpecBins
    // floored magnitudes (no binary16 rounding), melOut numMels bands, all finite (at most the largest
    // float). Non-finite samples count as 0.
    void computeFrame(const float* window, float* specOut, float* melOut);

    // Pool thread; no allocation. Fills rows firstFrame .. endFrame-1 of an allocated result from
    // the signal x of n samples; samples past the end count as 0, non-finite samples as 0. Every
    // stored value is finite: spectra at most 65504 (the largest binary16), mel bands at most the
    // largest float.
    void analyzeFrames(const float* x, std::int64_t n, int firstFrame, int endFrame, AnalysisResult& result);

    // Any non-real-time thread; allocates the result. Every frame of x.
    AnalysisResult analyze(const float* x, std::int64_t n);

private:
    const float* finiteFrame(const float* x, std::int64_t n, std::int64_t start);
    void spectrumAndMel(const float* frame, float* melOut);
};

} // namespace quorin
