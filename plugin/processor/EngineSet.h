#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/ThreadPool.h"
#include "synthesis/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quorin_plugin {

// What a preparation of the engines depends on: equal setups need no new engines.
struct EngineSetup {
    double sampleRate = 44100.0;
    std::int32_t blockSize = 512; // as the host gave it, before the minimum of 16
    std::int32_t internalBlockSize = 2048;
    std::int32_t outputs = 2;
    bool linked = true;

    bool operator==(const EngineSetup&) const = default;
};

// The per-hop values the audio callback hands every engine before each piece of audio.
struct EngineControls {
    std::int32_t polyphony = 5;
    std::int32_t particles = 1000;
    std::int32_t variation = 3;
    float stickiness = 0.95f;
    float spectWeight = 10.0f;
    float ampWeight = 0.5f;
    float inDecay = 0.0f;
    float inHpf = 20.0f;
    float inLpf = 8000.0f;
    bool oneShot = false;
    bool useMel = true;
    bool autoThrottle = true;
};

// The two engines prepared for one setup, with what the audio callback keeps per preparation: the dry
// signal's delay line of the engines' latency and the buffers of one piece's wet and delayed dry signal.
// Engine 0 serves the mono mix (link mode) or the left channel, engine 1 the right channel in dual mono.
// Built on the preparing or message thread, run by the audio thread and the thread that runs the hops,
// freed on the message thread (EngineSwap).
class EngineSet {
public:
    static constexpr int kMinimumBlock = 16;
    static constexpr std::uint64_t kFirstSeed = 0x71756f72;
    static constexpr std::uint64_t kSeedDistance = 7919;
    static constexpr float kContinuationBonus = 5.0f;

    // Unprepared engines of the default configuration; no allocation beyond the engines' own.
    EngineSet() = default;
    // Preparing or message thread; allocates. Prepares both engines (engine 1 in link mode too) with
    // the pool, which only the thread that runs the hops uses; isPrepared tells whether they took it.
    EngineSet(const EngineSetup& setup, const quorin::AnalysisParams& analysis, quorin::ThreadPool* pool,
              bool autoThrottle);
    EngineSet(const EngineSet&) = delete;
    EngineSet& operator=(const EngineSet&) = delete;

    // Any thread; no allocation.
    bool isPrepared() const { return prepared; }
    int engineCount() const { return setup.linked ? 1 : 2; }

    // Audio thread; no allocation. Writes the per-hop values into the engines in use.
    void writeControls(const EngineControls& controls);
    // Audio thread; no allocation. n <= scratchSize. Link mode pushes mono; dual mono the two channels.
    void pushInput(const float* mono, const float* const* split, int n);
    // Audio thread; no allocation. An engine in use has a hop ready.
    bool hopReady() const;
    // The thread that runs the hops; no allocation. Every ready hop of the engines in use.
    void processHops();
    // Audio thread; no allocation. The engines' output for the next n samples into `wet`.
    void pullOutput(int n);
    // Audio thread; no allocation. The n samples of each output channel's dry source (channels of
    // `sources`, null for silence) through the delay line into `delayed`.
    void delayDry(const float* const* sources, int channels, int n);
    // Audio thread while no hop runs (or any thread while no audio runs); no allocation. The engines'
    // reset and a silent delay line: the set plays as if just prepared.
    void reset();
    // The same, but the delay line goes on: the dry signal stays one latency behind the input.
    void restartEngines();

    const EngineSetup setup{};
    std::int32_t latency = 0;
    std::int32_t scratchSize = 0; // max(blockSize, kMinimumBlock)
    std::array<quorin::Engine, 2> engines;
    juce::AudioBuffer<float> wet, delayed; // two channels of scratchSize samples each

    // The audio thread's list of retired sets (EngineSwap).
    EngineSet* nextRetired = nullptr;

private:
    bool prepared = false;
    std::array<std::vector<float>, 2> dryLine; // max(latency, 1) samples each
    std::int32_t dryPos = 0;
};

} // namespace quorin_plugin
