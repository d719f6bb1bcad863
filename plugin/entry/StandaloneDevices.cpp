// The standalone program's audio device, as its wrapper holds it, for the processor to report.
// Compiled into the standalone program only: a plug-in's device belongs to its host.
#include "processor/AudioDevices.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace {

// Message thread. Nothing until the wrapper's window exists: it opens the device before that.
std::optional<quorin_plugin::AudioDeviceState> standaloneDeviceState()
{
    const auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr)
        return std::nullopt;
    quorin_plugin::AudioDeviceState state;
    if (auto* device = holder->deviceManager.getCurrentAudioDevice()) {
        state.deviceName = device->getName();
        state.inputChannels = device->getActiveInputChannels().countNumberOfSetBits();
        state.outputChannels = device->getActiveOutputChannels().countNumberOfSetBits();
    }
    state.inputMuted = holder->muteInput.load();
    return state;
}

// Installed before the wrapper creates the processor, which reads it when it is built.
const bool installed = [] {
    quorin_plugin::setStandaloneDeviceProbe(standaloneDeviceState);
    return true;
}();

} // namespace
