#pragma once

#include "FuzzSeeds.h"
#include "ParameterHost.h"

#include <juce_events/juce_events.h>

#include <stdlib.h>

namespace quorin_fuzz {

// The framework's message thread and a parameter tree of the real layout with its undo history, over
// a scratch HOME so that the log and the data folder stay out of the user's. Made once per process
// and never destroyed (the framework's singletons outlive any static order).
class PluginFuzzEnvironment {
public:
    static PluginFuzzEnvironment& get()
    {
        static auto* environment = new PluginFuzzEnvironment();
        return *environment;
    }

    // Traps when any parameter holds a value outside [0, 1] or one that is not a number.
    void checkParameters()
    {
        for (auto* parameter : host.getParameters()) {
            const float value = parameter->getValue();
            if (!(value >= 0.0f && value <= 1.0f))
                __builtin_trap();
        }
    }

    ScratchFolder scratch;
    juce::ScopedJuceInitialiser_GUI framework;
    juce::UndoManager undo{30000, 30};
    quorin_test::ParameterHost host{&undo};

private:
    PluginFuzzEnvironment() { setenv("HOME", scratch.path().c_str(), 1); }
};

} // namespace quorin_fuzz
