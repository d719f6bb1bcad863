#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// Triangular, area-normalised mel-band filters over the bins of a real transform, stored as compressed
// rows: band b uses entries rowStart[b] .. rowStart[b+1]-1 of columns (bin index) and weights, in
// increasing bin order; only positive weights are stored. Immutable after construction.
class MelFilterbank {
public:
    std::int32_t numMels = 0;
    std::int32_t numBins = 0; // nfft/2 + 1
    std::vector<std::int32_t> rowStart;
    std::vector<std::int32_t> columns;
    std::vector<float> weights;

    // Any thread; allocates. Bands lie equally spaced in mel from fMin to fMax; a band that covers no
    // bin centre stays empty, and so does every band when fMax is not above fMin or numMels < 1.
    MelFilterbank(int nfft, int sampleRate, int numMels, float fMin, float fMax);

    // Any thread; pure. Linear below 1000 Hz (3 mel per 200 Hz), logarithmic above; NaN takes the linear
    // branch.
    static double hzToMel(double hz);
    static double melToHz(double mel);

    // Any thread (object is read-only); never allocates. bins: numBins magnitudes; out: numMels band values.
    void apply(const float* bins, float* out) const;
};

} // namespace quorin
