/*
 * Checks the short-time Fourier transform helper against direct computations. The periodic Hann
 * window is compared with the cosine formula. The constructor's size checks are compared with the
 * exact exception text. Each frame's magnitude spectrum is compared with a double-precision DFT of
 * the windowed, zero-padded input.
 */
#include "analysis/Stft.h"
#include "synthesis/Rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Periodic form: the cosine's period is n, not n-1, so n=4 samples it at 0, π/2, π and 3π/2,
// giving 0, 0.5, 1, 0.5. A single sample gives 0, and zero or negative n gives an empty window.
TEST(Stft, HannWindowIsPeriodic)
{
    struct Case {
        int n;
        std::vector<float> expected;
    };
    const Case cases[] = {{4, {0.0f, 0.5f, 1.0f, 0.5f}}, {1, {0.0f}}, {0, {}}, {-3, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(quorin::Stft::hann(c.n), c.expected);
    }
    // Exact equality at n=768 holds only if the window is computed in double and rounded to float
    // once, as the reference here is.
    const std::vector<float> w = quorin::Stft::hann(768);
    ASSERT_EQ(w.size(), 768u);
    for (int i = 0; i < 768; ++i)
        EXPECT_EQ(w[i], static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 768))) << i;
}

TEST(Stft, ConstructorChecksItsSizes)
{
    struct Case {
        const char* name;
        int window, hop, nfft;
        const char* error; // nullptr: accepted
    };
    const char* invalid = "Stft: invalid window/hop/nfft";
    const char* badTransform = "RealFft size must be a power of two >= 8";
    // The cases show that the window may equal the transform size and the hop may be 1. A
    // non-power-of-two or zero transform reports RealFft's message, while a negative one reports
    // Stft's own.
    const Case cases[] = {
        {"analysis sizes", 768, 384, 1024, nullptr},
        {"window fills the transform", 1024, 1, 1024, nullptr},
        {"transform shorter than window", 768, 384, 512, invalid},
        {"transform not a power of two", 768, 384, 1000, badTransform},
        {"transform of zero", 768, 384, 0, badTransform},
        {"zero hop", 768, 0, 1024, invalid},
        {"zero window", 0, 384, 1024, invalid},
        {"negative window", -1, 384, 1024, invalid},
        {"negative hop", 768, -1, 1024, invalid},
        {"negative transform", 768, 384, -1024, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            quorin::Stft stft(c.window, c.hop, c.nfft);
            // Reached only when construction succeeded, so the case must have expected acceptance
            // and the stored sizes must match what was passed.
            EXPECT_EQ(c.error, nullptr) << "accepted";
            EXPECT_EQ(stft.windowSize, c.window);
            EXPECT_EQ(stft.hopSize, c.hop);
            EXPECT_EQ(stft.fftSize, c.nfft);
            EXPECT_EQ(stft.fft.size, c.nfft);
        } catch (const std::invalid_argument& e) {
            // An exception for a case meant to be accepted fails here, before its message is
            // compared.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// Each frame is the unscaled magnitude spectrum of the windowed samples followed by zeros, even after
// earlier frames have used the buffer.
TEST(Stft, FrameIsMagnitudeOfWindowedZeroPaddedSamples)
{
    constexpr int window = 96, nfft = 128;
    quorin::Stft stft(window, 48, nfft);
    const std::vector<float> hann = quorin::Stft::hann(window);
    quorin::Rng rng(3, 4);
    // Three rounds use one Stft, so later frames only match if the padding beyond the window is
    // cleared on each call rather than left over from an earlier frame.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<float> samples(window);
        for (float& v : samples)
            v = 2.0f * rng.nextFloat() - 1.0f;
        std::vector<float> mag(nfft / 2 + 1);
        stft.frame(samples.data(), mag.data());
        // Only bins 0 to nfft/2 are produced, 65 for nfft=128, the non-redundant half of a real
        // input's spectrum.
        for (int k = 0; k <= nfft / 2; ++k) {
            std::complex<double> expected;
            for (int j = 0; j < window; ++j)
                expected += static_cast<double>(hann[j] * samples[j]) *
                            std::polar(1.0, -2.0 * std::numbers::pi * ((j * k) % nfft) / nfft);
            EXPECT_NEAR(mag[k], std::abs(expected), 2e-5) << "bin " << k;
        }
    }
}

} // namespace
