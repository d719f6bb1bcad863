#pragma once

namespace quorin {

// The range of the particle filter's size, defined once: the filter clamps its settings to it and
// sizes its buffers by it, the engine sizes its snapshot and bounds its throttle by it, and a chosen
// set holds one entry per voice.
inline constexpr int kFilterMinParticles = 10;
inline constexpr int kFilterMaxParticles = 10000;
inline constexpr int kFilterMinVoices = 1;
inline constexpr int kFilterMaxVoices = 16;

// The best tenth of the particles (rounded up) vote for the frames of their voices. Taken in
// integers, so the vote table's size can be proven at compile time.
inline constexpr int kVoteShareDivisor = 10;
constexpr int votingParticles(int particles)
{
    return (particles + kVoteShareDivisor - 1) / kVoteShareDivisor;
}

} // namespace quorin
