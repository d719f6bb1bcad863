#include "synthesis/ParticleFilter.h"

#include "analysis/Corpus.h"
#include "analysis/EnabledSet.h"
#include "analysis/FlushDenormals.h"
#include "analysis/HalfTable.h"
#include "analysis/ThreadPool.h"
#include "synthesis/HalfWiden.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quorin {

namespace {

constexpr std::uint64_t kFilterStreamKey = 0x5bd1e9955bd1e995ULL;
constexpr std::uint64_t kChunkStreamStep = 0x9e3779b97f4a7c15ULL;
constexpr float kQuietPenalty = 0.1f;
constexpr float kSpectrumFloor = 1e-8f;
// Columns enter the fit finite, whatever a corpus holds: an infinity there would turn the fit's
// products with zero activations into NaN and silence whole hops. Stored spectra saturate at the
// largest finite binary16, so an infinite one reads as such a value.
constexpr float kLargestHalf = 65504.0f;
// Mel values of a file far beyond full scale are stored at the largest floats; read as such, one
// voice would overflow the reconstruction and every activation of its particle would die with it.
// Bounded here, every voice at the largest activation still adds up to a finite reconstruction.
constexpr float kLargestColumnValue = Corpus::kLargestMelValue;
static_assert(ParticleFilter::kMaxVoices * ParticleFilter::kMaxActivation * kLargestColumnValue <
              std::numeric_limits<float>::max() / 2);

float boundedValue(float x)
{
    return std::isnan(x) ? 0.0f : std::clamp(x, -kLargestColumnValue, kLargestColumnValue);
}
// Resample when the effective sample size falls below this share of the particles.
constexpr float kResampleShare = 0.1f;

std::size_t slotIndex(std::int32_t particle)
{
    return static_cast<std::size_t>(particle) * ParticleFilter::kMaxVoices;
}

} // namespace

ParticleFilter::ParticleFilter(std::int32_t maxDimension, ThreadPool* threadPool)
    : particles(slotIndex(kMaxParticles), 0u), weights(kMaxParticles, 0.0f), costs(kMaxParticles, 0.0f),
      pool(threadPool), maxDim(std::max(maxDimension, 0)), halfToFloat(HalfTable::get().table.data()),
      hardwareHalves(HalfWiden::hardwareAvailable()), resampleScratch(slotIndex(kMaxParticles), 0u),
      order(kMaxParticles, 0), voteKeys(kVoteSlots, 0u), voteValues(kVoteSlots, 0.0f),
      voteOccupied(kVoteSlots, 0), voteRecent(kVoteSlots, 0), voteContinued(kVoteSlots, 0),
      fitW(static_cast<std::size_t>(kMaxVoices) * maxDim, 0.0f), fitRecon(maxDim, 0.0f),
      fitRatio(maxDim, 0.0f), groups(kMaxParticles),
      proposeTask([this](int c) { proposeChunk(c, hopStickiness); }),
      scoreTask([this](int c) { scoreDistinct(c, hopTarget); })
{
    for (Chunk& chunk : chunks) {
        chunk.W.assign(static_cast<std::size_t>(kMaxVoices) * maxDim, 0.0f);
        chunk.recon.assign(maxDim, 0.0f);
        chunk.ratio.assign(maxDim, 0.0f);
    }
    usedSlots.reserve(kMaxVotes);
    candidates.reserve(kMaxVotes);
}

void ParticleFilter::setSeed(std::uint64_t newSeed)
{
    seed = newSeed;
}

void ParticleFilter::setCorpus(const Corpus* newCorpus, const EnabledSet* newEnabled)
{
    corpus = newCorpus;
    enabled = newEnabled;
    randomizeAll();
}

void ParticleFilter::reset()
{
    randomizeAll();
}

void ParticleFilter::restart()
{
    // The next step configures afresh and draws its particles from streams seeded as the first time.
    reseedCount = 0;
    numParticles = 0;
    numVoices = 0;
    dim = 0;
    useMel = true;
    oneShot = false;
    clearHistory();
    lastKl = 0.0;
    klSum = 0.0;
    ess = 0.0f;
    // A fresh filter is handed its corpus once before its first step.
    if (corpus != nullptr)
        randomizeAll();
}

const std::vector<std::uint32_t>& ParticleFilter::pickList() const
{
    return oneShot && !enabled->fileStarts.empty() ? enabled->fileStarts : enabled->frames;
}

std::uint32_t ParticleFilter::randomFrame(Rng& stream) const
{
    const std::vector<std::uint32_t>& list = pickList();
    return list[stream.indexBelow(static_cast<std::uint32_t>(list.size()))];
}

std::int32_t ParticleFilter::chunkBegin(std::int32_t c) const
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(c) * numParticles / kNumChunks);
}

void ParticleFilter::randomizeAll()
{
    ++reseedCount;
    rng.seed(seed ^ kFilterStreamKey, reseedCount);
    for (int c = 0; c < kNumChunks; ++c)
        chunks[c].rng.seed(seed + static_cast<std::uint64_t>(c + 1) * kChunkStreamStep, 64 * reseedCount + c);

    if (corpus != nullptr && enabled != nullptr && !enabled->frames.empty()) {
        // Every slot is drawn, live or not, so a later change of voices finds no stale frames.
        for (int c = 0; c < kNumChunks; ++c)
            for (std::size_t s = slotIndex(chunkBegin(c)); s < slotIndex(chunkBegin(c + 1)); ++s)
                particles[s] = randomFrame(chunks[c].rng);
    } else {
        std::fill_n(particles.begin(), slotIndex(numParticles), 0u);
    }
    setUniformWeights();
    clearHistory();
    lastKl = 0.0;
    klSum = 0.0;
    ess = static_cast<float>(numParticles);
}

void ParticleFilter::setEnabledSet(const EnabledSet* newEnabled)
{
    enabled = newEnabled;
    if (corpus == nullptr || enabled == nullptr || enabled->frames.empty())
        return;
    for (int c = 0; c < kNumChunks; ++c) {
        for (std::int32_t p = chunkBegin(c); p < chunkBegin(c + 1); ++p) {
            std::uint32_t* slots = &particles[slotIndex(p)];
            for (std::int32_t j = 0; j < numVoices; ++j) {
                const std::uint32_t file = corpus->frames[slots[j]].file;
                if (enabled->fileEnabled[file] == 0)
                    slots[j] = randomFrame(chunks[c].rng);
            }
        }
    }
}

void ParticleFilter::configure(const EngineParams& params, std::int32_t newDim)
{
    const std::int32_t voices = std::clamp(params.polyphony, kMinVoices, kMaxVoices);
    const std::int32_t count = std::clamp(params.particles, kMinParticles, kMaxParticles);
    if (count == numParticles && voices == numVoices && params.useMel == useMel && newDim == dim) {
        if (params.oneShot != oneShot) {
            oneShot = params.oneShot;
            randomizeAll();
        }
        return;
    }
    numParticles = count;
    numVoices = voices;
    useMel = params.useMel;
    dim = newDim;
    oneShot = params.oneShot;
    randomizeAll();
}

void ParticleFilter::gatherColumn(std::uint32_t frame, float* out) const
{
    const FrameRef ref = corpus->frames[frame];
    if (useMel) {
        const float* row = corpus->fileMel[ref.file] + static_cast<std::size_t>(ref.frame) * corpus->numMels;
        std::transform(row, row + dim, out, boundedValue);
        return;
    }
    const std::uint16_t* row =
        corpus->fileSpec[ref.file] + static_cast<std::size_t>(ref.frame) * corpus->numSpecBins;
    HalfWiden::widen(row, dim, kSpectrumFloor, halfToFloat, hardwareHalves, out, kLargestHalf);
}

// The frame's column for a fit: its mel row where it is stored when the row needs no bounding, else
// the column written into scratch (dim values).
const float* ParticleFilter::loadFrame(std::uint32_t frame, float* scratch, float& colSum, float& penalty,
                                       float& start) const
{
    const FrameRef ref = corpus->frames[frame];
    const float* column = scratch;
    if (useMel && corpus->fileMelBounded[ref.file] != 0)
        column = corpus->fileMel[ref.file] + static_cast<std::size_t>(ref.frame) * corpus->numMels;
    else
        gatherColumn(frame, scratch);
    colSum = (useMel ? corpus->fileMelSum : corpus->fileSpecSum)[ref.file][ref.frame];
    penalty = corpus->fileQuiet[ref.file][ref.frame] != 0 ? kQuietPenalty : 0.0f;
    start = 1.0f;
    // Only a frame far beyond full scale sums past the bound (or overflowed its stored sum). It is
    // fitted as the column the fit sees, starting at a total of 1: started at 1, it would bury the
    // other voices' share of the reconstruction, and their activations could not recover in time.
    if (!(colSum <= kLargestColumnValue)) {
        colSum = std::accumulate(column, column + dim, 0.0f);
        start = colSum > 0.0f ? 1.0f / colSum : 0.0f;
    }
    return column;
}

void ParticleFilter::proposeChunk(std::int32_t c, float stickiness)
{
    Chunk& chunk = chunks[c];
    const std::vector<std::uint32_t>& list = pickList();
    const auto listSize = static_cast<std::uint32_t>(list.size());
    for (std::int32_t p = chunkBegin(c); p < chunkBegin(c + 1); ++p) {
        std::uint32_t* slots = &particles[slotIndex(p)];
        for (std::int32_t j = 0; j < numVoices; ++j) {
            const std::uint32_t f = slots[j];
            const float u = chunk.rng.nextFloat();
            if (stickiness > u && corpus->continues(f))
                slots[j] = f + 1;
            else
                slots[j] = list[chunk.rng.indexBelow(listSize)];
        }
        groups.setKey(p, slots, numVoices);
    }
}

void ParticleFilter::scoreParticle(Chunk& chunk, std::int32_t p, const float* target)
{
    const std::uint32_t* slots = &particles[slotIndex(p)];
    for (std::int32_t k = 0; k < numVoices; ++k)
        chunk.rows[k] = loadFrame(slots[k], &chunk.W[static_cast<std::size_t>(k) * dim], chunk.colSum[k],
                                  chunk.penalty[k], chunk.H[k]);
    klNmfRows(chunk.rows, dim, numVoices, chunk.colSum, chunk.penalty, target, chunk.H, kFitIterations,
              chunk.recon.data(), chunk.ratio.data());
    costs[p] =
        particleCost(chunk.recon.data(), target, dim, chunk.penalty, chunk.H, numVoices, chunk.ratio.data());
}

void ParticleFilter::processChunk(std::int32_t c, const float* target, float stickiness)
{
    proposeChunk(c, stickiness);
    for (std::int32_t p = chunkBegin(c); p < chunkBegin(c + 1); ++p)
        scoreParticle(chunks[c], p, target);
}

// Piece c of the distinct particles, scored in chunk c's workspace: the pieces are even however the
// groups fall, and a particle's cost does not depend on the workspace that computed it.
void ParticleFilter::scoreDistinct(std::int32_t c, const float* target)
{
    const std::int64_t count = groups.distinctCount();
    const auto begin = static_cast<std::int32_t>(c * count / kNumChunks);
    const auto end = static_cast<std::int32_t>((c + 1) * count / kNumChunks);
    for (std::int32_t i = begin; i < end; ++i) {
        if (i + 2 < end)
            prefetchFrameRefs(groups.distinctAt(i + 2));
        if (i + 1 < end)
            prefetchFrames(groups.distinctAt(i + 1));
        scoreParticle(chunks[c], groups.distinctAt(i), target);
    }
}

// Asks for where particle p's frames are, one particle before their rows are asked for.
void ParticleFilter::prefetchFrameRefs(std::int32_t p) const
{
    const std::uint32_t* slots = &particles[slotIndex(p)];
    for (std::int32_t k = 0; k < numVoices; ++k)
        __builtin_prefetch(&corpus->frames[slots[k]]);
}

// Asks for the rows of particle p's frames, scattered over the corpus, so that they arrive while
// the particle before it is fitted instead of stalling its own fit.
void ParticleFilter::prefetchFrames(std::int32_t p) const
{
    constexpr std::size_t kLine = 64;
    const std::uint32_t* slots = &particles[slotIndex(p)];
    for (std::int32_t k = 0; k < numVoices; ++k) {
        const FrameRef ref = corpus->frames[slots[k]];
        const char* row = nullptr;
        std::size_t bytes = 0;
        if (useMel) {
            row = reinterpret_cast<const char*>(corpus->fileMel[ref.file] +
                                                static_cast<std::size_t>(ref.frame) * corpus->numMels);
            bytes = sizeof(float) * static_cast<std::size_t>(dim);
        } else {
            row = reinterpret_cast<const char*>(corpus->fileSpec[ref.file] +
                                                static_cast<std::size_t>(ref.frame) * corpus->numSpecBins);
            bytes = sizeof(std::uint16_t) * static_cast<std::size_t>(dim);
        }
        for (std::size_t offset = 0; offset < bytes; offset += kLine)
            __builtin_prefetch(row + offset);
        __builtin_prefetch((useMel ? corpus->fileMelSum : corpus->fileSpecSum)[ref.file] + ref.frame);
        __builtin_prefetch(corpus->fileQuiet[ref.file] + ref.frame);
    }
}

void ParticleFilter::runChunks(const float* target, float stickiness)
{
    hopTarget = target;
    hopStickiness = stickiness;
    if (pool != nullptr) {
        // Each loop goes to the pool's threads only when its measured work repays waking them; at the
        // default settings both stay on the hop thread.
        pool->parallelFor(kNumChunks, proposeTask, proposeCost,
                          static_cast<double>(numParticles) * numVoices);
        groupParticles();
        pool->parallelFor(kNumChunks, scoreTask, scoreCost,
                          static_cast<double>(groups.distinctCount()) * numVoices * dim);
    } else {
        // The pool's threads flush denormals; doing the same here keeps results equal without a pool.
        FlushDenormals flush;
        for (int c = 0; c < kNumChunks; ++c)
            proposeChunk(c, stickiness);
        groupParticles();
        for (int c = 0; c < kNumChunks; ++c)
            scoreDistinct(c, target);
    }
    for (std::int32_t p = 0; p < numParticles; ++p)
        costs[p] = costs[groups.firstOf(p)];
}

void ParticleFilter::groupParticles()
{
    groups.group(particles.data(), numParticles, kMaxVoices, numVoices);
    distinctParticles = groups.distinctCount();
}

void ParticleFilter::step(const float* target, std::int32_t newDim, const EngineParams& params,
                          ChosenSet& out)
{
    out.count = 0;
    if (corpus == nullptr || enabled == nullptr || newDim <= 0 || enabled->frames.empty() || newDim > maxDim)
        return;
    // A corpus whose rows are shorter than the column asked for cannot be matched; reading on
    // would run past its rows.
    if (newDim > (params.useMel ? corpus->numMels : corpus->numSpecBins))
        return;
    configure(params, newDim);
    const float stickiness = std::clamp(params.stickiness, 0.0f, 1.0f);
    const std::int32_t variation = std::clamp(params.variation, 0, kMaxHistory);

    runChunks(target, stickiness);

    minCost = *std::min_element(costs.begin(), costs.begin() + numParticles);
    applyWeightFactor(params.spectWeight > 0.0f ? -params.spectWeight : -0.0f);

    vote(variation, out);
    const float amp = std::clamp(params.ampWeight, 0.0f, 0.999f);

    double squares = 0.0;
    for (std::int32_t i = 0; i < numParticles; ++i)
        squares += static_cast<double>(weights[i]) * weights[i];
    ess = squares > 0.0 ? static_cast<float>(1.0 / squares) : static_cast<float>(numParticles);
    if (static_cast<float>(numParticles) * kResampleShare > ess)
        resampleParticles();

    fitFinal(target, out, amp);
    pushHistory(out);
}

void ParticleFilter::updateWeights(float spectWeight)
{
    minCost = *std::min_element(costs.begin(), costs.begin() + numParticles);
    applyWeightFactor(-spectWeight);
}

// w_i *= exp((cost_i - minCost) x factor), then normalise (uniform when the sum vanishes).
void ParticleFilter::applyWeightFactor(float factor)
{
    double sum = 0.0;
    for (std::int32_t i = 0; i < numParticles; ++i) {
        // With no factor (frozen weights) an infinite cost must leave its weight too, not make it NaN.
        const float exponent = factor == 0.0f ? 0.0f : (costs[i] - minCost) * factor;
        weights[i] = std::exp(exponent) * weights[i];
        sum += weights[i];
    }
    normaliseWeights(sum);
}

void ParticleFilter::normaliseWeights(double sum)
{
    if (!(sum > 1e-30 && std::isfinite(sum))) {
        setUniformWeights();
        return;
    }
    const auto scale = static_cast<float>(1.0 / sum);
    for (std::int32_t i = 0; i < numParticles; ++i)
        weights[i] *= scale;
}

void ParticleFilter::setUniformWeights()
{
    std::fill_n(weights.begin(), numParticles, 1.0f / static_cast<float>(numParticles));
}

void ParticleFilter::resampleParticles()
{
    const double start = rng.nextDouble();
    if (numParticles > 0) {
        const double spacing = 1.0 / numParticles;
        double u = start * spacing;
        double cumulative = weights[0];
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < numParticles; ++i) {
            while (cumulative < u && j < numParticles - 1)
                cumulative += weights[++j];
            std::copy_n(&particles[slotIndex(j)], kMaxVoices, &resampleScratch[slotIndex(i)]);
            u += spacing;
        }
        std::copy_n(resampleScratch.begin(), slotIndex(numParticles), particles.begin());
    }
    setUniformWeights();
    ++resampleCount;
}

} // namespace quorin
