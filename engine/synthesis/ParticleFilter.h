#pragma once

#include "analysis/LoopCost.h"
#include "synthesis/ChosenSet.h"
#include "synthesis/EngineParams.h"
#include "synthesis/FilterLimits.h"
#include "synthesis/ParticleGroups.h"
#include "synthesis/Rng.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorin {

struct Corpus;
struct EnabledSet;
class ThreadPool;

// Tracks the live input over the corpus frames, hop by hop. A particle is a set of up to 16 corpus
// frames (its voices); each hop the voices move (mostly on to the next frame of their file), each
// particle explains the input column by a non-negative mix of its frames and is weighted by how
// well it does, and the frames the best particles agree on become the hop's ChosenSet with gains.
//
// All members are called on one thread at a time: construction, setSeed and setCorpus while no hop
// runs, everything else on the thread that runs the hops. Only construction allocates.
class ParticleFilter {
public:
    static constexpr int kMinParticles = kFilterMinParticles;
    static constexpr int kMaxParticles = kFilterMaxParticles;
    static constexpr int kMinVoices = kFilterMinVoices;
    static constexpr int kMaxVoices = kFilterMaxVoices;
    static constexpr int kNumChunks = 16;
    static constexpr int kFitIterations = 10;
    // Activations are capped here, so a reconstruction of bounded columns stays finite.
    static constexpr float kMaxActivation = 1e6f;
    static constexpr std::uint64_t kDefaultSeed = 0x71756f72696eULL;

    static constexpr int kMaxVotes = votingParticles(kMaxParticles) * kMaxVoices;
    // The vote table is at most half full, so a probe always meets a free slot soon, and usedSlots
    // and candidates, reserved for kMaxVotes, never grow on the hop thread.
    static constexpr int kVoteSlots = 32768;
    static_assert((kVoteSlots & (kVoteSlots - 1)) == 0, "the vote table is indexed by a mask");
    static_assert(2 * kMaxVotes <= kVoteSlots, "the vote table must stay at most half full");
    static constexpr int kHistoryRing = 33;
    static constexpr int kMaxHistory = kHistoryRing - 1;

    // One of the 16 work partitions of a hop: its own random stream and fit workspace. Aligned to
    // a cache line so chunks running on different threads never share one.
    struct alignas(64) Chunk {
        Rng rng;
        const float* rows[kMaxVoices] = {}; // the current particle's frame columns, in W or the corpus
        std::vector<float> W;     // kMaxVoices rows of maxDim: columns that need converting or bounding
        std::vector<float> recon; // maxDim: reconstruction of the input column
        std::vector<float> ratio; // maxDim: scratch of the multiplicative update
        float H[kMaxVoices] = {};
        float colSum[kMaxVoices] = {};
        float penalty[kMaxVoices] = {};
    };

    // Preparation (no hop running); allocates every buffer at its final size. maxDim is the
    // longest column a hop may use; pool may be null (chunks then run serially on the caller).
    ParticleFilter(std::int32_t maxDim, ThreadPool* pool);
    ParticleFilter(const ParticleFilter&) = delete;
    ParticleFilter& operator=(const ParticleFilter&) = delete;

    // Preparation; no allocation. Takes effect at the next randomizeAll.
    void setSeed(std::uint64_t newSeed);
    // Preparation or hop thread; no allocation. Borrows both (they must outlive their use here)
    // and restarts the particles.
    void setCorpus(const Corpus* newCorpus, const EnabledSet* newEnabled);
    // Hop thread; no allocation. Redraws only the live voices whose file the new set disables.
    void setEnabledSet(const EnabledSet* newEnabled);
    // Hop thread; no allocation. Re-seeds every stream and restarts the particles.
    void randomizeAll();
    // Hop thread; no allocation. Same as randomizeAll (the page's reset).
    void reset();
    // Hop thread; no allocation. Back to the state of construction with the same seed, corpus and
    // enabled set: no configuration, no history and no re-seeds, so the hops that follow choose
    // exactly what they would after a fresh preparation.
    void restart();
    // Hop thread or a chunk; no allocation. One frame of the pick list (which must not be empty).
    std::uint32_t randomFrame(Rng& stream) const;
    // Hop thread; no allocation. Applies voices, particles, useMel, dim and oneShot; a change
    // restarts the particles.
    void configure(const EngineParams& params, std::int32_t newDim);
    // Hop thread or a chunk; no allocation. Writes the frame's column of dim values.
    void gatherColumn(std::uint32_t frame, float* out) const;

    // Any thread; no allocation. Fits activations H (K values, K at most kMaxVoices, holding their
    // starting values on entry) of the fixed columns W (K rows of dim) to the column V by
    // multiplicative KL updates; recon receives the final reconstruction.
    static void klNmf(const float* W, std::int32_t dim, std::int32_t K, const float* colSum,
                      const float* penalty, const float* V, float* H, std::int32_t iters, float* recon,
                      float* ratio);
    // The same fit with the K columns wherever they lie (rows[k] holds dim values): the hop fits
    // corpus rows where they are stored.
    static void klNmfRows(const float* const* rows, std::int32_t dim, std::int32_t K, const float* colSum,
                          const float* penalty, const float* V, float* H, std::int32_t iters, float* recon,
                          float* ratio);
    // Any thread; no allocation. Generalised KL divergence of q from p over n values.
    static double klDivergence(const float* p, const float* q, std::int32_t n);

    // One thread per chunk; no allocation. Moves and scores every particle of chunk c. (step does
    // the same in two parallel passes, scoring particles that hold the same frames once.)
    void processChunk(std::int32_t c, const float* target, float stickiness);
    // Hop thread; never allocates, locks or throws. One hop: target holds dim values (mel bands
    // with useMel, else linear magnitudes); out receives the chosen frames and gains (count 0 when
    // the hop cannot run, which then changes nothing). With a pool, each of its two parallel loops
    // runs on the pool's threads when its measured work repays waking them, and then waits for the
    // chunks the pool's threads have begun (spinning briefly, then sleeping); otherwise, and without
    // a pool, it never waits.
    void step(const float* target, std::int32_t dim, const EngineParams& params, ChosenSet& out);
    // Hop thread; no allocation. Systematic resampling; leaves uniform weights.
    void resampleParticles();
    // Hop thread; no allocation. Weight update from the last costs with the given inverse
    // temperature, unclamped (step does the same inline with a clamp).
    void updateWeights(float spectWeight);

    // Hop thread; no allocation. Fills out with the voted frames and zero gains.
    void vote(std::int32_t variation, ChosenSet& out);
    // Hop thread; no allocation. Fits and smooths the gains of out against the target column.
    void fitFinal(const float* target, ChosenSet& out, float ampWeight);
    // Hop thread; no allocation. Empties the vote table (only the slots used last time).
    void voteClear();
    // Hop thread; no allocation. Adds weight to the frame's vote; returns its table slot.
    std::uint32_t voteInsert(std::uint32_t frame, float weight);
    // Hop thread; no allocation. Appends a chosen set to the history ring.
    void pushHistory(const ChosenSet& set);

    // Read by the engine after step (its particle snapshot) and by tests; the first numParticles
    // particles of 16 slots each hold numVoices live frames.
    std::int32_t numParticles = 0;
    std::int32_t numVoices = 0;
    std::vector<std::uint32_t> particles; // kMaxParticles x kMaxVoices, particle-major
    std::vector<float> weights;           // first numParticles: normalised weights
    std::vector<float> costs;             // first numParticles: costs of the last hop
    float minCost = 0.0f;

    // The engine writes its configured bonus here after construction; the vote multiplies the
    // vote of a frame that continues the previous hop by it.
    float continuationBonus = 5.0f;

    // Statistics for callers.
    double lastKl = 0.0; // KL divergence of the last hop's final fit
    double klSum = 0.0;  // running sum of lastKl
    float ess = 0.0f;    // effective sample size after the last weight update
    std::uint64_t resampleCount = 0;
    std::int32_t distinctParticles = 0; // particles of the last hop that hold frames no earlier one holds

private:
    // Any thread; no allocation. The particle's cost: the KL data term of the reconstruction
    // (with a fast logarithm) plus half the sum of the squared quiet penalties. scratch holds dim.
    static float particleCost(const float* recon, const float* target, std::int32_t dim, const float* penalty,
                              const float* H, std::int32_t K, float* scratch);

    const std::vector<std::uint32_t>& pickList() const;
    std::int32_t chunkBegin(std::int32_t c) const;
    void runChunks(const float* target, float stickiness);
    void proposeChunk(std::int32_t c, float stickiness);
    void groupParticles();
    void scoreDistinct(std::int32_t c, const float* target);
    void scoreParticle(Chunk& chunk, std::int32_t p, const float* target);
    void prefetchFrameRefs(std::int32_t p) const;
    void prefetchFrames(std::int32_t p) const;
    void applyWeightFactor(float factor);
    void normaliseWeights(double sum);
    void setUniformWeights();
    const float* loadFrame(std::uint32_t frame, float* scratch, float& colSum, float& penalty,
                           float& start) const;
    std::int32_t voteFind(std::uint32_t frame) const;
    void selectTopParticles(std::int32_t top);
    void rankCandidates(std::int32_t n);
    std::int32_t previousMatch(std::uint32_t frame) const;
    float smoothedGain(std::uint32_t frame, std::int32_t i, float h, float ampWeight, float inputLevel) const;
    void clearHistory();

    const Corpus* corpus = nullptr;
    const EnabledSet* enabled = nullptr;
    ThreadPool* pool = nullptr;
    std::int32_t maxDim = 0;
    const float* halfToFloat = nullptr; // the process-wide binary16 table, built before any hop
    bool hardwareHalves = false;        // the CPU widens binary16 itself (decided once, before any hop)
    std::int32_t dim = 0;
    bool useMel = true;
    bool oneShot = false;
    std::uint64_t seed = kDefaultSeed;
    std::uint64_t reseedCount = 0;

    std::vector<std::uint32_t> resampleScratch; // kMaxParticles x kMaxVoices
    std::vector<std::int32_t> order;            // particle indices ordered by weight for the vote
    std::array<Chunk, kNumChunks> chunks;
    Rng rng; // resampling and the vote's fallback picks

    // Vote table: open addressing with linear probing, cleared through usedSlots.
    std::vector<std::uint32_t> voteKeys;
    std::vector<float> voteValues;
    std::vector<std::uint8_t> voteOccupied;
    std::vector<std::uint8_t> voteRecent;
    std::vector<std::uint8_t> voteContinued;
    std::vector<std::int32_t> usedSlots;  // slots filled this hop, in insertion order
    std::vector<std::int32_t> candidates; // slots that may be chosen
    std::uint32_t voteMask = kVoteSlots - 1;

    // Ring of the last chosen sets (one place more than it holds) and the last non-empty output.
    std::array<std::array<std::uint32_t, kMaxVoices>, kHistoryRing> historyFrames{};
    std::array<std::int32_t, kHistoryRing> historyCounts{};
    std::int32_t historyWrite = 0;
    std::int32_t historySize = 0;
    std::array<ChosenSet::Entry, kMaxVoices> previous{};
    std::array<float, kMaxVoices> previousColSum{}; // the column sums the fit of `previous` used
    std::int32_t previousCount = 0;

    // Workspace of the final gain fit.
    const float* fitRows[kMaxVoices] = {};
    std::vector<float> fitW;
    std::vector<float> fitRecon;
    std::vector<float> fitRatio;
    float fitH[kMaxVoices] = {};
    float fitColSum[kMaxVoices] = {};
    float fitPenalty[kMaxVoices] = {};

    // Particles holding the same frames share one fit per hop.
    ParticleGroups groups;

    // The bodies of the two parallel loops of a hop (moving the particles, scoring the distinct
    // ones), built once: converting a lambda to std::function each hop could allocate. They read
    // the hop's target and stickiness from these two members.
    std::function<void(int)> proposeTask;
    std::function<void(int)> scoreTask;
    // Their measured work, per particle voice and per particle voice band.
    LoopCost proposeCost;
    LoopCost scoreCost;
    const float* hopTarget = nullptr;
    float hopStickiness = 0.0f;
};

} // namespace quorin
