#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace quorin_plugin {

// What the standalone program's own audio device gives the processor. In a plug-in the host owns
// the device and there is nothing to say.
struct AudioDeviceState {
    juce::String deviceName; // empty when no device is open
    int inputChannels = 0;   // active channels of the open device
    int outputChannels = 0;
    bool inputMuted = false; // the standalone's guard against feedback from speakers to microphone
};

// Asks the standalone wrapper for its device; nothing when the wrapper is not there (yet).
using AudioDeviceProbe = std::function<std::optional<AudioDeviceState>()>;

// Why the standalone program hears or plays nothing, in the words of the log and the settings
// panel; empty when input and output are open and the input is not muted. Any thread; allocates.
juce::String audioDeviceProblem(const AudioDeviceState& state);

// The probe the standalone program installs before its processor exists (a plug-in installs none).
// Main thread at start-up, before the processor exists; allocates.
void setStandaloneDeviceProbe(AudioDeviceProbe probe);
// Message thread; no allocation.
const AudioDeviceProbe& standaloneDeviceProbe();

// Follows the standalone program's device: each change of its state is logged once, and the
// problem it gives is kept for the settings panel. Message thread; allocates when the state changes.
class AudioDeviceWatch {
public:
    explicit AudioDeviceWatch(AudioDeviceProbe probe);

    // Asks the probe; logs and counts a change. Message thread (the processor's timer).
    void poll();
    // The current problem ("" without one, or before the probe answered). Message thread.
    const juce::String& problem() const { return currentProblem; }
    // Grows by one at every change, so that a reader can tell it missed one. Message thread.
    std::uint32_t changes() const { return changeCount; }

private:
    AudioDeviceProbe probe;
    std::optional<AudioDeviceState> last;
    juce::String currentProblem;
    std::uint32_t changeCount = 0;
};

} // namespace quorin_plugin
