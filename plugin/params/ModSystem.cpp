/*
 * Computes modulation offsets once per block or cell. The LFOs and envelope followers write
 * sourceValue, with the LFOs first and the envelopes after them, and sumRoutes adds depth times
 * amount times source into targetOffset for each route. Routes change through setRoutes, which
 * publishes a new set through the atomic pointer and retires the old set into retiredRoutes.
 * Process calls hold a reading span while they use the set, and collectGarbage releases retired
 * sets under routeMutex.
 */
#include "params/ModSystem.h"

#include <algorithm>
#include <cmath>

namespace quorin_plugin {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFallbackBpm = 120.0;

double fractionalPart(double x)
{
    return x - std::floor(x);
}

} // namespace

ModSystem::ModSystem()
{
    // Each seed is k+1 times an odd number and so is never zero; a xorshift state of zero would
    // stay zero.
    restartHolds();
    // An empty set is published at once, so activeRoutes is never null when sumRoutes loads it.
    currentRoutes = std::make_shared<const RouteSet>();
    activeRoutes.store(currentRoutes.get());
}

void ModSystem::reset(double newSampleRate)
{
    // A non-finite or non-positive rate is ignored and leaves all state as it was: runLfo divides
    // by it and runFollower scales by it.
    if (!(std::isfinite(newSampleRate) && newSampleRate > 0.0))
        return;
    sampleRate = newSampleRate;
    restartHolds();
    lfoPhase.fill(0.0);
    holdValue.fill(0.0f);
    envLevel.fill(0.0f);
    sourceValue.fill(0.0f);
    targetOffset.fill(0.0f);
}

float ModSystem::lfoValue(int shape, double phase, float held)
{
    switch (shape) {
    case 0:
        return static_cast<float>(std::sin(kTwoPi * phase));
    case 1:
        // Triangle: phase 0 gives -1, 0.25 gives 0, 0.5 gives 1, and 0.75 gives 0.
        return static_cast<float>(phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase);
    case 2:
        return static_cast<float>(2.0 * phase - 1.0);
    case 3:
        return phase < 0.5 ? 1.0f : -1.0f;
    default:
        // Any other shape is sample-and-hold and returns the value from the last stepHold.
        return held;
    }
}

void ModSystem::process(const float* mono, int numSamples, const LfoSettingsArray& lfos,
                        const EnvSettingsArray& envs, const Transport& transport)
{
    // The span lasts until the call returns, covering the set that sumRoutes loads.
    const auto span = retiredRoutes.reading();
    const int samples = std::max(numSamples, 0);
    runLfos(lfos, transport, samples);
    follow(mono, samples, envs);
    sumRoutes(lfos, envs);
}

void ModSystem::startCell(int cellSamples, const LfoSettingsArray& lfos, const EnvSettingsArray& envs,
                          const Transport& transport)
{
    const auto span = retiredRoutes.reading();
    // The envelopes are not run: their levels and source values stay as the last process left
    // them.
    runLfos(lfos, transport, std::max(cellSamples, 0));
    sumRoutes(lfos, envs);
}

void ModSystem::follow(const float* mono, int numSamples, const EnvSettingsArray& envs)
{
    for (int i = 0; i < kNumEnvs; ++i)
        runFollower(i, envs[(std::size_t)i], mono, mono != nullptr ? std::max(numSamples, 0) : 0);
}

void ModSystem::runLfos(const LfoSettingsArray& lfos, const Transport& transport, int numSamples)
{
    const double bpm = std::isfinite(transport.bpm) && transport.bpm > 0.0 ? transport.bpm : kFallbackBpm;
    for (int i = 0; i < kNumLfos; ++i)
        runLfo(i, lfos[(std::size_t)i], bpm, transport, numSamples);
}

void ModSystem::runLfo(int index, const LfoSettings& settings, double bpm, const Transport& transport,
                       int numSamples)
{
    const auto i = (std::size_t)index;
    double frequency = settings.rateHz;
    if (settings.sync) {
        const float position = std::isfinite(settings.rateNormalised) ? settings.rateNormalised : 0.0f;
        // Maps 0..1 onto eight divisions: 0.5 gives lround(3.5), which is 4. The clamp holds
        // out-of-range positions at 0 or 7.
        const long k = std::clamp(std::lround(position * 7.0f), 0L, 7L);
        const double beats = kSyncDivisionBeats[(std::size_t)k];
        frequency = bpm / 60.0 / beats;
        if (transport.playing && transport.hasPpq) {
            // While the host plays, the phase follows its position: ppq 5 over 2 beats is 2.5
            // cycles, which gives phase 0.5.
            const double cycles = std::max(transport.ppq, 0.0) / beats;
            lfoPhase[i] = std::isfinite(cycles) ? fractionalPart(cycles) : 0.0;
        }
    }

    // One value per block, read at the starting phase; the phase then advances for the next block.
    sourceValue[i] = lfoValue(settings.shape, lfoPhase[i], holdValue[i]);

    // At 2 Hz, 512 samples and 48000 Hz, the phase gains about 0.0213.
    double p = lfoPhase[i] + frequency * numSamples / sampleRate;
    if (!std::isfinite(p)) {
        p = 0.0;
    } else if (p >= 1.0) {
        p = fractionalPart(p);
        // The hold steps once per wrap, even when p passed 2.
        stepHold(index);
    }
    lfoPhase[i] = p;
}

void ModSystem::restartHolds()
{
    for (int k = 0; k < kNumLfos; ++k)
        holdState[(std::size_t)k] = static_cast<std::uint32_t>(k + 1) * 0x9E3779B9u;
}

void ModSystem::stepHold(int index)
{
    const auto i = (std::size_t)index;
    std::uint32_t x = holdState[i];
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    holdState[i] = x;
    // x >> 8 keeps 24 bits (0..16777215); scaled by 2^-23 and shifted, this lands in [-1, 1).
    holdValue[i] = static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
}

void ModSystem::runFollower(int index, const EnvSettings& settings, const float* mono, int numSamples)
{
    const auto i = (std::size_t)index;
    // One-pole coefficients: 10 ms at 48000 Hz is 480 samples, so exp(-1/480) is about 0.9979.
    // Attack is floored at 0.1 ms and release at 1 ms.
    const float a =
        std::exp(-1.0f / static_cast<float>(std::fmax(settings.attackMs, 0.1f) * 0.001 * sampleRate));
    const float r =
        std::exp(-1.0f / static_cast<float>(std::fmax(settings.releaseMs, 1.0f) * 0.001 * sampleRate));

    float level = envLevel[i];
    for (int j = 0; j < numSamples; ++j) {
        const float x = std::isfinite(mono[j]) ? std::fabs(mono[j]) : 0.0f;
        // The attack coefficient applies while the input is above the level, and the release
        // coefficient otherwise.
        const float c = level < x ? a : r;
        level += (1.0f - c) * (x - level);
    }
    envLevel[i] = level;
    // Only the source value is clamped to 0..1; envLevel keeps the unclamped level for the next
    // block.
    sourceValue[(std::size_t)(kNumLfos + index)] = std::clamp(level, 0.0f, 1.0f);
}

void ModSystem::sumRoutes(const LfoSettingsArray& lfos, const EnvSettingsArray& envs)
{
    targetOffset.fill(0.0f);
    const RouteSet* routes = activeRoutes.load();
    for (const auto& route : routes->routes) {
        if (route.source < 0 || route.source >= kNumModSources || route.target < 0 ||
            route.target >= kNumModTargets)
            continue;
        // Routes to one target add up: depth 0.5, amount 0.8 and source -1 give -0.4.
        const float depth = route.source < kNumLfos ? lfos[(std::size_t)route.source].depth
                                                    : envs[(std::size_t)(route.source - kNumLfos)].depth;
        targetOffset[(std::size_t)route.target] +=
            depth * route.amount * sourceValue[(std::size_t)route.source];
    }
}

void ModSystem::setRoutes(const std::vector<ModRoute>& routes)
{
    auto next = std::make_shared<RouteSet>();
    // A non-finite amount would turn its target's sum non-finite, so such routes are dropped here.
    std::copy_if(routes.begin(), routes.end(), std::back_inserter(next->routes),
                 [](const ModRoute& route) { return std::isfinite(route.amount); });

    // The mutex orders setRoutes against collectGarbage and retiredCount; process reads only
    // through the atomic pointer.
    const std::lock_guard<std::mutex> hold(routeMutex);
    activeRoutes.store(next.get());
    // Retired after the swap: a process call that starts later can only see the new set.
    retiredRoutes.retire(std::move(currentRoutes));
    currentRoutes = std::move(next);
}

void ModSystem::collectGarbage()
{
    const std::lock_guard<std::mutex> hold(routeMutex);
    retiredRoutes.release();
}

std::size_t ModSystem::retiredCount()
{
    const std::lock_guard<std::mutex> hold(routeMutex);
    return retiredRoutes.retiredCount();
}

} // namespace quorin_plugin
