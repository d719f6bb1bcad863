#include "synthesis/ParticleFilter.h"

#include <algorithm>
#include <numeric>

// Turning the weighted particles into the hop's output: the best tenth of the particles vote for
// the frames in their voices, continuations of the previous hop are favoured, recently played
// frames avoided, and the winners are refitted to the input for their gains.

namespace quorin {

namespace {

std::uint32_t lowbias32(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

} // namespace

void ParticleFilter::voteClear()
{
    for (std::int32_t slot : usedSlots) {
        voteOccupied[slot] = 0;
        voteRecent[slot] = 0;
        voteContinued[slot] = 0;
        voteValues[slot] = 0.0f;
    }
    usedSlots.clear();
}

std::uint32_t ParticleFilter::voteInsert(std::uint32_t frame, float weight)
{
    std::uint32_t slot = lowbias32(frame) & voteMask;
    while (voteOccupied[slot] != 0) {
        if (voteKeys[slot] == frame) {
            voteValues[slot] += weight;
            return slot;
        }
        slot = (slot + 1) & voteMask;
    }
    voteOccupied[slot] = 1;
    voteKeys[slot] = frame;
    voteValues[slot] = weight;
    usedSlots.push_back(static_cast<std::int32_t>(slot));
    return slot;
}

std::int32_t ParticleFilter::voteFind(std::uint32_t frame) const
{
    for (std::uint32_t slot = lowbias32(frame) & voteMask; voteOccupied[slot] != 0;
         slot = (slot + 1) & voteMask)
        if (voteKeys[slot] == frame)
            return static_cast<std::int32_t>(slot);
    return -1;
}

// Leaves the `top` heaviest particles at the front of `order`, heaviest first. Equal weights are
// ordered by particle index, so the votes (and the float sums they make) never depend on the
// standard library's selection algorithm.
void ParticleFilter::selectTopParticles(std::int32_t top)
{
    const auto first = order.begin();
    const auto last = first + numParticles;
    std::iota(first, last, 0);
    if (top >= numParticles)
        return;
    const auto heavier = [this](std::int32_t a, std::int32_t b) {
        return weights[a] > weights[b] || (weights[a] == weights[b] && a < b);
    };
    std::nth_element(first, first + top, last, heavier);
    std::sort(first, first + top, heavier);
}

// Leaves the n best candidates at the front: larger vote first, then a continued frame, then the
// smaller frame index (the table holds each frame once, so this order is total).
void ParticleFilter::rankCandidates(std::int32_t n)
{
    const auto better = [this](std::int32_t a, std::int32_t b) {
        if (voteValues[a] != voteValues[b])
            return voteValues[a] > voteValues[b];
        if (voteContinued[a] != voteContinued[b])
            return voteContinued[a] > voteContinued[b];
        return voteKeys[a] < voteKeys[b];
    };
    std::partial_sort(candidates.begin(), candidates.begin() + n, candidates.end(), better);
}

void ParticleFilter::vote(std::int32_t variation, ChosenSet& out)
{
    voteClear();
    const std::int32_t top = std::clamp(votingParticles(numParticles), 1, std::max(numParticles, 1));
    selectTopParticles(top);
    for (std::int32_t i = 0; i < std::min(top, numParticles); ++i) {
        const std::int32_t p = order[i];
        const std::uint32_t* slots = &particles[static_cast<std::size_t>(p) * kMaxVoices];
        for (std::int32_t j = 0; j < numVoices; ++j)
            voteInsert(slots[j], weights[p]);
    }

    if (historySize > 0) {
        const std::int32_t newest = (historyWrite + kHistoryRing - 1) % kHistoryRing;
        for (std::int32_t i = 0; i < historyCounts[newest]; ++i) {
            const std::int32_t slot = voteFind(historyFrames[newest][i] + 1);
            if (slot >= 0 && voteContinued[slot] == 0) {
                voteValues[slot] *= continuationBonus;
                voteContinued[slot] = 1;
            }
        }
    }
    for (std::int32_t back = 1; back <= std::min(historySize, variation); ++back) {
        const std::int32_t entry = (historyWrite - back + kHistoryRing) % kHistoryRing;
        for (std::int32_t i = 0; i < historyCounts[entry]; ++i) {
            const std::int32_t slot = voteFind(historyFrames[entry][i]);
            if (slot >= 0)
                voteRecent[slot] = 1;
        }
    }

    candidates.clear();
    for (std::int32_t slot : usedSlots)
        if (voteRecent[slot] == 0)
            candidates.push_back(slot);
    if (candidates.empty())
        candidates.assign(usedSlots.begin(), usedSlots.end());

    const auto n = std::min(numVoices, static_cast<std::int32_t>(candidates.size()));
    if (n == 0) {
        // Nothing was voted: play random frames rather than fall silent.
        out.count = numVoices;
        for (std::int32_t i = 0; i < numVoices; ++i)
            out.entries[i] = {randomFrame(rng), 0.0f};
        return;
    }
    rankCandidates(n);
    out.count = n;
    for (std::int32_t i = 0; i < n; ++i)
        out.entries[i] = {voteKeys[candidates[i]], 0.0f};
}

std::int32_t ParticleFilter::previousMatch(std::uint32_t frame) const
{
    for (std::int32_t i = 0; i < previousCount; ++i)
        if (previous[i].frame == frame || previous[i].frame + 1 == frame)
            return i;
    return -1;
}

// The fitted activation h of entry i blended with the gain its voice had the hop before. Moving on to a
// louder frame of its file, a voice carries the blended gain onto it, and with it the file's own rise: out
// of a nearly silent frame, whose gain the fit had made hundreds, into a hit, that was a burst far above
// full scale. So the blend may lift a voice above both its last level and its fitted level, but never
// above the level of the whole input it explains (inputLevel, the sum of the target column).
float ParticleFilter::smoothedGain(std::uint32_t frame, std::int32_t i, float h, float ampWeight,
                                   float inputLevel) const
{
    const std::int32_t match = previousMatch(frame);
    const float previousGain = match >= 0 ? previous[match].gain : 0.0f;
    const float gain = (previousGain - h) * ampWeight + h;
    // Onto a frame no louder than the last one, the blend cannot rise above both levels.
    if (match < 0 || !(fitColSum[i] > std::max(previousColSum[match], 0.0f)))
        return gain;
    const float holdsLevel = previousGain * (previousColSum[match] / fitColSum[i]);
    const float carriesInput = inputLevel / fitColSum[i];
    return std::min(gain, std::max({h, holdsLevel, carriesInput}));
}

void ParticleFilter::fitFinal(const float* target, ChosenSet& out, float ampWeight)
{
    const std::int32_t n = out.count;
    if (n == 0) {
        lastKl = 0.0;
        return;
    }
    for (std::int32_t i = 0; i < n; ++i)
        fitRows[i] = loadFrame(out.entries[i].frame, &fitW[static_cast<std::size_t>(i) * dim], fitColSum[i],
                               fitPenalty[i], fitH[i]);
    klNmfRows(fitRows, dim, n, fitColSum, fitPenalty, target, fitH, kFitIterations, fitRecon.data(),
              fitRatio.data());
    lastKl = klDivergence(target, fitRecon.data(), dim);
    klSum += lastKl;

    const float inputLevel = std::accumulate(target, target + dim, 0.0f);
    for (std::int32_t i = 0; i < n; ++i) {
        const float h = fitH[i];
        out.entries[i].gain = previousCount == 0
                                  ? h - h * ampWeight
                                  : smoothedGain(out.entries[i].frame, i, h, ampWeight, inputLevel);
    }
    std::copy_n(out.entries.begin(), n, previous.begin());
    std::copy_n(fitColSum, n, previousColSum.begin());
    previousCount = n;
}

void ParticleFilter::pushHistory(const ChosenSet& set)
{
    historyCounts[historyWrite] = set.count;
    for (std::int32_t i = 0; i < set.count; ++i)
        historyFrames[historyWrite][i] = set.entries[i].frame;
    historyWrite = (historyWrite + 1) % kHistoryRing;
    historySize = std::min(historySize + 1, kMaxHistory);
}

void ParticleFilter::clearHistory()
{
    historyWrite = 0;
    historySize = 0;
    previousCount = 0;
}

} // namespace quorin
