#include "synthesis/Engine.h"

#include "analysis/CorpusAnalyzer.h"
#include "analysis/FlushDenormals.h"
#include "analysis/Resampler.h"
#include "synthesis/EngineParams.h"
#include "synthesis/ParticleFilter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace quorin {

namespace {

constexpr std::int64_t kThrottleRecoveryNs = 5'000'000'000;
constexpr float kGateLevel = 0.001f;
// Host audio sits near full scale 1. A finite sample beyond 2^16 (96 dB above) is no sound but a broken
// or hostile stream, and so are its neighbours, however small some of them happen to be: the piece of
// input that holds it is heard as silence, so it can never overflow the analysis or be held by the input
// decay. (A non-finite sample is silenced alone, as a dropout in an otherwise sound stream.)
constexpr float kInputLimit = 65536.0f;
// The input filters' frequencies when a NaN arrives (both filters then stand bypassed), and the lowest
// frequency either is designed for (a design at or below 0 Hz would be unstable).
constexpr float kDefaultHighPassHz = 20.0f;
constexpr float kDefaultLowPassHz = 8000.0f;
constexpr double kLowestFilterHz = 20.0;

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t powerOfTwoAtLeast(std::int64_t n)
{
    std::int64_t length = 1;
    while (length < n)
        length <<= 1;
    return length;
}

template <typename T> void storeRelaxed(T& cell, T value)
{
    std::atomic_ref<T>(cell).store(value, std::memory_order_relaxed);
}

template <typename T> T loadRelaxed(const T& cell)
{
    return std::atomic_ref<T>(const_cast<T&>(cell)).load(std::memory_order_relaxed);
}

void addInto(float* __restrict sum, const float* __restrict values, int n)
{
    for (int j = 0; j < n; ++j)
        sum[j] += values[j];
}

// Copies n samples with the non-finite ones as 0; true when a finite one lies beyond the input limit.
bool copyAudible(const float* x, int n, float* out)
{
    bool absurd = false;
    for (int i = 0; i < n; ++i) {
        const float magnitude = std::fabs(x[i]);
        const bool finite = magnitude <= std::numeric_limits<float>::max(); // false for NaN too
        absurd |= finite && magnitude > kInputLimit;
        out[i] = finite ? x[i] : 0.0f;
    }
    return absurd;
}

float orDefault(float value, float fallback)
{
    return std::isnan(value) ? fallback : value;
}

} // namespace

Engine::Engine() : clock(steadyNanoseconds) {}

Engine::~Engine() = default;

bool Engine::prepare(const Config& newConfig)
{
    prepared.store(false, std::memory_order_release);
    config = newConfig;
    latency.store(0);
    const double hostRate = config.hostSampleRate;
    const bool valid = hostRate > 0.0 && hostRate <= kMaxHostRate && config.maxBlockSize >= 1 &&
                       config.maxBlockSize <= kMaxBlockSize && config.analysis.sampleRate >= 1;
    if (!valid)
        return false;
    // A preparation that fails part way leaves the engine unprepared; the next one rebuilds everything.
    try {
        build();
    } catch (const std::exception&) {
        return false;
    }
    resetStream();
    prepared.store(true, std::memory_order_release);
    return true;
}

void Engine::build()
{
    const AnalysisParams& a = config.analysis;
    const double hostRate = config.hostSampleRate;
    analysisRate = a.sampleRate;
    // One expression for the host hop length, shared with the grain renderer.
    hopHost = a.hopSize * (1.0 / a.sampleRate) * hostRate;
    windowHost = std::llround(a.windowSize * hostRate / a.sampleRate);
    noResample = a.sampleRate == std::llround(hostRate);
    pieceSize = std::max(64, config.maxBlockSize);

    resampler.reset();
    if (!noResample)
        resampler =
            std::make_unique<Resampler>(static_cast<int>(std::llround(hostRate)), a.sampleRate, pieceSize);
    resampled.assign(
        static_cast<std::size_t>((noResample ? pieceSize : resampler->maxOutputFor(pieceSize)) + 16), 0.0f);
    cleanInput.assign(static_cast<std::size_t>(pieceSize), 0.0f);
    inputRing.assign(static_cast<std::size_t>(
                         powerOfTwoAtLeast(4 * static_cast<std::int64_t>(a.sampleRate) + a.windowSize)),
                     0.0f);
    inputMask = static_cast<std::int64_t>(inputRing.size()) - 1;

    analyzer = std::make_unique<CorpusAnalyzer>(a);
    numSpecBins = analyzer->numSpecBins;
    filter = std::make_unique<ParticleFilter>(std::max(numSpecBins, a.numMels), config.threadPool);
    filter->setSeed(config.seed);
    filter->continuationBonus = config.continuationBonus;

    grainSynth.prepare(hostRate, config.numChannels, config.sourceChannel, a);
    outputRing.prepare(config.numChannels,
                       static_cast<std::int64_t>(hostRate * 4) + grainSynth.grainLen + config.maxBlockSize);

    frame.assign(static_cast<std::size_t>(a.windowSize), 0.0f);
    spec.assign(static_cast<std::size_t>(numSpecBins), 0.0f);
    mel.assign(static_cast<std::size_t>(a.numMels), 0.0f);
    held.assign(static_cast<std::size_t>(std::max(numSpecBins, a.numMels)), 0.0f);
    snapshotFrames.assign(static_cast<std::size_t>(kMaxParticles) * kMaxVoices, 0u);
    snapshotWeights.assign(kMaxParticles, 0.0f);
    snapshotCosts.assign(kMaxParticles, 0.0f);
    snapshotSeq.store(0);
    grainBuffers.assign(static_cast<std::size_t>(std::max(0, config.numChannels)),
                        std::vector<float>(static_cast<std::size_t>(grainSynth.grainLen), 0.0f));
    grainPointers.clear();
    for (auto& buffer : grainBuffers)
        grainPointers.push_back(buffer.data());
    mixBuffers = grainBuffers;
    mixPointers.clear();
    for (auto& buffer : mixBuffers)
        mixPointers.push_back(buffer.data());
    blockPointers.assign(grainPointers.size(), nullptr);

    latency.store(std::max(config.maxBlockSize, config.internalBlockSize) + windowHost +
                  (noResample ? 0 : resampler->halfTaps));
    useCurrentBundle();
}

void Engine::useCurrentBundle()
{
    const CorpusBundle* bundle = handoff.currentBundle();
    if (bundle == nullptr)
        return;
    filter->setCorpus(bundle->corpus.get(), bundle->enabled.get());
    grainSynth.corpus = bundle->corpus.get();
}

void Engine::resetStream()
{
    if (resampler)
        resampler->reset();
    highPass.resetState();
    lowPass.resetState();
    // Only what is still to be heard is cleared: the ring holds nothing else, and a hop never reads input
    // that was written before the reset, so neither ring needs a full pass.
    const std::int64_t from = readPos.load();
    const std::int64_t to = std::max(from, frontier.load()) + grainSynth.grainLen;
    outputRing.zero(from, static_cast<int>(std::min(to - from, outputRing.length())));
    written.store(0);
    hostIn = 0;
    hop = 0;
    hopsDone.store(0);
    readPos.store(0);
    frontier.store(latency.load());
    std::fill(held.begin(), held.end(), 0.0f);
    underrunsSeen = 0;
    underruns.store(0);
    missingSamples.store(0);
    load.store(0.0f);
}

void Engine::reset()
{
    if (!prepared)
        return;
    resetStream();
    filter->restart();
    resetRequested.store(false);
    particleCap.store(kMaxParticles);
    effectiveParticles.store(0);
    lastUnderrunNs = 0;
    levelEnv = 0.0f;
    lastUseMel = true;
}

void Engine::setInputFilters(float highPassHz, float lowPassHz)
{
    if (!prepared)
        return;
    const double fs = analysisRate;
    highPassHz = orDefault(highPassHz, kDefaultHighPassHz);
    lowPassHz = orDefault(lowPassHz, kDefaultLowPassHz);
    if (highPassHz != lastHighPassHz) {
        lastHighPassHz = highPassHz;
        if (highPassHz <= 20.0f)
            highPass.setBypass();
        else
            highPass.designHighPass(highPassHz, fs);
    }
    if (lowPassHz != lastLowPassHz) {
        lastLowPassHz = lowPassHz;
        if (lowPassHz >= static_cast<float>(analysisRate) * 0.5f - 1.0f)
            lowPass.setBypass();
        else
            lowPass.designLowPass(std::max<double>(lowPassHz, kLowestFilterHz), fs);
    }
}

int Engine::pushInput(const float* x, int n)
{
    if (!prepared || x == nullptr || n <= 0)
        return 0;
    // Filters and the converter fed with subnormal values would otherwise slow to a crawl.
    const FlushDenormals flush;
    std::int64_t end = written.load(std::memory_order_relaxed);
    for (int offset = 0; offset < n; offset += pieceSize) {
        const int count = std::min(pieceSize, n - offset);
        float* clean = noResample ? resampled.data() : cleanInput.data();
        if (copyAudible(x + offset, count, clean))
            std::fill_n(clean, count, 0.0f);
        const int produced = noResample ? count : resampler->process(clean, count, resampled.data());
        highPass.process(resampled.data(), produced);
        lowPass.process(resampled.data(), produced);
        for (int i = 0; i < produced; ++i)
            storeRelaxed(inputRing[static_cast<std::size_t>((end + i) & inputMask)], resampled[i]);
        end += produced;
        // Release: the hop thread that sees the new count also sees the samples.
        written.store(end, std::memory_order_release);
    }
    hostIn += n;
    return n;
}

bool Engine::hopReady() const
{
    if (!prepared)
        return false;
    const std::int64_t needed =
        hopsDone.load(std::memory_order_acquire) * config.analysis.hopSize + config.analysis.windowSize;
    return written.load(std::memory_order_acquire) >= needed;
}

int Engine::pullOutput(float* const* out, int n)
{
    if (n <= 0)
        return 0;
    if (!prepared) {
        for (int c = 0; c < config.numChannels; ++c)
            std::fill(out[c], out[c] + n, 0.0f);
        return 0;
    }
    // The frontier is read first, so everything below it is already in the ring.
    const std::int64_t available = std::clamp<std::int64_t>(
        frontier.load(std::memory_order_acquire) - readPos.load(std::memory_order_relaxed), 0, n);
    // A read-modify-write, as on the hop side after its grains: of the two, the later one sees the other's
    // ring writes or read position, so a late grain is either read and cleared here or cleared by the hop.
    const std::int64_t p = readPos.fetch_add(n, std::memory_order_seq_cst);
    outputRing.readAndClear(p, n, out);
    if (available == n)
        return 0;
    for (int c = 0; c < config.numChannels; ++c)
        std::fill(out[c] + available, out[c] + n, 0.0f);
    underruns.fetch_add(1, std::memory_order_relaxed);
    missingSamples.fetch_add(n - available, std::memory_order_relaxed);
    return static_cast<int>(n - available);
}

int Engine::processOffline(const float* in, float* const* out, int n)
{
    if (!prepared)
        return pullOutput(out, n);
    // Block by block, as the audio and hop threads would run it: one call longer than the rings would
    // otherwise overwrite input before its hops ran and grains before they were read.
    int missing = 0;
    int offset = 0;
    do {
        const int count = std::clamp(n - offset, 0, config.maxBlockSize);
        pushInput(in != nullptr ? in + offset : nullptr, count);
        processHops(1 << 30);
        for (std::size_t c = 0; c < blockPointers.size(); ++c)
            blockPointers[c] = out[c] + offset;
        missing += pullOutput(blockPointers.data(), count);
        offset += count;
    } while (offset < n);
    return missing;
}

int Engine::processHops(int maxHops)
{
    if (!prepared)
        return 0;
    // Every hop computes with subnormals flushed, whichever thread runs it and whatever mode that thread
    // is in, so live and offline renders choose the same frames and tiny weights never slow a hop.
    const FlushDenormals flush;
    takePendingCorpus();
    if (resetRequested.exchange(false))
        filter->reset();
    if (maxHops <= 0)
        return 0;
    const AnalysisParams& a = config.analysis;
    int ran = 0;
    while (ran < maxHops && written.load(std::memory_order_acquire) >= hop * a.hopSize + a.windowSize) {
        runHop();
        ++ran;
    }
    return ran;
}

EngineParams Engine::readHopParams() const
{
    // The filter and the decay hold clamp every value, but a clamp passes a NaN through: a NaN takes
    // the parameter's default instead.
    const EngineParams defaults;
    EngineParams params;
    params.polyphony = polyphony.load(std::memory_order_relaxed);
    params.particles = particles.load(std::memory_order_relaxed);
    params.stickiness = orDefault(stickiness.load(std::memory_order_relaxed), defaults.stickiness);
    params.spectWeight = orDefault(spectWeight.load(std::memory_order_relaxed), defaults.spectWeight);
    params.variation = variation.load(std::memory_order_relaxed);
    params.ampWeight = orDefault(ampWeight.load(std::memory_order_relaxed), defaults.ampWeight);
    params.oneShot = oneShot.load(std::memory_order_relaxed);
    params.useMel = useMel.load(std::memory_order_relaxed);
    params.inDecay = orDefault(inDecay.load(std::memory_order_relaxed), defaults.inDecay);
    return params;
}

std::int32_t Engine::throttle(std::int32_t requestedParticles, std::int64_t now)
{
    const std::int64_t seen = underruns.load(std::memory_order_relaxed);
    std::int32_t cap = particleCap.load(std::memory_order_relaxed);
    if (seen != underrunsSeen) {
        underrunsSeen = seen;
        lastUnderrunNs = now;
        if (autoThrottle.load(std::memory_order_relaxed)) {
            const std::int32_t base = std::min(cap, effectiveParticles.load(std::memory_order_relaxed));
            cap = std::max(100, static_cast<std::int32_t>(static_cast<float>(base) * 0.9f));
        }
    } else if (cap < kMaxParticles && now - lastUnderrunNs > kThrottleRecoveryNs) {
        cap = kMaxParticles;
    }
    particleCap.store(cap, std::memory_order_relaxed);
    const std::int32_t effective =
        std::clamp(std::min(cap, requestedParticles), kFilterMinParticles, kMaxParticles);
    effectiveParticles.store(effective, std::memory_order_relaxed);
    return effective;
}

void Engine::handleThrottle()
{
    throttle(particles.load(std::memory_order_relaxed), clock());
}

void Engine::extractFrame(std::int64_t hopIndex)
{
    const std::int64_t start = hopIndex * config.analysis.hopSize;
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = loadRelaxed(
            inputRing[static_cast<std::size_t>((start + static_cast<std::int64_t>(i)) & inputMask)]);
}

// Steps 5 and 6 of a hop: picks the mel or linear column and applies the decay hold into `held`, which
// the filter then tracks. Returns the column length.
int Engine::holdTarget(const EngineParams& params)
{
    if (params.useMel != lastUseMel) {
        std::fill(held.begin(), held.end(), 0.0f);
        lastUseMel = params.useMel;
    }
    const float* target = params.useMel ? mel.data() : spec.data();
    const int dim = params.useMel ? config.analysis.numMels : numSpecBins;
    const float decay = params.inDecay > 0.0f ? std::min(params.inDecay, 0.99f) : 0.0f;
    if (decay > 0.0f) {
        for (int i = 0; i < dim; ++i)
            held[i] = std::max(held[i] * decay, target[i]);
    } else {
        std::copy(target, target + dim, held.begin());
    }
    // The level follows the raw mel column, whatever the filter tracks.
    float sum = 0.0f;
    for (float value : mel)
        sum += value;
    levelEnv = std::max(levelEnv * decay, sum);
    return dim;
}

void Engine::chooseFrames(const EngineParams& params, int dim, std::int64_t grainPos)
{
    chosen.count = 0;
    if (levelEnv < kGateLevel)
        return;
    // A hop whose grains are already late skips the filter so that a stalled hop thread catches up.
    if (grainPos < readPos.load(std::memory_order_acquire))
        return;
    filter->step(held.data(), dim, params, chosen);
}

// All grains of a hop start at the same position: the ring's stretch is read once, each grain is added
// to that copy in turn (the same sums, in the same order, as adding each to the ring) and the stretch
// is written back once.
void Engine::addGrains(std::int64_t grainPos)
{
    const CorpusBundle* bundle = handoff.currentBundle();
    const Corpus* corpus = bundle != nullptr ? bundle->corpus.get() : nullptr;
    const int length = grainSynth.grainLen;
    bool mixing = false;
    for (int i = 0; i < chosen.count; ++i) {
        const auto& entry = chosen.entries[static_cast<std::size_t>(i)];
        if (!(entry.gain > 0.0f))
            continue;
        if (grainPos < readPos.load(std::memory_order_acquire))
            break;
        if (!mixing)
            outputRing.read(grainPos, length, mixPointers.data());
        mixing = true;
        grainSynth.renderGrain(entry.frame, entry.gain, grainPointers.data());
        for (std::size_t c = 0; c < mixBuffers.size(); ++c)
            addInto(mixPointers[c], grainPointers[c], length);
        if (corpus != nullptr && entry.frame < corpus->frames.size())
            handoff.addActivity(corpus->frames[entry.frame].file, entry.gain);
    }
    if (mixing)
        outputRing.write(grainPos, length, mixPointers.data());
    // Pairs with the read-modify-write in pullOutput: a grain that landed behind a read position that moved
    // meanwhile is cleared here instead of being heard one ring length later.
    const std::int64_t readNow = readPos.fetch_add(0, std::memory_order_seq_cst);
    if (readNow > grainPos)
        outputRing.zero(grainPos,
                        static_cast<int>(std::min<std::int64_t>(readNow - grainPos, grainSynth.grainLen)));
}

void Engine::publishDisplay(std::int64_t hopsAfter)
{
    const int mels = std::min(static_cast<int>(mel.size()), kDisplayMels);
    for (int i = 0; i < mels; ++i)
        melSnapshot[static_cast<std::size_t>(i)].store(mel[static_cast<std::size_t>(i)],
                                                       std::memory_order_relaxed);
    level.store(levelEnv, std::memory_order_relaxed);
    for (int i = 0; i < chosen.count; ++i) {
        chosenFrames[static_cast<std::size_t>(i)].store(chosen.entries[static_cast<std::size_t>(i)].frame,
                                                        std::memory_order_relaxed);
        chosenGains[static_cast<std::size_t>(i)].store(chosen.entries[static_cast<std::size_t>(i)].gain,
                                                       std::memory_order_relaxed);
    }
    chosenCount.store(chosen.count, std::memory_order_relaxed);
    vizHop.store(hopsAfter, std::memory_order_relaxed);
}

void Engine::publishSnapshot(std::int64_t hopsAfter)
{
    // Sequence lock without fences (which the thread sanitizer cannot follow): the odd increment is a
    // read-modify-write that acquires, so no copy below can be seen before it.
    const std::uint32_t seq = snapshotSeq.fetch_add(1, std::memory_order_acq_rel);
    const int P = std::clamp(filter->numParticles, 0, kMaxParticles);
    const int V = std::clamp(filter->numVoices, 0, kMaxVoices);
    snapshotParticles.store(P, std::memory_order_relaxed);
    snapshotVoices.store(V, std::memory_order_relaxed);
    snapshotHop.store(hopsAfter, std::memory_order_relaxed);
    const float minCost = filter->minCost;
    for (int j = 0; j < P; ++j) {
        for (int k = 0; k < V; ++k)
            storeRelaxed(snapshotFrames[static_cast<std::size_t>(j * V + k)],
                         filter->particles[static_cast<std::size_t>(j * kMaxVoices + k)]);
        storeRelaxed(snapshotWeights[static_cast<std::size_t>(j)],
                     filter->weights[static_cast<std::size_t>(j)]);
        storeRelaxed(snapshotCosts[static_cast<std::size_t>(j)],
                     std::max(filter->costs[static_cast<std::size_t>(j)] - minCost, 0.0f));
    }
    snapshotSeq.store(seq + 2, std::memory_order_release);
}

void Engine::runHop()
{
    const std::int64_t h = hop;
    const std::int64_t t0 = clock();
    EngineParams params = readHopParams();
    params.particles = throttle(params.particles, t0);
    extractFrame(h);
    analyzer->computeFrame(frame.data(), spec.data(), mel.data());
    const int dim = holdTarget(params);
    const std::int64_t lat = latency.load(std::memory_order_relaxed);
    const std::int64_t grainPos = std::llround(static_cast<double>(h) * hopHost) + lat;
    chooseFrames(params, dim, grainPos);
    addGrains(grainPos);

    hop = h + 1;
    frontier.store(std::llround(static_cast<double>(h + 1) * hopHost) + lat, std::memory_order_release);
    hopsDone.store(h + 1, std::memory_order_release);
    publishDisplay(h + 1);
    publishSnapshot(h + 1);
    if (hopObserver)
        hopObserver(h, chosen);

    const double elapsed = static_cast<double>(clock() - t0) * 1e-9;
    const auto cost = static_cast<float>(elapsed * analysisRate / config.analysis.hopSize);
    load.store(0.9f * load.load(std::memory_order_relaxed) + 0.1f * cost, std::memory_order_relaxed);
}

bool Engine::copyParticleSnapshot(ParticleSnapshot& out) const
{
    if (!prepared)
        return false;
    std::uint32_t seq = snapshotSeq.load(std::memory_order_acquire);
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (seq == 0)
            return false;
        if ((seq & 1u) == 0) {
            const int P = snapshotParticles.load(std::memory_order_relaxed);
            const int V = snapshotVoices.load(std::memory_order_relaxed);
            if (P <= 0 || V <= 0)
                return false;
            out.particles = P;
            out.voices = V;
            out.hop = snapshotHop.load(std::memory_order_relaxed);
            out.frames.resize(static_cast<std::size_t>(P) * static_cast<std::size_t>(V));
            out.weights.resize(static_cast<std::size_t>(P));
            out.costs.resize(static_cast<std::size_t>(P));
            for (std::size_t i = 0; i < out.frames.size(); ++i)
                out.frames[i] = loadRelaxed(snapshotFrames[i]);
            for (std::size_t j = 0; j < out.weights.size(); ++j) {
                out.weights[j] = loadRelaxed(snapshotWeights[j]);
                out.costs[j] = loadRelaxed(snapshotCosts[j]);
            }
            // A releasing read-modify-write keeps the copy above ordered before this second read.
            if (snapshotSeq.fetch_add(0, std::memory_order_acq_rel) == seq)
                return true;
        }
        seq = snapshotSeq.load(std::memory_order_acquire);
    }
    return false;
}

bool Engine::setCorpus(std::shared_ptr<const Corpus> corpus, std::shared_ptr<const EnabledSet> enabled)
{
    return handoff.setCorpus(std::move(corpus), std::move(enabled));
}

bool Engine::setEnabledSet(std::shared_ptr<const EnabledSet> enabled)
{
    return handoff.setEnabledSet(std::move(enabled));
}

void Engine::takePendingCorpus()
{
    switch (handoff.take()) {
    case CorpusHandoff::Taken::nothing:
        return;
    case CorpusHandoff::Taken::enabledSet:
        filter->setEnabledSet(handoff.currentBundle()->enabled.get());
        return;
    case CorpusHandoff::Taken::corpus:
        useCurrentBundle();
        std::fill(held.begin(), held.end(), 0.0f);
        return;
    }
}

void Engine::collectGarbage()
{
    handoff.collectGarbage();
}

std::shared_ptr<const Corpus> Engine::currentCorpus()
{
    return handoff.publishedCorpus();
}

float Engine::fileActivity(int file) const
{
    return handoff.fileActivity(file);
}

void Engine::decayActivity(float factor)
{
    handoff.decayActivity(factor);
}

} // namespace quorin
