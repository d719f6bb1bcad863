#pragma once

#include <cstdint>

namespace quorin {

// The per-hop settings the engine hands to the particle filter. The filter clamps what it reads
// (see ParticleFilter::configure and ParticleFilter::step); a clamp lets a NaN through, so the engine
// gives the filter the default in place of a NaN.
struct EngineParams {
    std::int32_t polyphony = 5;    // voices per particle and most frames chosen per hop (1..16)
    std::int32_t particles = 1000; // particle count (10..10000)
    float stickiness = 0.95f;      // probability that a voice advances to the next frame of its file (0..1)
    float spectWeight = 10.0f;     // inverse temperature of the weight update; <= 0 freezes the weights
    std::int32_t variation = 3;    // recent hops whose chosen frames are avoided (0..32)
    float ampWeight = 0.5f;        // smoothing of the gains towards the previous hop (0..0.999)
    bool oneShot = false;          // random frames come only from the first frames of the enabled files
    bool useMel = true;            // match mel-band columns instead of linear-spectrum columns
    float inDecay = 0.0f;          // input peak hold of the engine; the filter does not read it
};

} // namespace quorin
