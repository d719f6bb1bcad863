#pragma once

namespace quorin {

// Second-order input filter (RBJ design, Q = 1/sqrt(2)) run in transposed direct form II. Designed in
// double and stored as float. Audio thread only; never allocates.
struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;
    bool bypass = true;

    void setBypass();
    void designHighPass(double hz, double sampleRate);
    void designLowPass(double hz, double sampleRate);
    void resetState() { z1 = z2 = 0.0f; }

    // Filters n samples in place. A state that turns non-finite is reset, and that sample becomes 0,
    // so one bad value never silences the input for good. Bypassed, samples pass unchanged once the
    // state has drained (two samples after the bypass began).
    void process(float* x, int n);
};

} // namespace quorin
