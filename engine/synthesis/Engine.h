#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/Corpus.h"
#include "analysis/EnabledSet.h"
#include "synthesis/Biquad.h"
#include "synthesis/ChosenSet.h"
#include "synthesis/CorpusBundle.h"
#include "synthesis/CorpusHandoff.h"
#include "synthesis/FilterLimits.h"
#include "synthesis/GrainSynth.h"
#include "synthesis/OutputRing.h"
#include "synthesis/ParticleSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorin {

class CorpusAnalyzer;
class ParticleFilter;
class Resampler;
class ThreadPool;
struct EngineParams;

// The real-time synthesis engine: live input at the host rate is brought to the analysis rate and
// analysed hop by hop, the particle filter chooses corpus frames for each hop, and their grains are
// overlap-added into an output ring at a fixed latency from which the host reads its output.
//
// Threads: the audio thread writes the per-hop fields and calls setInputFilters, pushInput, hopReady and
// pullOutput; the hop thread calls processHops; the preparing thread calls prepare with both stopped; the
// message thread sets resetRequested, calls collectGarbage, reads the display values and copies the
// particle snapshot; the loading thread calls setCorpus and setEnabledSet.
class Engine {
public:
    using CorpusBundle = quorin::CorpusBundle;

    struct Config {
        AnalysisParams analysis{16000, 768, 384, 1024, 64, 0.0f, 8000.0f};
        double hostSampleRate = 44100.0;
        std::int32_t maxBlockSize = 512;
        std::int32_t numChannels = 2;
        std::int32_t sourceChannel = -1; // file channel for mono or multichannel output; -1 = mean
        std::int32_t internalBlockSize = 2048;
        std::uint64_t seed = 0x71756f72;
        float continuationBonus = 5.0f;
        ThreadPool* threadPool = nullptr; // not owned; none = the filter runs serially
    };

    static constexpr double kMaxHostRate = 1'536'000.0;
    static constexpr int kMaxBlockSize = 1 << 20;
    static constexpr int kMaxParticles = kFilterMaxParticles;
    static constexpr int kMaxVoices = kFilterMaxVoices;
    static constexpr int kDisplayMels = 64;

    // Called on the hop thread after each hop when set (never set by the plug-in).
    std::function<void(std::int64_t hop, const ChosenSet& chosen)> hopObserver;
    // Monotonic clock in nanoseconds behind the load and the auto-throttle; replace it only while no
    // hops run (tests drive the throttle with their own clock).
    std::function<std::int64_t()> clock;

    Config config;

    // Per-hop parameters: written by the audio thread before each block, read once per hop. Any value
    // is safe: the hop clamps each to its range, and a NaN takes the default below.
    std::atomic<std::int32_t> polyphony{5};
    std::atomic<std::int32_t> particles{1000};
    std::atomic<std::int32_t> variation{3};
    std::atomic<float> stickiness{0.95f};
    std::atomic<float> spectWeight{10.0f};
    std::atomic<float> ampWeight{0.5f};
    std::atomic<float> inDecay{0.0f};
    std::atomic<bool> oneShot{false};
    std::atomic<bool> useMel{true};
    std::atomic<bool> autoThrottle{true};

    // Set by the message thread; the next processHops re-seeds the particle filter.
    std::atomic<bool> resetRequested{false};

    // Read by the editor.
    std::atomic<std::int64_t> latency{0}; // host samples between input and output
    std::atomic<std::int32_t> particleCap{kMaxParticles};
    std::atomic<std::int32_t> effectiveParticles{0};
    std::atomic<std::int64_t> underruns{0};
    std::atomic<std::int64_t> missingSamples{0};
    std::atomic<float> load{0.0f}; // smoothed hop cost relative to real time

    // Display values of the last hop (each read alone; two adjacent hops may mix).
    std::array<std::atomic<float>, kDisplayMels> melSnapshot{};
    std::array<std::atomic<std::uint32_t>, kMaxVoices> chosenFrames{};
    std::array<std::atomic<float>, kMaxVoices> chosenGains{};
    std::atomic<std::int32_t> chosenCount{0};
    std::atomic<std::int64_t> vizHop{0};
    std::atomic<float> level{0.0f};

    // Any thread; allocates nothing. Not prepared.
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Preparing thread, with the audio and hop threads stopped; allocates everything the stream needs.
    // Never throws: false, leaving the engine unprepared (every other call then does nothing), when the
    // host rate is not finite or not within (0, kMaxHostRate], the block size is not within
    // 1 .. kMaxBlockSize, or the rest cannot be built (impossible analysis parameters, no memory).
    bool prepare(const Config& config);
    // Any thread while neither pushInput, pullOutput nor processHops runs; never allocates. A fresh start
    // as right after preparation, keeping the corpus: the stream from sample 0, nothing of the past input
    // left to hear, the filter restarted from its seed, no throttle history. Two runs from a reset over
    // the same input and parameters give the same output.
    void reset();
    // Any thread; never allocates. Whether the last prepare succeeded (it may be under way).
    bool isPrepared() const { return prepared.load(std::memory_order_acquire); }

    // Audio thread; never allocates. Redesigns a filter only when its frequency changes. A NaN takes
    // the default (20 Hz and 8000 Hz: both bypassed); a low-pass below 20 Hz is designed at 20 Hz.
    void setInputFilters(float highPassHz, float lowPassHz);
    // Audio thread; never allocates, locks or waits. Appends host-rate input; returns the samples taken
    // (0 before prepare). Non-finite samples are taken as silence, and so is every piece of input (at
    // most max(64, maxBlockSize) samples) that holds a sample beyond +-65536.
    // Computes with subnormals flushed and gives the caller its own mode back.
    int pushInput(const float* x, int n);
    // Audio thread; never allocates. True when the next hop has all its input.
    bool hopReady() const;
    // Audio thread; never allocates. Fills numChannels buffers of n samples, any n (the ring is read and
    // cleared sample by sample): past what the hops have rendered, zeros. Returns the samples missing.
    int pullOutput(float* const* out, int n);

    // Hop thread; runs up to maxHops ready hops. Never allocates, frees or throws and never blocks on a
    // lock: it only tries the hand-off lock once. With a pool, a hop whose filter work repays it runs the
    // filter's chunks on the pool's threads too and waits only for the chunks they have begun (spinning
    // briefly, then sleeping until the last one is done); otherwise it never waits. Runs hopObserver
    // when set, which must keep to the same rules.
    // Computes with subnormals flushed and gives the caller its own mode back.
    int processHops(int maxHops);
    // Hop thread; never allocates. Step 2 of a hop: updates the particle cap from new underruns.
    void handleThrottle();
    // Hop thread; never allocates. Step 3 of a hop: copies hop's input window from the input ring.
    void extractFrame(std::int64_t hop);

    // Message thread; allocates the copy. False when nothing consistent was published.
    bool copyParticleSnapshot(ParticleSnapshot& out) const;

    // Loading thread; allocates, may wait for the hand-off lock. Both refuse (false) an enabled set built
    // for another corpus; setEnabledSet also drops a set that comes before any corpus.
    bool setCorpus(std::shared_ptr<const Corpus> corpus, std::shared_ptr<const EnabledSet> enabled);
    bool setEnabledSet(std::shared_ptr<const EnabledSet> enabled);
    // Hop thread (first step of processHops); never waits, allocates or frees.
    void takePendingCorpus();
    // Any thread; never allocates. A corpus or enabled set is queued that no hop has taken yet.
    bool hasPendingCorpus() const { return handoff.hasPending(); }
    // Message thread; frees what the hop thread retired.
    void collectGarbage();
    // Any thread; locks briefly. The corpus last given to setCorpus.
    std::shared_ptr<const Corpus> currentCorpus();
    // Hop thread, or any thread while no hops run; never allocate.
    float fileActivity(int file) const;
    void decayActivity(float factor);

    // Any thread while no hops and no audio run (offline rendering); never allocates after prepare.
    // pushInput, every ready hop, then pullOutput, block by block (at most maxBlockSize samples each),
    // so any n fits the rings. Returns the samples missing.
    int processOffline(const float* in, float* const* out, int n);

private:
    std::atomic<bool> prepared{false};
    std::int32_t analysisRate = 16000;
    double hopHost = 0.0;
    std::int64_t windowHost = 0;
    std::int32_t numSpecBins = 0;
    std::int32_t pieceSize = 64;

    std::unique_ptr<Resampler> resampler;
    bool noResample = false;
    Biquad highPass, lowPass;
    float lastHighPassHz = -1.0f;
    float lastLowPassHz = -1.0f;
    std::vector<float> cleanInput;
    std::vector<float> resampled;
    std::vector<float> inputRing;
    std::int64_t inputMask = 0;
    std::atomic<std::int64_t> written{0};
    std::int64_t hostIn = 0;

    std::unique_ptr<CorpusAnalyzer> analyzer;
    std::unique_ptr<ParticleFilter> filter;
    GrainSynth grainSynth;
    OutputRing outputRing;

    std::vector<float> frame, spec, mel, held;
    std::vector<std::vector<float>> grainBuffers;
    std::vector<float*> grainPointers;
    std::vector<std::vector<float>> mixBuffers; // the ring's stretch under a hop's grains
    std::vector<float*> mixPointers;
    std::vector<float*> blockPointers; // processOffline's output channels at the current block
    ChosenSet chosen{};

    std::int64_t hop = 0;
    std::atomic<std::int64_t> hopsDone{0};
    std::atomic<std::int64_t> frontier{0};
    bool lastUseMel = true;
    std::atomic<std::int64_t> readPos{0};

    std::int64_t underrunsSeen = 0;
    std::int64_t lastUnderrunNs = 0;
    float levelEnv = 0.0f;

    mutable std::atomic<std::uint32_t> snapshotSeq{0};
    std::vector<std::uint32_t> snapshotFrames;
    std::vector<float> snapshotWeights, snapshotCosts;
    std::atomic<std::int32_t> snapshotParticles{0};
    std::atomic<std::int32_t> snapshotVoices{0};
    std::atomic<std::int64_t> snapshotHop{0};

    CorpusHandoff handoff;

    void build();
    void resetStream();
    EngineParams readHopParams() const;
    std::int32_t throttle(std::int32_t requestedParticles, std::int64_t now);
    void runHop();
    int holdTarget(const EngineParams& params);
    void chooseFrames(const EngineParams& params, int dim, std::int64_t grainPos);
    void addGrains(std::int64_t grainPos);
    void publishDisplay(std::int64_t hopsAfter);
    void publishSnapshot(std::int64_t hopsAfter);
    void useCurrentBundle();
};

} // namespace quorin
