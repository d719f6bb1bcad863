#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// Forward DFT of a real signal of power-of-two length n, computed through a complex transform of
// length n/2. Tables are computed once in double and stored as float. One object serves one thread
// at a time: every transform call overwrites the scratch vectors.
class RealFft {
public:
    std::int32_t size = 0;
    std::int32_t half = 0;
    std::int32_t log2Half = 0;
    std::vector<std::int32_t> bitReverse;
    std::vector<float> twiddleCos, twiddleSin; // exp(-2*pi*i*k/half), k < half/2
    std::vector<float> postCos, postSin;       // exp(-2*pi*i*k/size), k <= half
    std::vector<float> workRe, workIm;

    // Any thread; allocates the tables. Throws std::invalid_argument unless n is a power of two >= 8.
    explicit RealFft(int n);

    // Caller's thread; never allocates. in: n samples; re, im: n/2+1 values each, unnormalised
    // X[k] = sum in[j]*exp(-2*pi*i*j*k/n).
    void forward(const float* in, float* re, float* im);

    // Caller's thread; never allocates. mag: the n/2+1 magnitudes |X[k]|.
    void forwardMagnitude(const float* in, float* mag);

    // Caller's thread; never allocates. In-place forward complex DFT of length half on split arrays.
    void complexFft(float* re, float* im);

private:
    void transformPacked(const float* in);
    void laterStages(float* re, float* im, int first) const;
};

} // namespace quorin
