/*
 * Builds the window, a zero-filled frame buffer and the real transform once, then per frame
 * windows the samples into the buffer's head and takes the zero-padded buffer's magnitudes.
 */
#include "analysis/Stft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace quorin {

namespace {

constexpr const char* kInvalidSizes = "Stft: invalid window/hop/nfft";

// Negative sizes would otherwise fail inside the vector constructors with a length error.
int rejectNegative(int value)
{
    if (value < 0)
        throw std::invalid_argument(kInvalidSizes);
    return value;
}

} // namespace

Stft::Stft(int windowLength, int hop, int nfft)
    : windowSize(rejectNegative(windowLength)), hopSize(rejectNegative(hop)), fftSize(rejectNegative(nfft)),
      window(hann(windowSize)), frameBuffer(static_cast<std::size_t>(fftSize), 0.0f), fft(fftSize)
{
    // Runs only after the transform accepted fftSize, so the transform's message wins when both
    // would refuse.
    if (windowSize < 1 || hopSize < 1 || fftSize < windowSize)
        throw std::invalid_argument(kInvalidSizes);
}

std::vector<float> Stft::hann(int n)
{
    std::vector<float> w(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
        w[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    return w;
}

void Stft::frame(const float* samples, float* mag)
{
    const float* w = window.data();
    float* buffer = frameBuffer.data();
    // Only the first windowSize entries are rewritten; the rest keep their constructed zeros as
    // padding.
    for (int i = 0; i < windowSize; ++i)
        buffer[i] = w[i] * samples[i];
    fft.forwardMagnitude(buffer, mag);
}

} // namespace quorin
