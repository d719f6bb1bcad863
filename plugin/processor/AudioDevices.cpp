/*
 * Reports the standalone program's audio device. A probe installed at start-up is copied into an
 * AudioDeviceWatch. Each poll compares the probe's answer with the last one. On a change, it
 * stores the problem text from audioDeviceProblem, bumps the counter and logs one line.
 */
#include "processor/AudioDevices.h"

#include "support/Log.h"

#include <utility>

namespace quorin_plugin {

namespace {

// Where the standalone window lets the user choose a device and unmute the input.
constexpr const char* kWhereToChoose = " (Options > Audio/MIDI Settings)";

bool sameState(const AudioDeviceState& a, const AudioDeviceState& b)
{
    return a.deviceName == b.deviceName && a.inputChannels == b.inputChannels &&
           a.outputChannels == b.outputChannels && a.inputMuted == b.inputMuted;
}

juce::String openDeviceLine(const AudioDeviceState& state)
{
    return "audio device open: " + state.deviceName + ", " + juce::String(state.inputChannels) + " in, " +
           juce::String(state.outputChannels) + " out";
}

AudioDeviceProbe& installedProbe()
{
    // A function-local static built on first use, so it can be set before the processor exists; a
    // watch takes its own copy.
    static AudioDeviceProbe probe;
    return probe;
}

} // namespace

juce::String audioDeviceProblem(const AudioDeviceState& state)
{
    const bool noDevice = state.deviceName.isEmpty();
    // A missing device counts as missing both directions, so an empty name with two input channels
    // still reports no input or output.
    const bool noInput = noDevice || state.inputChannels <= 0;
    const bool noOutput = noDevice || state.outputChannels <= 0;
    if (noInput && noOutput)
        return juce::String("no audio input or output device is open") + kWhereToChoose;
    if (noInput)
        return juce::String("no audio input device is open") + kWhereToChoose;
    if (noOutput)
        return juce::String("no audio output device is open") + kWhereToChoose;
    // The mute is reported only when input and output are both open, since the missing-device
    // messages take precedence.
    if (state.inputMuted)
        return juce::String("the audio input is muted against feedback") + kWhereToChoose;
    return {};
}

void setStandaloneDeviceProbe(AudioDeviceProbe probe)
{
    installedProbe() = std::move(probe);
}

const AudioDeviceProbe& standaloneDeviceProbe()
{
    return installedProbe();
}

AudioDeviceWatch::AudioDeviceWatch(AudioDeviceProbe probeToUse) : probe(std::move(probeToUse)) {}

void AudioDeviceWatch::poll()
{
    if (!probe)
        return;
    const auto state = probe();
    // A probe that answers nothing, such as a wrapper that is not there yet, keeps the last state.
    // An unchanged state returns here, so each timer tick does not log again.
    if (!state || (last && sameState(*last, *state)))
        return;
    last = state;
    currentProblem = audioDeviceProblem(*state);
    ++changeCount;
    // The log gets the problem when there is one, otherwise a line naming the open device and its
    // channel counts.
    logMessage(currentProblem.isNotEmpty() ? currentProblem : openDeviceLine(*state));
}

} // namespace quorin_plugin
