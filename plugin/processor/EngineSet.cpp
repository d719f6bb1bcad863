/*
 * Builds the two engines for one setup and carries one piece of audio through them. The
 * constructor prepares both engines, sizes the dry delay line to engine 0's latency and allocates
 * the wet and delayed buffers. Per piece, the audio thread calls writeControls, pushInput,
 * pullOutput into wet and delayDry into delayed, while processHops runs on whichever thread holds
 * the hops. Link mode drives only engine 0; dual mono drives engine 0 with the left channel and
 * engine 1 with the right.
 */
#include "processor/EngineSet.h"

#include <algorithm>

namespace quorin_plugin {

namespace {

// A cap on hops per pass far above what a pass finds ready, so each pass runs every ready hop.
constexpr int kHopsPerPass = 1 << 30;

} // namespace

EngineSet::EngineSet(const EngineSetup& engineSetup, const quorin::AnalysisParams& analysis,
                     quorin::ThreadPool* pool, bool autoThrottle)
    : setup(engineSetup), scratchSize(std::max(engineSetup.blockSize, kMinimumBlock))
{
    quorin::Engine::Config config;
    config.analysis = analysis;
    config.hostSampleRate = setup.sampleRate;
    config.maxBlockSize = scratchSize;
    // Linked with two or more outputs gives engine 0 two channels; dual mono gives each engine
    // one.
    config.numChannels = setup.linked ? (setup.outputs < 2 ? 1 : 2) : 1;
    config.internalBlockSize = setup.internalBlockSize;
    config.continuationBonus = kContinuationBonus;
    config.threadPool = pool;
    prepared = true;
    for (std::size_t e = 0; e < engines.size(); ++e) {
        config.sourceChannel = setup.linked ? -1 : static_cast<std::int32_t>(e);
        // Engine 0 gets kFirstSeed and engine 1 kFirstSeed + kSeedDistance, so the two never share
        // a seed.
        config.seed = kFirstSeed + e * kSeedDistance;
        // prepare is called before the && so a failed engine 0 does not stop engine 1 from being
        // prepared.
        prepared = engines[e].prepare(config) && prepared;
        engines[e].autoThrottle.store(autoThrottle);
    }
    // Only engine 0's latency sets the dry delay.
    latency = static_cast<std::int32_t>(engines[0].latency.load());
    for (auto& line : dryLine)
        line.assign(static_cast<std::size_t>(std::max(latency, 1)), 0.0f);
    wet.setSize(2, scratchSize);
    delayed.setSize(2, scratchSize);
    wet.clear();
    delayed.clear();
}

void EngineSet::writeControls(const EngineControls& controls)
{
    for (int e = 0; e < engineCount(); ++e) {
        auto& engine = engines[static_cast<std::size_t>(e)];
        engine.polyphony.store(controls.polyphony, std::memory_order_relaxed);
        engine.particles.store(controls.particles, std::memory_order_relaxed);
        engine.variation.store(controls.variation, std::memory_order_relaxed);
        engine.stickiness.store(controls.stickiness, std::memory_order_relaxed);
        engine.spectWeight.store(controls.spectWeight, std::memory_order_relaxed);
        engine.ampWeight.store(controls.ampWeight, std::memory_order_relaxed);
        engine.inDecay.store(controls.inDecay, std::memory_order_relaxed);
        engine.oneShot.store(controls.oneShot, std::memory_order_relaxed);
        engine.useMel.store(controls.useMel, std::memory_order_relaxed);
        engine.setInputFilters(controls.inHpf, controls.inLpf);
        engine.autoThrottle.store(controls.autoThrottle, std::memory_order_relaxed);
    }
}

void EngineSet::pushInput(const float* mono, const float* const* split, int n)
{
    if (setup.linked) {
        engines[0].pushInput(mono, n);
        return;
    }
    engines[0].pushInput(split[0], n);
    engines[1].pushInput(split[1], n);
}

bool EngineSet::hopReady() const
{
    return engines[0].hopReady() || (!setup.linked && engines[1].hopReady());
}

void EngineSet::processHops()
{
    engines[0].processHops(kHopsPerPass);
    if (!setup.linked)
        engines[1].processHops(kHopsPerPass);
}

void EngineSet::pullOutput(int n)
{
    if (setup.linked) {
        engines[0].pullOutput(wet.getArrayOfWritePointers(), n);
        return;
    }
    for (int c = 0; c < 2; ++c) {
        float* channel[] = {wet.getWritePointer(c)};
        engines[static_cast<std::size_t>(c)].pullOutput(channel, n);
    }
}

void EngineSet::delayDry(const float* const* sources, int channels, int n)
{
    const auto length = static_cast<std::int32_t>(dryLine[0].size());
    std::int32_t position = dryPos;
    for (int c = 0; c < std::min(channels, 2); ++c) {
        const float* source = sources[c];
        float* out = delayed.getWritePointer(c);
        float* line = dryLine[static_cast<std::size_t>(c)].data();
        // Both channels start from the stored position and advance alike.
        std::int32_t p = dryPos;
        for (int i = 0; i < n; ++i) {
            // A null source feeds silence but still advances the line.
            const float input = source != nullptr ? source[i] : 0.0f;
            if (latency > 0) {
                out[i] = line[p];
                line[p] = input;
                if (++p == length)
                    p = 0;
            } else {
                out[i] = input;
            }
        }
        position = p;
    }
    // With no channels, dryPos stays where it was.
    dryPos = position;
}

void EngineSet::reset()
{
    restartEngines();
    for (auto& line : dryLine)
        std::fill(line.begin(), line.end(), 0.0f);
    dryPos = 0;
}

void EngineSet::restartEngines()
{
    for (auto& engine : engines)
        engine.reset();
}

} // namespace quorin_plugin
