#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

// Converts between two integer sample rates with a polyphase windowed-sinc filter (Kaiser, beta 8).
// As a stream it keeps its state between blocks and looks halfTaps input samples ahead; the static
// resample converts a whole signal with an exact output length and no delay. One object serves one
// thread at a time.
class Resampler {
public:
    std::int32_t inRate = 0;
    std::int32_t outRate = 0;
    std::int32_t maxBlock = 0; // largest input block one processChunk call accepts
    std::int32_t taps = 0;
    std::int32_t halfTaps = 0;
    std::int64_t ratioIn = 0;  // inRate / gcd
    std::int64_t ratioOut = 0; // outRate / gcd
    bool exact = false;        // one table row per output phase; else 256 rows, blended
    std::int32_t phases = 0;
    std::vector<float> table;      // phases x taps, row-major by phase
    std::vector<float> history;    // taps + maxBlock input samples
    std::int64_t position = 0;     // absolute input index of the next output's time, integer part
    std::int64_t phase = 0;        // its fraction, in units of 1/ratioOut
    std::int64_t historyStart = 0; // absolute input index of history[0]
    std::int64_t historyFill = 0;  // valid samples in history

    // Any thread; allocates. Throws std::invalid_argument "Resampler: rates must be positive".
    Resampler(int inputRate, int outputRate, int maxBlockSize);

    // Owner's thread; never allocates. Back to the constructed state: silent past, nothing pushed.
    void reset();

    // Any thread; never allocates. Upper bound of the outputs one call produces for n inputs.
    std::int32_t maxOutputFor(int n) const;

    // Owner's thread; never allocates. One step for n <= maxBlock (a longer block is cut up as by process);
    // out has room for maxOutputFor(n). Returns the outputs written.
    std::int32_t processChunk(const float* in, int n, float* out);

    // Owner's thread; never allocates. Any n: cut into maxBlock pieces; out has room for maxOutputFor(n).
    std::int32_t process(const float* in, int n, float* out);

    // Any thread; allocates. Exactly llround(outRate * n / inRate) samples, output k at input time
    // k * inRate / outRate. Throws like the constructor.
    static std::vector<float> resample(const float* x, std::int64_t n, int inputRate, int outputRate);

private:
    void designTable();
    float interpolatedOutput(const float* window) const;
    std::int32_t produce(float* out);
};

} // namespace quorin
