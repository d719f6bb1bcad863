/*
 * Fills per-sample buffers with straight-line moves of one control value; every method keeps its
 * last written value as current, so the next call continues from there.
 */
#include "processor/LinearRamp.h"

#include <algorithm>

namespace quorin_plugin {

void LinearRamp::glide(float target, float* out, int n)
{
    glideAcross(target, n, 0, out, n);
}

void LinearRamp::glideAcross(float target, int length, int position, float* out, int n)
{
    if (n <= 0)
        return;
    // Only a span's first piece fixes the line; later pieces keep spanStart and spanTarget and
    // ignore target.
    if (position == 0) {
        spanStart = current;
        spanTarget = target;
    }
    const float change = spanTarget - spanStart;
    // Each value from the span's start, so rounding never accumulates and its last one is the target.
    for (int i = 0; i < n; ++i) {
        const int k = position + i;
        // With length 4 going from 0 to 1, this gives 0.25, 0.5, 0.75, then exactly 1.
        out[i] = k >= length - 1
                     ? spanTarget
                     : spanStart + change * (static_cast<float>(k + 1) / static_cast<float>(length));
    }
    current = out[n - 1];
}

void LinearRamp::approach(float target, float step, float* out, int n)
{
    for (int i = 0; i < n; ++i) {
        current = current < target ? std::min(current + step, target) : std::max(current - step, target);
        out[i] = current;
    }
}

} // namespace quorin_plugin
