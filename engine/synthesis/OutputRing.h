#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// Per-channel accumulator that grains are overlap-added into at absolute host-sample positions and
// from which the host's output is read and cleared. Position p lives at index p & mask of every ring.
// The hop thread adds and zeroes while the audio thread reads and clears, so every element is
// accessed as a relaxed atomic; the engine orders the two sides through its read position.
class OutputRing {
public:
    std::vector<std::vector<float>> channels;
    std::int64_t mask = 0;

    // Preparing thread; allocates. Length is the smallest power of two >= minLength (1 when <= 1).
    void prepare(int numChannels, std::int64_t minLength);
    // Preparing thread (threads stopped); never allocates.
    void clear();
    // Hop thread; never allocates. Ring c at pos .. pos+n-1 += src[c][0 .. n-1].
    void add(std::int64_t pos, int n, const float* const* src);
    // Hop thread; never allocates. dst[c][j] = ring c at pos+j; the ring keeps its values.
    void read(std::int64_t pos, int n, float* const* dst) const;
    // Hop thread; never allocates. Ring c at pos+j = src[c][j].
    void write(std::int64_t pos, int n, const float* const* src);
    // Audio thread; never allocates. dst[c][j] = ring c at pos+j, which is then set to 0.
    void readAndClear(std::int64_t pos, int n, float* const* dst);
    // Hop thread; never allocates. Sets positions pos .. pos+n-1 of every ring to 0.
    void zero(std::int64_t pos, int n);

    std::int64_t length() const { return mask + 1; }
};

} // namespace quorin
