#pragma once

#include "ToneFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorin_test {

// A DAW's export of a session through a hosted instance, with what the host sends before the audio.
inline constexpr double kBounceRate = 48000.0;
inline constexpr int kBounceBlock = 512;

// A sample-and-hold LFO on the stickiness and an envelope follower on the output gain: their state,
// like the engines', must start afresh with every bounce, and move alike however the host cuts its blocks.
inline const char* const kModulatedSettings = R"(<QuorinParams>
  <PARAM id="lfo1Shape" value="4"/><PARAM id="lfo1Rate" value="9"/><PARAM id="mix" value="0.8"/>
  <ModRouting>
    <Route source="0" target="stickiness" amount="0.4"/><Route source="5" target="outputGain" amount="0.2"/>
  </ModRouting>
</QuorinParams>)";

// A host's transport: playing, or standing still at the start of the range.
class TransportHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setIsPlaying(playing);
        info.setTimeInSamples(position);
        info.setPpqPosition(static_cast<double>(position) / kBounceRate * 2.0);
        return info;
    }

    bool playing = false;
    std::int64_t position = 0;
};

// How the host's transport shows the silence before the audio.
enum class Transport { stoppedUntilTheAudio, playingThroughout, absent };

// Noise too faint to count as sound: well below the least a 24-bit recording can hold.
inline constexpr float kFaintNoise = 0x1p-26f;

// What a host sends before the audio of a bounce: blocks in real time (silent, or noise as when the
// session played before), then silence rendered offline (digital, or holding faint noise).
struct Lead {
    const char* name;
    int realTimeBlocks;
    bool noisyRealTime;
    int silence;
    Transport transport = Transport::stoppedUntilTheAudio;
    bool faintSilence = false;
    // The block size the host prepares and sends in real time, and the sizes of its offline blocks
    // from the first on, as a DAW that splits its cycles where the audio and its capture start sends
    // them; blocks of the prepared size follow.
    int preparedBlock = kBounceBlock;
    std::vector<int> offlineBlocks = {};
};

// A bounce as a DAW exports a session: prepared in real time, the session restored, the lead, then
// audioSamples of changing tones offline. Returns what the offline part gave (the silence, then the
// audio; both channels, interleaved), and what it was given when asked. The host's thread; allocates.
inline std::vector<float> bounceAfter(juce::AudioPluginInstance& instance, const juce::MemoryBlock& session,
                                      const Lead& lead, int audioSamples,
                                      std::vector<float>* offlineInput = nullptr)
{
    TransportHead transport;
    instance.setPlayHead(lead.transport == Transport::absent ? nullptr : &transport);
    instance.setNonRealtime(false);
    instance.prepareToPlay(kBounceRate, lead.preparedBlock);
    instance.setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    int largest = lead.preparedBlock;
    for (int size : lead.offlineBlocks)
        largest = std::max(largest, size);
    juce::AudioBuffer<float> buffer(2, largest);
    juce::MidiBuffer midi;
    juce::Random random(7);
    for (int b = 0; b < lead.realTimeBlocks; ++b) {
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, lead.preparedBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < lead.preparedBlock; ++i)
                block.setSample(c, i, lead.noisyRealTime ? random.nextFloat() - 0.5f : 0.0f);
        instance.processBlock(block, midi);
    }
    instance.setNonRealtime(true);
    const auto tones = changingStereoTones(static_cast<int>(kBounceRate), audioSamples / kBounceRate, 8);
    const int total = lead.silence + audioSamples;
    std::vector<float> input, output;
    std::size_t blockIndex = 0;
    for (int start = 0; start < total;) {
        const int n =
            blockIndex < lead.offlineBlocks.size() ? lead.offlineBlocks[blockIndex++] : lead.preparedBlock;
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i) {
            const int t = start + i - lead.silence;
            for (int c = 0; c < 2; ++c) {
                const float faint =
                    lead.faintSilence ? (random.nextFloat() - 0.5f) * 2.0f * kFaintNoise : 0.0f;
                const float x = t < 0              ? faint
                                : t < audioSamples ? tones[static_cast<std::size_t>(t * 2 + c)]
                                                   : 0.0f;
                block.setSample(c, i, x);
                input.push_back(x);
            }
        }
        const bool stopped = lead.transport == Transport::stoppedUntilTheAudio && start + n <= lead.silence;
        transport.playing = !stopped;
        transport.position = stopped ? 0 : start;
        instance.processBlock(block, midi);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                output.push_back(block.getSample(c, i));
        start += n;
    }
    instance.releaseResources();
    instance.setPlayHead(nullptr);
    output.resize(static_cast<std::size_t>(total) * 2);
    if (offlineInput != nullptr)
        *offlineInput = std::vector<float>(input.begin(), input.begin() + total * 2);
    return output;
}

} // namespace quorin_test
