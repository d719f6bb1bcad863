/*
 * Lists bus layouts a host may propose, each with whether the plug-in should accept it; layout()
 * turns a case into the buses form the processor is asked about.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace quorin_test {

// Bus layouts a host may propose, and whether the plug-in takes them: only matching mono or stereo.
struct BusLayoutCase {
    const char* name;
    juce::AudioChannelSet input, output;
    bool supported;

    juce::AudioProcessor::BusesLayout layout() const
    {
        // One input bus and one output bus, each carrying the case's channel set.
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add(input);
        buses.outputBuses.add(output);
        return buses;
    }
};

inline std::vector<BusLayoutCase> busLayoutCases()
{
    using Set = juce::AudioChannelSet;
    // Disabled buses and surround sets are refused even when input and output match.
    return {
        {"stereo in and out", Set::stereo(), Set::stereo(), true},
        {"mono in and out", Set::mono(), Set::mono(), true},
        {"mono in, stereo out", Set::mono(), Set::stereo(), false},
        {"stereo in, mono out", Set::stereo(), Set::mono(), false},
        {"disabled in, stereo out", Set::disabled(), Set::stereo(), false},
        {"disabled in, mono out", Set::disabled(), Set::mono(), false},
        {"quadraphonic both", Set::quadraphonic(), Set::quadraphonic(), false},
        {"5.1 both", Set::create5point1(), Set::create5point1(), false},
        {"disabled both", Set::disabled(), Set::disabled(), false},
    };
}

} // namespace quorin_test
