// The audio callback: input gain, mono mix or channel split, the modulation pass, the engines'
// parameters and input, their hops (woken on the worker or run here), the mix of the wet signal
// with the latency-aligned dry signal under bypass, and the audition on top. A block is processed in
// pieces of at most the prepared size (offline, also cut where control cells end); gains, mix and
// bypass move sample by sample.
#include "processor/PluginProcessor.h"

#include "analysis/FlushDenormals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <thread>

namespace quorin_plugin {

namespace {

// Modulation targets by index, in the order of kModTargetIds.
enum Target : std::size_t {
    kPolyphony,
    kParticles,
    kStickiness,
    kSpectWeight,
    kAmpWeight,
    kVariation,
    kInputGain,
    kInHpf,
    kInLpf,
    kInDecay,
    kOutputGain,
    kMix
};
static_assert(std::string_view(kModTargetIds[kInputGain]) == "inputGain" &&
              std::string_view(kModTargetIds[kMix]) == "mix");

// Rows of the per-sample control values of a piece.
enum ControlRow : int { kInputGainRow, kMixRow, kOutputGainRow, kBypassRow, kHandOverRow };

// At the start of an offline render, the longest the audio thread waits for a pass of the worker to
// end, for the sample list's corpus and for the engines to take it.
constexpr auto kWorkerPassLimit = std::chrono::seconds(5);
constexpr auto kCorpusLimit = std::chrono::seconds(30);
constexpr auto kCorpusTakeLimit = std::chrono::seconds(1);
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// Offline, controls are read once per cell of this many samples, counted from the render's anchor.
constexpr int kControlCell = 256;

float decibelsToGain(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

// Looks until done() holds, sleeping between looks, for at most limit; returns done().
template <typename Done> bool waitUntil(Done done, std::chrono::nanoseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Offline, a render's engines and modulation start at its first sample above this level. Input at or
// below it (half the step of 24-bit audio, -144 dBFS) never opens the engines' gate, even at the
// highest input gain: the signal the gate hears most readily needs some 25 times more. So starting
// there drops nothing the engines would have played, and a stray bit of noise or a denormal-guard
// offset in the host's silence does not count as sound.
constexpr float kOnsetLevel = 0x1p-24f;

// The first sample of the block at which an input channel the engines hear rises above kOnsetLevel;
// n when none does. Samples that are not finite count as silence, as they do for the engines.
int firstAudibleSample(const juce::AudioBuffer<float>& buffer, int ins, int n)
{
    int first = n;
    for (int c = 0; c < std::min(ins, 2); ++c) {
        const float* input = buffer.getReadPointer(c);
        for (int i = 0; i < first; ++i) {
            const float magnitude = std::fabs(input[i]);
            if (magnitude > kOnsetLevel && magnitude <= std::numeric_limits<float>::max()) {
                first = i;
                break;
            }
        }
    }
    return first;
}

// The transport as it stands the given number of samples into the block.
ModSystem::Transport advancedBy(ModSystem::Transport transport, int samples, double sampleRate)
{
    if (transport.hasPpq && sampleRate > 0.0)
        transport.ppq += samples / sampleRate * transport.bpm / 60.0;
    return transport;
}

} // namespace

void QuorinProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const quorin::FlushDenormals flush;
    audioThreadPriority.onBlock();
    const int n = buffer.getNumSamples();
    const int ins = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    const int outs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    if (!prepared.load() || n == 0 || outs == 0) {
        for (int c = ins; c < outs; ++c)
            buffer.clear(c, 0, n);
        return;
    }
    const bool offline = isNonRealtime();
    beginBlock(offline);
    const ModSystem::Transport transport = readTransport();
    onControlGrid = offline;
    // The engines run on the silence before a render's first audible sample and start over at it; the
    // dry path goes on untouched, so every output sample stays one latency behind its input sample.
    const int onset = awaitingOnset ? firstAudibleSample(buffer, ins, n) : 0;
    processSpan(buffer, 0, onset, ins, outs, transport);
    if (onset < n) {
        if (awaitingOnset && restartStream(DryHistory::kept))
            awaitingOnset = false;
        processSpan(buffer, onset, n - onset, ins, outs, transport);
    }
    linked.store(engines.active().setup.linked);
    for (int c = 2; c < outs; ++c)
        buffer.clear(c, 0, n);
    // The audition is for listening as it plays: a bounce never carries it.
    if (!offline)
        audition.mix(buffer, hostSampleRate.load());
}

void QuorinProcessor::beginBlock(bool offline)
{
    // A render starts with the first offline block after a preparation or after real-time blocks.
    const bool renderStarts = offline && (startPending.exchange(false) || !lastBlockOffline);
    if (!offline) {
        if (startPending.exchange(false))
            snapRamps = true;
        if (holdingHops)
            engines.releaseHops();
        holdingHops = false;
        awaitingOnset = false;
    }
    lastBlockOffline = offline;
    // Offline the hops run here, in block order, whatever the worker was doing.
    if (offline && !holdingHops)
        holdingHops = waitUntil([this] { return engines.tryHoldHops(); }, kWorkerPassLimit);
    if (renderStarts)
        awaitCorpus();
    if (offline)
        followSettingsOffline(renderStarts);
    else
        engines.takeOffer();
    if (renderStarts && holdingHops)
        waitUntil([this] { return engines.takePendingCorpora(); }, kCorpusTakeLimit);
    if ((renderStarts || resetPending.load()) && restartStream(DryHistory::dropped)) {
        resetPending.store(false);
        awaitingOnset = offline;
    }
}

// What an offline render gives must not depend on how far the loading thread got when it began. Every
// render start notes its wait for the timer's log, 0 ms when the corpus was already there.
void QuorinProcessor::awaitCorpus()
{
    const auto begun = std::chrono::steady_clock::now();
    const bool loaded = waitUntil([this] { return loaderThread.corpusIsCurrent(); }, kCorpusLimit);
    corpusWaitGaveUp.store(!loaded);
    corpusWaitMs.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun)
            .count());
}

// Offline, engines for changed settings are built here and handed over at this block, so where a change
// takes effect depends only on when the host made it, never on another thread. A batch of changes under
// way (a state restore) is taken whole at the first block after it. A setup whose engines could not be
// prepared is not tried again.
void QuorinProcessor::followSettingsOffline(bool renderStarts)
{
    engines.dropOffer();
    const auto wanted = settingsChanges.readSteady([this] { return desiredSetup(); });
    if (wanted && *wanted != engines.newestInPlay().setup && wanted != abandonedSetup) {
        auto set = buildEngineSet(*wanted);
        if (set->isPrepared()) {
            const std::int32_t latency = set->latency;
            internalBlockSize.store(wanted->internalBlockSize);
            engines.handOverBuilt(std::move(set));
            builtOffline.store(true);
            reportLatency(latency);
        } else {
            abandonedSetup = wanted;
        }
    }
    // A render starts on the newest engines from their first sample.
    if (renderStarts)
        engines.finishHandOver();
}

// Both engines and the processor's own state start from scratch, as at a preparation, on the newest
// engines; the dry lines are silenced or go on. Needs the hops.
bool QuorinProcessor::restartStream(DryHistory dry)
{
    if (!holdingHops && !engines.tryHoldHops())
        return false;
    engines.finishHandOver();
    if (dry == DryHistory::dropped)
        engines.active().reset();
    else
        engines.active().restartEngines();
    modSystem.reset(hostSampleRate.load());
    snapRamps = true;
    cellPosition = 0;
    if (!holdingHops)
        engines.releaseHops();
    return true;
}

// A host may send more than it announced: the engines take a span of the block in pieces of the
// prepared size.
void QuorinProcessor::processSpan(juce::AudioBuffer<float>& buffer, int start, int count, int ins, int outs,
                                  const ModSystem::Transport& transport)
{
    const int end = start + count;
    for (int from = start; from < end;) {
        int size = std::min(scratchSize, end - from);
        if (onControlGrid)
            size = std::min(size, kControlCell - cellPosition);
        juce::AudioBuffer<float> piece(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), from, size);
        processPiece(piece, ins, outs, advancedBy(transport, from, hostSampleRate.load()));
        from += size;
    }
}

void QuorinProcessor::processPiece(juce::AudioBuffer<float>& buffer, int ins, int outs,
                                   const ModSystem::Transport& transport)
{
    const int n = buffer.getNumSamples();
    EngineSet& active = engines.active();
    EngineSet* incoming = engines.incoming();

    // Offline the controls are read once per cell of a grid counted from the render's anchor, and a
    // piece that a host's block boundary cuts short continues its cell: where a host splits its blocks
    // never changes a render. Live they are read once per piece.
    const int span = onControlGrid ? kControlCell : n;
    const int position = onControlGrid ? cellPosition : 0;
    if (position == 0) {
        if (onControlGrid) {
            modSystem.startCell(kControlCell, lfoSettings(), envSettings(), transport);
            readOutputTargets();
        }
        // Live, the previous piece's modulation of the input gain: it is heard one piece late.
        pieceTargets.inputGain = inputGainTarget();
    }
    if (snapRamps)
        inputGainRamp.snap(pieceTargets.inputGain);
    inputGainRamp.glideAcross(pieceTargets.inputGain, span, position,
                              controlBuffer.getWritePointer(kInputGainRow), n);
    mixInput(buffer, ins, n, !active.setup.linked || (incoming != nullptr && !incoming->setup.linked));
    if (onControlGrid) {
        modSystem.follow(monoBuffer.getReadPointer(0), n, envSettings());
    } else {
        modSystem.process(monoBuffer.getReadPointer(0), n, lfoSettings(), envSettings(), transport);
        readOutputTargets();
    }

    const float* split[] = {splitBuffer.getReadPointer(0), splitBuffer.getReadPointer(1)};
    for (EngineSet* set : {&active, incoming}) {
        if (set == nullptr)
            continue;
        set->writeControls(pieceTargets.engine);
        set->pushInput(monoBuffer.getReadPointer(0), split, n);
    }
    runHops();

    const float* drySources[2] = {};
    for (int c = 0; c < 2; ++c) {
        const int source = std::min(ins - 1, c);
        drySources[c] = source >= 0 ? buffer.getReadPointer(source) : nullptr;
    }
    for (EngineSet* set : {&active, incoming}) {
        if (set == nullptr)
            continue;
        set->pullOutput(n);
        set->delayDry(drySources, std::min(outs, 2), n);
    }
    const bool handedOver = engines.handOverWeights(controlBuffer.getWritePointer(kHandOverRow), n);
    mixOutput(buffer, outs, n, span, position, active, incoming);
    if (handedOver)
        engines.finishHandOver();
    if (onControlGrid)
        cellPosition = (position + n) % kControlCell;
}

void QuorinProcessor::mixInput(const juce::AudioBuffer<float>& buffer, int ins, int n, bool split)
{
    const float* gain = controlBuffer.getReadPointer(kInputGainRow);
    float* mono = monoBuffer.getWritePointer(0);
    if (ins >= 2) {
        const float* left = buffer.getReadPointer(0);
        const float* right = buffer.getReadPointer(1);
        for (int i = 0; i < n; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f * gain[i];
    } else if (ins == 1) {
        const float* input = buffer.getReadPointer(0);
        for (int i = 0; i < n; ++i)
            mono[i] = input[i] * gain[i];
    } else {
        std::fill(mono, mono + n, 0.0f);
    }
    if (!split)
        return;
    for (int c = 0; c < 2; ++c) {
        float* out = splitBuffer.getWritePointer(c);
        const int source = std::min(ins - 1, c);
        if (source < 0) {
            std::fill(out, out + n, 0.0f);
            continue;
        }
        const float* input = buffer.getReadPointer(source);
        for (int i = 0; i < n; ++i)
            out[i] = input[i] * gain[i];
    }
}

ModSystem::LfoSettingsArray QuorinProcessor::lfoSettings() const
{
    ModSystem::LfoSettingsArray lfos;
    for (std::size_t i = 0; i < lfos.size(); ++i) {
        const auto& handles = lfoHandles[i];
        auto& lfo = lfos[i];
        lfo.rateHz = handles.rate.read();
        lfo.rateNormalised =
            handles.rate.param != nullptr ? handles.rate.param->convertTo0to1(lfo.rateHz) : 0.0f;
        lfo.shape = static_cast<std::int32_t>(std::lround(handles.shape.read()));
        lfo.sync = handles.sync.read() > 0.5f;
        lfo.depth = handles.depth.read();
    }
    return lfos;
}

ModSystem::EnvSettingsArray QuorinProcessor::envSettings() const
{
    ModSystem::EnvSettingsArray envs;
    for (std::size_t i = 0; i < envs.size(); ++i) {
        envs[i].attackMs = envHandles[i].attack.read();
        envs[i].releaseMs = envHandles[i].release.read();
        envs[i].depth = envHandles[i].depth.read();
    }
    return envs;
}

float QuorinProcessor::inputGainTarget() const
{
    return decibelsToGain(effectiveValue(targets[kInputGain], modSystem.targetOffsets()[kInputGain]));
}

// The mix, gains and bypass the output moves toward, and the engines' controls, under the modulation
// as it stands.
void QuorinProcessor::readOutputTargets()
{
    const auto& offsets = modSystem.targetOffsets();
    pieceTargets.mix = std::clamp(effectiveValue(targets[kMix], offsets[kMix]), 0.0f, 1.0f);
    pieceTargets.outputGain = decibelsToGain(effectiveValue(targets[kOutputGain], offsets[kOutputGain]));
    pieceTargets.bypassed = bypass.read() > 0.5f ? 1.0f : 0.0f;
    pieceTargets.engine = engineControls();
}

ModSystem::Transport QuorinProcessor::readTransport()
{
    ModSystem::Transport transport;
    auto* head = getPlayHead();
    if (head == nullptr)
        return transport;
    const auto position = head->getPosition();
    if (!position)
        return transport;
    // A tempo or position that is not a usable number counts as absent.
    const auto bpm = position->getBpm();
    if (bpm && std::isfinite(*bpm) && *bpm > 0.0)
        transport.bpm = *bpm;
    transport.playing = position->getIsPlaying();
    const auto ppq = position->getPpqPosition();
    if (ppq && std::isfinite(*ppq)) {
        transport.hasPpq = true;
        transport.ppq = *ppq;
    }
    return transport;
}

EngineControls QuorinProcessor::engineControls() const
{
    const auto& offsets = modSystem.targetOffsets();
    const auto effective = [&](Target t) { return effectiveValue(targets[t], offsets[t]); };
    // Modulation may lower polyphony and particles, never raise them above their parameters.
    const auto lowered = [&](Target t, long low, long high) {
        return static_cast<std::int32_t>(
            std::clamp(std::lround(std::min(effective(t), targets[t].read())), low, high));
    };
    EngineControls controls;
    controls.polyphony = lowered(kPolyphony, 1, 16);
    controls.particles = lowered(kParticles, 10, 10000);
    controls.variation = static_cast<std::int32_t>(std::lround(effective(kVariation)));
    controls.stickiness = effective(kStickiness);
    controls.spectWeight = frozen.load() ? 0.0f : effective(kSpectWeight);
    controls.ampWeight = effective(kAmpWeight);
    controls.inDecay = effective(kInDecay);
    controls.inHpf = effective(kInHpf);
    controls.inLpf = effective(kInLpf);
    controls.oneShot = oneShot.read() > 0.5f;
    controls.useMel = useMel.read() > 0.5f;
    controls.autoThrottle = autoThrottle.read() > 0.5f;
    return controls;
}

void QuorinProcessor::runHops()
{
    if (holdingHops) {
        engines.processHops();
        return;
    }
    if (workerRunning.load()) {
        if (engines.hopReady())
            hopSignal.release();
        return;
    }
    // Without a worker the hops run here.
    if (engines.tryHoldHops()) {
        engines.processHops();
        engines.releaseHops();
    }
}

void QuorinProcessor::mixOutput(juce::AudioBuffer<float>& buffer, int outs, int n, int span, int position,
                                EngineSet& active, EngineSet* incoming)
{
    if (snapRamps) {
        mixRamp.snap(pieceTargets.mix);
        outputGainRamp.snap(pieceTargets.outputGain);
        bypassRamp.snap(pieceTargets.bypassed);
        snapRamps = false;
    }
    float* wetShare = controlBuffer.getWritePointer(kMixRow);
    float* gainOut = controlBuffer.getWritePointer(kOutputGainRow);
    float* bypassShare = controlBuffer.getWritePointer(kBypassRow);
    mixRamp.glideAcross(pieceTargets.mix, span, position, wetShare, n);
    outputGainRamp.glideAcross(pieceTargets.outputGain, span, position, gainOut, n);
    bypassRamp.approach(pieceTargets.bypassed, bypassStep, bypassShare, n);
    const float* gainIn = controlBuffer.getReadPointer(kInputGainRow);
    const float* handOver = controlBuffer.getReadPointer(kHandOverRow);

    for (int c = 0; c < std::min(outs, 2); ++c) {
        const float* wetA = active.wet.getReadPointer(c);
        const float* dryA = active.delayed.getReadPointer(c);
        const float* wetB = incoming != nullptr ? incoming->wet.getReadPointer(c) : nullptr;
        const float* dryB = incoming != nullptr ? incoming->delayed.getReadPointer(c) : nullptr;
        float* output = buffer.getWritePointer(c);
        for (int i = 0; i < n; ++i) {
            const float dryGain = gainIn[i] * (1.0f - wetShare[i]);
            float processed = wetShare[i] * wetA[i] + dryGain * dryA[i];
            float dry = dryA[i];
            if (incoming != nullptr) {
                const float share = handOver[i];
                processed += share * (wetShare[i] * wetB[i] + dryGain * dryB[i] - processed);
                dry += share * (dryB[i] - dry);
            }
            processed *= gainOut[i];
            output[i] = (1.0f - bypassShare[i]) * processed + bypassShare[i] * dry;
        }
    }
}

} // namespace quorin_plugin
