#include "processor/LinearRamp.h"

#include <algorithm>

namespace quorin_plugin {

void LinearRamp::glide(float target, float* out, int n)
{
    if (n <= 0)
        return;
    const float start = current;
    const float change = target - start;
    // Each value from the start, so rounding never accumulates and the last one is the target itself.
    for (int i = 0; i < n - 1; ++i)
        out[i] = start + change * (static_cast<float>(i + 1) / static_cast<float>(n));
    out[n - 1] = target;
    current = target;
}

void LinearRamp::approach(float target, float step, float* out, int n)
{
    for (int i = 0; i < n; ++i) {
        current = current < target ? std::min(current + step, target) : std::max(current - step, target);
        out[i] = current;
    }
}

} // namespace quorin_plugin
