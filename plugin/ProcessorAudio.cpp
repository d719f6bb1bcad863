// The audio callback: input gain, mono mix or channel split, the modulation pass, the engines'
// parameters and input, their hops (woken on the worker or run here), the mix of the wet signal
// with the latency-aligned dry signal under bypass, and the audition on top.
#include "PluginProcessor.h"

#include "analysis/FlushDenormals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>

namespace quorin_plugin {

namespace {

// Modulation targets by index, in the order of kModTargetIds.
enum Target : std::size_t {
    // The order must match kModTargetIds; the static_assert below checks only the inputGain and
    // mix positions.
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

constexpr int kHopsPerPass = 1 << 30;
// Five seconds: the longest an offline block waits for the worker to finish its hops.
constexpr auto kOfflineWaitLimit = std::chrono::nanoseconds(5000000000);

float decibelsToGain(float decibels)
{
    // For example, -6 dB gives 10^(-0.3), about 0.501, and 0 dB gives 1.
    return std::pow(10.0f, decibels / 20.0f);
}

} // namespace

void QuorinProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const quorin::FlushDenormals flush;
    const int n = buffer.getNumSamples();
    // Both counts are clamped to the buffer's channels, so no index below reads or writes past the
    // buffer.
    const int ins = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    const int outs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    // Unprepared or empty: only outputs beyond the inputs are cleared, so with 1 input and 2
    // outputs channel 0 keeps its input and channel 1 falls silent.
    if (!prepared.load() || n == 0 || outs == 0) {
        for (int c = ins; c < outs; ++c)
            buffer.clear(c, 0, n);
        return;
    }
    // A block longer than the scratch size M of the last preparation is left exactly as the host
    // passed it in.
    if (n > scratchSize)
        return;

    // The previous block's modulation of the input gain: it is heard one block late.
    const float inputGain =
        decibelsToGain(effectiveValue(targets[kInputGain], modSystem.targetOffsets()[kInputGain]));
    float* mono = monoBuffer.getWritePointer(0);
    // Only the first two inputs are used; left 0.4 and right 0.2 at unity gain give 0.3.
    if (ins >= 2) {
        const float* left = buffer.getReadPointer(0);
        const float* right = buffer.getReadPointer(1);
        for (int i = 0; i < n; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f * inputGain;
    } else if (ins == 1) {
        const float* input = buffer.getReadPointer(0);
        for (int i = 0; i < n; ++i)
            mono[i] = input[i] * inputGain;
    } else {
        // Without input the modulation and the engines still run, on silence.
        std::fill(mono, mono + n, 0.0f);
    }

    ModSystem::LfoSettingsArray lfos;
    for (std::size_t i = 0; i < lfos.size(); ++i) {
        const auto& handles = lfoHandles[i];
        auto& lfo = lfos[i];
        lfo.rateHz = handles.rate.read();
        // A handle with no parameter gives 0 here, because there is no range to normalise against.
        lfo.rateNormalised =
            handles.rate.param != nullptr ? handles.rate.param->convertTo0to1(lfo.rateHz) : 0.0f;
        // Rounded to the nearest whole shape index; any switch reading above 0.5 counts as on.
        lfo.shape = static_cast<std::int32_t>(std::lround(handles.shape.read()));
        lfo.sync = handles.sync.read() > 0.5f;
        lfo.depth = handles.depth.read();
    }
    ModSystem::EnvSettingsArray envs;
    for (std::size_t i = 0; i < envs.size(); ++i) {
        envs[i].attackMs = envHandles[i].attack.read();
        envs[i].releaseMs = envHandles[i].release.read();
        envs[i].depth = envHandles[i].depth.read();
    }
    // This computes the target offsets that writeEngineParameters and mixOutput read later in the
    // same block.
    modSystem.process(mono, n, lfos, envs, readTransport());

    // Read once, so feeding, hops and output all use the same mode for the whole block.
    const bool link = linked.load();
    writeEngineParameters(link);
    if (link) {
        engines[0].pushInput(mono, n);
    } else {
        for (int c = 0; c < 2; ++c) {
            float* split = splitBuffer.getWritePointer(c);
            // With 1 input both engines get channel 0; with none, source is -1 and they get
            // silence. The split path takes the raw input times the gain, not the mono mix.
            const int source = std::min(ins - 1, c);
            if (source < 0) {
                std::fill(split, split + n, 0.0f);
            } else {
                const float* input = buffer.getReadPointer(source);
                for (int i = 0; i < n; ++i)
                    split[i] = input[i] * inputGain;
            }
            engines[static_cast<std::size_t>(c)].pushInput(split, n);
        }
    }

    runHops(link, !isNonRealtime());

    if (link) {
        // Linked, engine 0 writes every wet channel; unlinked, each engine writes its own single
        // channel.
        engines[0].pullOutput(wetBuffer.getArrayOfWritePointers(), n);
    } else {
        for (int c = 0; c < 2; ++c) {
            float* channel[] = {wetBuffer.getWritePointer(c)};
            engines[static_cast<std::size_t>(c)].pullOutput(channel, n);
        }
    }
    mixOutput(buffer, n, ins, outs, inputGain);
    // mixOutput writes only the first two outputs, so any channel above them is cleared.
    for (int c = 2; c < outs; ++c)
        buffer.clear(c, 0, n);
    // Added after the mix, so bypass, mix and output gain never touch the audition.
    audition.mix(buffer, hostSampleRate.load());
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
    // A zero, negative or non-finite tempo leaves the default in place, as does a missing one.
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

void QuorinProcessor::writeEngineParameters(bool link)
{
    const auto& offsets = modSystem.targetOffsets();
    const auto effective = [&](Target t) { return effectiveValue(targets[t], offsets[t]); };
    // Modulation may lower polyphony and particles, never raise them above their parameters.
    const auto lowered = [&](Target t, long low, long high) {
        return static_cast<std::int32_t>(
            std::clamp(std::lround(std::min(effective(t), targets[t].read())), low, high));
    };
    const std::int32_t polyphony = lowered(kPolyphony, 1, 16);
    const std::int32_t particles = lowered(kParticles, 10, 10000);
    const auto variation = static_cast<std::int32_t>(std::lround(effective(kVariation)));
    const float stickiness = effective(kStickiness);
    // While frozen, the spectral weight sent to the engines is always 0.
    const float spectWeight = frozen.load() ? 0.0f : effective(kSpectWeight);
    const float ampWeight = effective(kAmpWeight);
    const float inDecay = effective(kInDecay);
    const float inHpf = effective(kInHpf);
    const float inLpf = effective(kInLpf);
    const bool isOneShot = oneShot.read() > 0.5f;
    const bool isUseMel = useMel.read() > 0.5f;
    const bool isAutoThrottle = autoThrottle.read() > 0.5f;
    // Linked, only engine 0 is written; engine 1 keeps its last values until an unlinked block
    // writes it again.
    for (std::size_t e = 0; e < (link ? 1u : 2u); ++e) {
        auto& engine = engines[e];
        // Each store is atomic on its own, but relaxed stores give no ordering, so a running hop
        // may see some of this block's values beside some from the block before.
        engine.polyphony.store(polyphony, std::memory_order_relaxed);
        engine.particles.store(particles, std::memory_order_relaxed);
        engine.variation.store(variation, std::memory_order_relaxed);
        engine.stickiness.store(stickiness, std::memory_order_relaxed);
        engine.spectWeight.store(spectWeight, std::memory_order_relaxed);
        engine.ampWeight.store(ampWeight, std::memory_order_relaxed);
        engine.inDecay.store(inDecay, std::memory_order_relaxed);
        engine.oneShot.store(isOneShot, std::memory_order_relaxed);
        engine.useMel.store(isUseMel, std::memory_order_relaxed);
        engine.setInputFilters(inHpf, inLpf);
        engine.autoThrottle.store(isAutoThrottle, std::memory_order_relaxed);
    }
}

bool QuorinProcessor::anyHopReady(bool link) const
{
    // Engine 1 counts only when unlinked, the only case in which it is fed.
    return engines[0].hopReady() || (!link && engines[1].hopReady());
}

void QuorinProcessor::runHops(bool link, bool realtime)
{
    // With no hop ready there is nothing to wake and nothing to wait for.
    if (!anyHopReady(link))
        return;
    if (workerRunning.load()) {
        hopSignal.release();
        // In real time the block takes whatever the worker has finished so far and never waits.
        if (realtime)
            return;
        // Offline, the block's output must hold every hop its input made ready.
        const auto deadline = std::chrono::steady_clock::now() + kOfflineWaitLimit;
        // The signal is repeated on each pass; once the deadline passes, the block goes out with
        // the hops that are done.
        while (anyHopReady(link) && std::chrono::steady_clock::now() < deadline) {
            hopSignal.release();
            std::this_thread::yield();
        }
        return;
    }
    // With no worker, the hops run here on the audio thread, with kHopsPerPass as the cap.
    engines[0].processHops(kHopsPerPass);
    if (!link)
        engines[1].processHops(kHopsPerPass);
}

void QuorinProcessor::mixOutput(juce::AudioBuffer<float>& buffer, int n, int ins, int outs, float inputGain)
{
    const auto& offsets = modSystem.targetOffsets();
    const bool bypassed = bypass.read() > 0.5f;
    const float mix = std::clamp(effectiveValue(targets[kMix], offsets[kMix]), 0.0f, 1.0f);
    const float wet = bypassed ? 0.0f : mix;
    // The dry part is scaled by the same input gain the wet path received. Example: mix 0.25 and
    // gain 0.5 give wet 0.25 and dry 0.375. Bypassed, wet is 0 and dry and out are 1, so the
    // delayed input passes unchanged.
    const float dry = bypassed ? 1.0f : inputGain * (1.0f - mix);
    const float out =
        bypassed ? 1.0f : decibelsToGain(effectiveValue(targets[kOutputGain], offsets[kOutputGain]));
    // The dry lines are rings of length samples. Every channel starts from dryDelayPos and moves n
    // steps, so all channels end at the same position, and that position is stored once.
    const std::int32_t length = dryDelayLength;
    std::int32_t position = dryDelayPos;
    // From the last channel down, so that a mono input feeding both outputs is read before
    // channel 0 is overwritten in place.
    for (int c = std::min(outs, 2) - 1; c >= 0; --c) {
        // With 1 input both outputs read channel 0 as dry; with none, the dry part is silence.
        const int source = std::min(ins - 1, c);
        const float* drySource = source >= 0 ? buffer.getReadPointer(source) : nullptr;
        const float* wetSource = wetBuffer.getReadPointer(c);
        float* output = buffer.getWritePointer(c);
        float* line = dryDelay[static_cast<std::size_t>(c)].data();
        std::int32_t p = dryDelayPos;
        for (int i = 0; i < n; ++i) {
            const float input = drySource != nullptr ? drySource[i] : 0.0f;
            float delayed = input;
            // A length of 0 means no delay, and the dry signal is the current input itself.
            if (length > 0) {
                // Reading before writing delays by exactly length samples: with length 3, a sample
                // written at p is read three samples later.
                delayed = line[p];
                line[p] = input;
                if (++p == length)
                    p = 0;
            }
            output[i] = (wet * wetSource[i] + dry * delayed) * out;
        }
        position = p;
    }
    dryDelayPos = position;
}

} // namespace quorin_plugin
