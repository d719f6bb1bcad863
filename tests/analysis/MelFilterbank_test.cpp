/*
 * Checks MelFilterbank's Hz/mel conversions and the sparse band matrix it builds. hzToMel is
 * pinned to 0.015 mel per Hz below 1000 Hz, and melToHz must invert it on both sides of that
 * point. Each band's triangle is rebuilt here from numMels+2 mel-spaced edges and compared with
 * the stored compressed rows, where rowStart, columns and weights together give band b its
 * entries. apply is checked against the same weighted sums, including bands that own no bins.
 */
#include "analysis/MelFilterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using quorin::MelFilterbank;

TEST(MelFilterbank, ScaleIsLinearBelowAThousandHertzAndLogarithmicAbove)
{
    EXPECT_EQ(MelFilterbank::hzToMel(0.0), 0.0);
    EXPECT_EQ(MelFilterbank::hzToMel(999.9), 999.9 * 0.015);
    EXPECT_EQ(MelFilterbank::hzToMel(1000.0), 14.999999999999998);
    EXPECT_NEAR(MelFilterbank::hzToMel(6400.0), 15.0 + 27.0, 1e-12); // 27 mel per factor 6.4
    EXPECT_EQ(MelFilterbank::melToHz(15.0 - 1e-9), (15.0 - 1e-9) * 66.66666666666667);
    EXPECT_NEAR(MelFilterbank::melToHz(42.0), 6400.0, 1e-9);
    // The list straddles the 1000 Hz switch (999.9, 1000, 1000.1), so both branches must
    // round-trip; the tolerance adds an absolute 1e-9 so that 0 Hz is covered.
    for (double hz : {0.0, 50.0, 440.0, 999.9, 1000.0, 1000.1, 2500.0, 8000.0, 22050.0}) {
        SCOPED_TRACE(hz);
        EXPECT_NEAR(MelFilterbank::melToHz(MelFilterbank::hzToMel(hz)), hz, 1e-9 * (1.0 + hz));
    }
}

struct Layout {
    const char* name;
    int nfft, sampleRate, numMels;
    float fMin, fMax;
};

const Layout kLayouts[] = {
    {"analysis bands", 1024, 16000, 64, 0.0f, 8000.0f},
    {"narrow low bands", 512, 16000, 40, 100.0f, 4000.0f},
    {"wide bins", 64, 44100, 20, 0.0f, 22050.0f},
};

// Every bin strictly inside a band's triangle is stored with a positive weight, and no other bin is;
// bands with a wide enough triangle have unit area in Hz.
TEST(MelFilterbank, BandsAreAreaNormalisedTrianglesOnTheMelScale)
{
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const MelFilterbank bank(l.nfft, l.sampleRate, l.numMels, l.fMin, l.fMax);
        ASSERT_EQ(bank.numMels, l.numMels);
        ASSERT_EQ(bank.numBins, l.nfft / 2 + 1);
        // There is one more offset than bands, so band b's entries run from rowStart[b] to
        // rowStart[b+1] and the last offset equals the entry count.
        ASSERT_EQ(bank.rowStart.size(), static_cast<std::size_t>(l.numMels) + 1);
        EXPECT_EQ(bank.rowStart.front(), 0);
        EXPECT_EQ(static_cast<std::size_t>(bank.rowStart.back()), bank.weights.size());
        EXPECT_EQ(bank.columns.size(), bank.weights.size());

        // For the first layout this is 16000 / 1024 = 15.625 Hz per bin.
        const double binHz = static_cast<double>(l.sampleRate) / l.nfft;
        const double melLow = MelFilterbank::hzToMel(l.fMin), melHigh = MelFilterbank::hzToMel(l.fMax);
        // Edge i is the i-th of numMels+2 points spaced evenly in mel; band b rises from edge b,
        // peaks at b+1 and falls to b+2.
        const auto edge = [&](int i) {
            return MelFilterbank::melToHz(melLow + i * (melHigh - melLow) / (l.numMels + 1));
        };
        for (int b = 0; b < l.numMels; ++b) {
            SCOPED_TRACE(b);
            const double lo = edge(b), hi = edge(b + 2);
            ASSERT_LE(bank.rowStart[b], bank.rowStart[b + 1]);
            std::vector<int> expectedBins;
            // Both edges are exclusive, so a bin lying exactly on an edge must not be stored.
            for (int j = 0; j < bank.numBins; ++j)
                if (j * binHz > lo && j * binHz < hi)
                    expectedBins.push_back(j);
            const std::vector<int> stored(bank.columns.begin() + bank.rowStart[b],
                                          bank.columns.begin() + bank.rowStart[b + 1]);
            EXPECT_EQ(stored, expectedBins);
            double area = 0.0;
            for (int k = bank.rowStart[b]; k < bank.rowStart[b + 1]; ++k) {
                EXPECT_GT(bank.weights[k], 0.0f);
                // Weight times bin spacing approximates the triangle's integral in Hz, so unit
                // area means a peak of about 2 / (hi - lo).
                area += bank.weights[k] * binHz;
            }
            // Triangles sampled by few bins stray from their true area, so only bands wider than
            // 16 bins are checked; at 15.625 Hz per bin that means wider than 250 Hz.
            if (hi - lo > 16 * binHz) {
                EXPECT_NEAR(area, 1.0, 0.02);
            }
        }
    }
}

TEST(MelFilterbank, ApplySumsWeightedBinsPerBand)
{
    const MelFilterbank bank(1024, 16000, 64, 0.0f, 8000.0f);
    EXPECT_EQ(bank.columns.front(), 1); // bin 0 lies on band 0's lower edge
    std::vector<float> bins(bank.numBins);
    for (int j = 0; j < bank.numBins; ++j)
        bins[j] = 1.0f + 0.01f * j;
    std::vector<float> out(64, -1.0f);
    bank.apply(bins.data(), out.data());
    for (int b = 0; b < 64; ++b) {
        double expected = 0.0;
        for (int k = bank.rowStart[b]; k < bank.rowStart[b + 1]; ++k)
            expected += static_cast<double>(bins[bank.columns[k]]) * bank.weights[k];
        // Every bin is at least 1 here, so each expected sum is positive and a relative tolerance
        // fits.
        EXPECT_NEAR(out[b], expected, 1e-6 * expected) << "band " << b;
    }
}

TEST(MelFilterbank, BandsWithoutBinsGiveZero)
{
    struct Case {
        const char* name;
        int numMels;
        float fMin, fMax;
    };
    // At 256 points a bin is 62.5 Hz wide, far wider than 40 bands packed into 300 Hz, and
    // zero-width or reversed ranges must also leave some bands without bins.
    const Case cases[] = {{"bands narrower than a bin", 40, 0.0f, 300.0f},
                          {"empty frequency range", 8, 500.0f, 500.0f},
                          {"reversed frequency range", 8, 4000.0f, 1000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MelFilterbank bank(256, 16000, c.numMels, c.fMin, c.fMax);
        const std::vector<float> bins(bank.numBins, 1.0f);
        std::vector<float> out(c.numMels, -1.0f);
        bank.apply(bins.data(), out.data());
        int emptyBands = 0;
        for (int b = 0; b < c.numMels; ++b) {
            if (bank.rowStart[b] == bank.rowStart[b + 1]) {
                ++emptyBands;
                EXPECT_EQ(out[b], 0.0f) << "band " << b;
            }
        }
        EXPECT_GT(emptyBands, 0);
    }
    // With zero bands, the offsets still hold the single leading 0.
    const MelFilterbank none(256, 16000, 0, 0.0f, 8000.0f);
    EXPECT_EQ(none.rowStart, std::vector<std::int32_t>{0});
}

} // namespace
