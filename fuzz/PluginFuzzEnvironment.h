#pragma once

#include "FuzzSeeds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdlib.h>

namespace quorin_fuzz {

// The framework's message thread over a scratch HOME, so that the log, the data folder and the
// presets stay out of the user's. Made once per process and never destroyed (the framework's
// singletons and whatever the targets build on them outlive any static order).
class PluginFuzzEnvironment {
public:
    static PluginFuzzEnvironment& get()
    {
        static auto* environment = new PluginFuzzEnvironment();
        return *environment;
    }

    // Traps when any parameter holds a value outside [0, 1] or one that is not a number.
    static void checkParameters(juce::AudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters()) {
            const float value = parameter->getValue();
            if (!(value >= 0.0f && value <= 1.0f))
                __builtin_trap();
        }
    }

    ScratchFolder scratch;

private:
    PluginFuzzEnvironment() { setenv("HOME", scratch.path().c_str(), 1); }

    juce::ScopedJuceInitialiser_GUI framework;
};

} // namespace quorin_fuzz
