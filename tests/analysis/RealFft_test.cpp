/*
 * Checks RealFft, which turns n real floats (n a power of two from 8) into the n/2+1
 * non-negative-frequency bins, against a double-precision DFT. The tests cover the size check, the
 * exact contents of the precomputed tables, the unscaled forward spectrum and its magnitude form,
 * and the half-length complex transform. That complex transform is exercised forwards and also as
 * an inverse through conjugation. Inputs are seeded noise, so every size sees reproducible data,
 * and tolerances scale with size and signal energy.
 */
#include "analysis/RealFft.h"
#include "synthesis/Rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Spectrum = std::vector<std::complex<double>>;

// Reference DFT in double: X[k] = sum x[j] * exp(-2*pi*i*j*k/n) for k < count.
Spectrum referenceDft(const std::vector<std::complex<double>>& x, std::size_t count)
{
    const std::size_t n = x.size();
    Spectrum result(count);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t j = 0; j < n; ++j)
            result[k] +=
                x[j] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / n);
    return result;
}

std::vector<float> noise(int n, std::uint64_t seed)
{
    quorin::Rng rng(seed, 1);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = 2.0f * rng.nextFloat() - 1.0f;
    return x;
}

// Rounding of a float transform grows with log2(n) and with the signal's energy.
double tolerance(const std::vector<float>& x)
{
    double energy = 0.0;
    for (float v : x)
        energy += static_cast<double>(v) * v;
    // For n = 64 and energy 16 this gives 4e-7 * 6 * 4 + 1e-6 = 1.06e-5.
    return 4e-7 * std::log2(static_cast<double>(x.size())) * std::sqrt(energy) + 1e-6;
}

const std::vector<int> kSizes = {8, 16, 32, 64, 128, 512, 1024, 4096};

TEST(RealFft, RejectsSizesThatAreNotPowersOfTwoFromEight)
{
    // The list covers zero, a negative, sizes below 8 and non-powers of two; each must throw
    // invalid_argument with exactly this text.
    for (int n : {0, -8, 1, 2, 4, 7, 12, 1000}) {
        SCOPED_TRACE(n);
        try {
            quorin::RealFft fft(n);
            ADD_FAILURE() << "accepted size " << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "RealFft size must be a power of two >= 8");
        }
    }
    EXPECT_NO_THROW(quorin::RealFft(8));
}

TEST(RealFft, BuildsItsTablesFromTheSize)
{
    const quorin::RealFft fft(16);
    EXPECT_EQ(fft.size, 16);
    EXPECT_EQ(fft.half, 8);
    EXPECT_EQ(fft.log2Half, 3);
    // Index 1 is 001 in three bits and reverses to 100, so entry 1 is 4; likewise 3 (011) maps to
    // 6 (110).
    EXPECT_EQ(fft.bitReverse, (std::vector<std::int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    // The twiddle table holds half/2 angles in steps of 2*pi/half, while the post table holds
    // half+1 angles in steps of 2*pi/size, one per output bin.
    ASSERT_EQ(fft.twiddleCos.size(), 4u);
    ASSERT_EQ(fft.postCos.size(), 9u);
    EXPECT_EQ(fft.workRe.size(), 8u);
    for (int k = 0; k < 4; ++k) {
        // Exact equality requires that the tables be the double-precision values rounded once to
        // float.
        EXPECT_EQ(fft.twiddleCos[k], static_cast<float>(std::cos(-2.0 * std::numbers::pi * k / 8)));
        EXPECT_EQ(fft.twiddleSin[k], static_cast<float>(std::sin(-2.0 * std::numbers::pi * k / 8)));
    }
    for (int k = 0; k <= 8; ++k) {
        EXPECT_EQ(fft.postCos[k], static_cast<float>(std::cos(-2.0 * std::numbers::pi * k / 16)));
        EXPECT_EQ(fft.postSin[k], static_cast<float>(std::sin(-2.0 * std::numbers::pi * k / 16)));
    }
}

TEST(RealFft, ForwardMatchesDoublePrecisionDft)
{
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        quorin::RealFft fft(n);
        const std::vector<float> x = noise(n, static_cast<std::uint64_t>(n));
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
        fft.forward(x.data(), re.data(), im.data());
        const Spectrum expected = referenceDft({x.begin(), x.end()}, static_cast<std::size_t>(n / 2 + 1));
        const double tol = tolerance(x);
        for (int k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(re[k], expected[k].real(), tol) << "bin " << k;
            EXPECT_NEAR(im[k], expected[k].imag(), tol) << "bin " << k;
        }
        // A real input's DC and Nyquist bins are real, and the transform must give exactly zero
        // imaginary parts there, not merely a small rounding value.
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[n / 2], 0.0f);
    }
}

TEST(RealFft, KnownSignalsGiveUnscaledSpectra)
{
    // The expected bins show that forward applies no 1/n scaling: a constant of one gives n at bin
    // 0, the cosine gives n/2 at bin 5, the sine gives -n/2 imaginary, and alternating signs give
    // n at bin n/2.
    constexpr int n = 64;
    constexpr int m = 5;
    struct Case {
        const char* name;
        double (*sample)(int j);
        std::complex<double> (*bin)(int k);
    };
    const Case cases[] = {
        {"unit impulse", [](int j) { return j == 0 ? 1.0 : 0.0; },
         [](int) { return std::complex<double>(1.0); }},
        {"constant one", [](int) { return 1.0; },
         [](int k) { return std::complex<double>(k == 0 ? n : 0.0); }},
        {"cosine at bin 5", [](int j) { return std::cos(2.0 * std::numbers::pi * m * j / n); },
         [](int k) { return std::complex<double>(k == m ? n / 2.0 : 0.0); }},
        {"sine at bin 5", [](int j) { return std::sin(2.0 * std::numbers::pi * m * j / n); },
         [](int k) { return std::complex<double>(0.0, k == m ? -n / 2.0 : 0.0); }},
        {"alternating", [](int j) { return j % 2 == 0 ? 1.0 : -1.0; },
         [](int k) { return std::complex<double>(k == n / 2 ? n : 0.0); }},
    };
    quorin::RealFft fft(n);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(n);
        for (int j = 0; j < n; ++j)
            x[j] = static_cast<float>(c.sample(j));
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), mag(n / 2 + 1);
        fft.forward(x.data(), re.data(), im.data());
        fft.forwardMagnitude(x.data(), mag.data());
        for (int k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(re[k], c.bin(k).real(), 1e-4) << "bin " << k;
            EXPECT_NEAR(im[k], c.bin(k).imag(), 1e-4) << "bin " << k;
            EXPECT_NEAR(mag[k], std::abs(c.bin(k)), 1e-4) << "bin " << k;
        }
    }
}

TEST(RealFft, MagnitudeIsTheModulusOfForwardAndKeepsEnergy)
{
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        quorin::RealFft fft(n);
        std::vector<float> x = noise(n, 7u + static_cast<std::uint64_t>(n));
        x[0] = -3.0f; // a negative sum makes the real end bins negative
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), mag(n / 2 + 1);
        fft.forward(x.data(), re.data(), im.data());
        fft.forwardMagnitude(x.data(), mag.data());
        // The end bins have zero imaginary parts, so their magnitude must equal |re| exactly even
        // when re is negative.
        EXPECT_EQ(mag[0], std::fabs(re[0]));
        EXPECT_EQ(mag[n / 2], std::fabs(re[n / 2]));
        double spectralEnergy = 0.0;
        for (int k = 0; k <= n / 2; ++k) {
            EXPECT_FLOAT_EQ(mag[k], std::hypot(re[k], im[k])) << "bin " << k;
            const double weight = (k == 0 || k == n / 2) ? 1.0 : 2.0; // the mirrored half of the spectrum
            spectralEnergy += weight * mag[k] * mag[k];
        }
        double signalEnergy = 0.0;
        for (float v : x)
            signalEnergy += static_cast<double>(v) * v;
        // By Parseval, the energy of the full spectrum is n times the signal's energy, here within
        // a relative 1e-5.
        EXPECT_NEAR(spectralEnergy / n, signalEnergy, 1e-5 * signalEnergy);
    }
}

TEST(RealFft, ComplexTransformMatchesDftAndRoundTrips)
{
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        quorin::RealFft fft(n);
        const int half = n / 2;
        const std::vector<float> reIn = noise(half, 11u), imIn = noise(half, 12u);
        std::vector<float> re = reIn, im = imIn;
        // complexFft works in place on half complex points split into real and imaginary arrays.
        fft.complexFft(re.data(), im.data());

        std::vector<std::complex<double>> z(static_cast<std::size_t>(half));
        for (int j = 0; j < half; ++j)
            z[j] = {reIn[j], imIn[j]};
        const Spectrum expected = referenceDft(z, static_cast<std::size_t>(half));
        const double tol = tolerance(reIn) + tolerance(imIn);
        for (int k = 0; k < half; ++k) {
            EXPECT_NEAR(re[k], expected[k].real(), tol) << "bin " << k;
            EXPECT_NEAR(im[k], expected[k].imag(), tol) << "bin " << k;
        }

        // Inverse through the forward transform: conj(DFT(conj(Z))) / half.
        for (float& v : im)
            v = -v;
        fft.complexFft(re.data(), im.data());
        for (int j = 0; j < half; ++j) {
            // Two unscaled passes through conjugation return half times the input, hence the
            // division.
            EXPECT_NEAR(re[j] / half, reIn[j], 1e-5) << "sample " << j;
            EXPECT_NEAR(-im[j] / half, imIn[j], 1e-5) << "sample " << j;
        }
    }
}

} // namespace
