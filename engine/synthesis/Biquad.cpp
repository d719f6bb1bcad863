#include "synthesis/Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorin {

namespace {

struct Angle {
    double cosW;
    double alpha;
    double a0;
};

Angle angleFor(double hz, double sampleRate)
{
    const double limited = std::min(hz, 0.49 * sampleRate);
    const double w = 2.0 * std::numbers::pi * limited / sampleRate;
    const double alpha = std::sin(w) * 0.7071067811865475;
    return {std::cos(w), alpha, 1.0 + alpha};
}

} // namespace

void Biquad::setBypass()
{
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
    bypass = true;
}

void Biquad::designHighPass(double hz, double sampleRate)
{
    const Angle g = angleFor(hz, sampleRate);
    b0 = b2 = static_cast<float>((1.0 + g.cosW) / 2.0 / g.a0);
    b1 = static_cast<float>(-(1.0 + g.cosW) / g.a0);
    a1 = static_cast<float>(-2.0 * g.cosW / g.a0);
    a2 = static_cast<float>((1.0 - g.alpha) / g.a0);
    bypass = false;
}

void Biquad::designLowPass(double hz, double sampleRate)
{
    const Angle g = angleFor(hz, sampleRate);
    b0 = b2 = static_cast<float>((1.0 - g.cosW) / 2.0 / g.a0);
    b1 = static_cast<float>((1.0 - g.cosW) / g.a0);
    a1 = static_cast<float>(-2.0 * g.cosW / g.a0);
    a2 = static_cast<float>((1.0 - g.alpha) / g.a0);
    bypass = false;
}

void Biquad::process(float* x, int n)
{
    // Bypassed, the coefficients pass samples through; what the state held from the last design drains
    // into the next two samples (the arithmetic below does that) and is zero from then on, so a design
    // made later starts clean instead of replaying a state from long ago.
    if (bypass && z1 == 0.0f && z2 == 0.0f)
        return;
    for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        if (std::isfinite(y) && std::isfinite(z1) && std::isfinite(z2)) {
            x[i] = y;
        } else {
            resetState();
            x[i] = 0.0f;
        }
    }
}

} // namespace quorin
