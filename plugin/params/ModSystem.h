#pragma once

#include "params/Params.h"
#include "support/DeferredRelease.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorin_plugin {

inline constexpr int kNumModSources = kNumLfos + kNumEnvs; // LFOs 0..4, then followers 5..9
inline constexpr int kNumModTargets = 12;

// The parameters modulation can reach, by target index.
inline constexpr std::array<const char*, kNumModTargets> kModTargetIds{
    "polyphony", "particles", "stickiness", "spectWeight", "ampWeight",  "variation",
    "inputGain", "inHpf",     "inLpf",      "inDecay",     "outputGain", "mix"};

// One route: source 0..9 moves target 0..11 by up to amount of its normalised range.
struct ModRoute {
    std::int32_t source = 0;
    std::int32_t target = 0;
    float amount = 0.0f;
};

// Five LFOs and five envelope followers, summed through the published routes into one
// normalised offset per target, once per audio block.
class ModSystem {
public:
    // The immutable route list the audio thread reads.
    struct RouteSet {
        std::vector<ModRoute> routes;
    };

    struct LfoSettings {
        float rateHz = 1.0f;
        float rateNormalised = 0.0f;
        std::int32_t shape = 0;
        bool sync = false;
        float depth = 1.0f;
    };

    struct EnvSettings {
        float attackMs = 10.0f;
        float releaseMs = 200.0f;
        float depth = 1.0f;
    };

    struct Transport {
        double bpm = 120.0;
        bool playing = false;
        bool hasPpq = false;
        double ppq = 0.0;
    };

    using LfoSettingsArray = std::array<LfoSettings, kNumLfos>;
    using EnvSettingsArray = std::array<EnvSettings, kNumEnvs>;

    // Starts at 44100 Hz with an empty route set published. Message thread; allocates.
    ModSystem();

    // Sets the rate, clears phases, held values, levels and outputs and restarts the sample-and-hold
    // generators, so that the modulation repeats from here; the routes stay. A rate that is not a
    // positive finite number is ignored. Called when the engines are prepared or the stream restarts,
    // while no process call runs; no allocation.
    void reset(double sampleRate);

    // The per-block pass: source values from the block's mono input and the host transport, then
    // the route sums into targetOffsets(). Audio thread only (one caller at a time); never
    // allocates, locks or frees.
    void process(const float* mono, int numSamples, const LfoSettingsArray& lfos,
                 const EnvSettingsArray& envs, const Transport& transport);

    // The same pass cut in two, for controls read once per cell of a fixed grid whatever pieces the
    // cell arrives in: startCell runs the LFOs across the whole cell and sums the routes with the
    // followers' levels so far; follow takes the cell's input piece by piece. Audio thread only;
    // never allocates, locks or frees.
    void startCell(int cellSamples, const LfoSettingsArray& lfos, const EnvSettingsArray& envs,
                   const Transport& transport);
    void follow(const float* mono, int numSamples, const EnvSettingsArray& envs);

    // The LFO shape at phase p in [0, 1); shapes outside 0..3 give the held value. Any thread.
    static float lfoValue(int shape, double phase, float held);

    // Publishes a copy of the routes (routes with a non-finite amount are left out) and retires
    // the previous set. Message thread (or the host's state thread); allocates.
    void setRoutes(const std::vector<ModRoute>& routes);

    // Frees the retired sets that no process call can still be reading; the others wait for a
    // later call. Message thread (the processor's timer); frees.
    void collectGarbage();

    // Results of the last process call, read by the audio thread after it. No allocation.
    const std::array<float, kNumModTargets>& targetOffsets() const { return targetOffset; }
    const std::array<float, kNumModSources>& sourceValues() const { return sourceValue; }

    // Retired sets not freed yet. Message thread.
    std::size_t retiredCount();

private:
    void runLfos(const LfoSettingsArray& lfos, const Transport& transport, int numSamples);
    void runLfo(int index, const LfoSettings& settings, double bpm, const Transport& transport,
                int numSamples);
    void runFollower(int index, const EnvSettings& settings, const float* mono, int numSamples);
    void sumRoutes(const LfoSettingsArray& lfos, const EnvSettingsArray& envs);
    void restartHolds();
    void stepHold(int index);

    double sampleRate = 44100.0;
    std::array<double, kNumLfos> lfoPhase{};
    std::array<float, kNumLfos> holdValue{};
    std::array<std::uint32_t, kNumLfos> holdState{};
    std::array<float, kNumEnvs> envLevel{};
    std::array<float, kNumModSources> sourceValue{};
    std::array<float, kNumModTargets> targetOffset{};

    // Serialises the threads that publish and collect.
    std::mutex routeMutex;
    std::shared_ptr<const RouteSet> currentRoutes;
    std::atomic<const RouteSet*> activeRoutes{nullptr};
    // Replaced sets, freed once no process call can read them; each process call is a reading span.
    DeferredRelease<std::shared_ptr<const RouteSet>> retiredRoutes;
};

} // namespace quorin_plugin
