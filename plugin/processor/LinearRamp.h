#pragma once

namespace quorin_plugin {

// A control value that moves in straight lines sample by sample instead of jumping between blocks:
// gains and the mix glide to each block's value across the block, the bypass fades at a fixed rate.
// Audio thread; no allocation.
class LinearRamp {
public:
    // The value from now on, without a ramp.
    void snap(float target) { current = target; }
    float value() const { return current; }

    // n values moving evenly from the current value to target, which the last one reaches.
    void glide(float target, float* out, int n);
    // The same across a span of length samples taken in pieces: n values from position samples into
    // it, on the line from the value at its start to the target given there. A span taken in several
    // pieces gives the same values as in one.
    void glideAcross(float target, int length, int position, float* out, int n);
    // n values moving toward target by at most step each, stopping there.
    void approach(float target, float step, float* out, int n);

private:
    float current = 0.0f;
    float spanStart = 0.0f;
    float spanTarget = 0.0f;
};

} // namespace quorin_plugin
