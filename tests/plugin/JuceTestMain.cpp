#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The framework's message manager and singletons must exist for parameters, properties files and
// value trees; the thread running the tests is the message thread.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
