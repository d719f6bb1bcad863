#pragma once

#include "analysis/RealFft.h"

#include <cstdint>
#include <vector>

namespace quorin {

// One windowed (periodic Hann), zero-padded magnitude spectrum per call. One object serves one thread
// at a time: every frame call overwrites the frame buffer and the transform's scratch.
class Stft {
public:
    std::int32_t windowSize = 0;
    std::int32_t hopSize = 0; // kept for the owner; the frame operation does not use it
    std::int32_t fftSize = 0;
    std::vector<float> window;
    std::vector<float> frameBuffer; // entries from windowSize on stay zero: the padding
    RealFft fft;

    // Any thread; allocates. Throws std::invalid_argument with the transform's text for an nfft it
    // refuses, else "Stft: invalid window/hop/nfft" for window < 1, hop < 1 or nfft < window.
    Stft(int windowLength, int hop, int nfft);

    // Any thread; allocates. Periodic Hann window of n samples, w[i] = 0.5 - 0.5*cos(2*pi*i/n); empty for n
    // <= 0.
    static std::vector<float> hann(int n);

    // Caller's thread; never allocates. samples: windowSize values; mag: fftSize/2+1 magnitudes,
    // unscaled.
    void frame(const float* samples, float* mag);
};

} // namespace quorin
