#pragma once

#include "TempHome.h"
#include "processor/PluginProcessor.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quorin_test {

// Sets or unsets one environment variable for a scope and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : variable(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (previous)
            setenv(variable.c_str(), previous->c_str(), 1);
        else
            unsetenv(variable.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string variable;
    std::optional<std::string> previous;
};

// The messages of the log, in order, without their times.
inline juce::StringArray logMessages()
{
    juce::StringArray messages;
    for (const auto& line : juce::StringArray::fromLines(quorin_plugin::logFile().loadFileAsString()))
        if (line.isNotEmpty())
            messages.add(line.fromFirstOccurrenceOf("  ", false, false));
    return messages;
}

// The log messages that begin with prefix.
inline juce::StringArray logMessagesStartingWith(const juce::String& prefix)
{
    juce::StringArray matching;
    for (const auto& message : logMessages())
        if (message.startsWith(prefix))
            matching.add(message);
    return matching;
}

// Plays the host's audio thread as the framework's wrappers do: each block under the callback
// lock, and nothing while processing is suspended.
inline void hostCallback(quorin_plugin::QuorinProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock(buffer, midi);
}

inline bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}

// A host's audio thread from construction to stop(): constant stereo blocks through hostCallback
// every half millisecond, counting the blocks and noting whether every one stayed finite.
class PlayingAudioThread {
public:
    PlayingAudioThread(quorin_plugin::QuorinProcessor& processor, int blockSize)
        : thread([this, &processor, blockSize] {
              juce::AudioBuffer<float> buffer(2, blockSize);
              while (!stopping.load()) {
                  for (int c = 0; c < 2; ++c)
                      juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, blockSize);
                  hostCallback(processor, buffer);
                  if (!allFinite(buffer))
                      finite.store(false);
                  blocks.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          })
    {
    }
    ~PlayingAudioThread() { stop(); }
    PlayingAudioThread(const PlayingAudioThread&) = delete;
    PlayingAudioThread& operator=(const PlayingAudioThread&) = delete;

    void stop()
    {
        stopping.store(true);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// A processor in a fresh data folder; the test thread is the message thread.
class ProcessorTest : public testing::Test {
protected:
    ProcessorTest() : processor(std::make_unique<quorin_plugin::QuorinProcessor>()) {}

    // Sets a parameter to a value in its own units, as the host would.
    void setParameter(const juce::String& id, float value)
    {
        auto* parameter = processor->parameters().getParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Changes a parameter as the page does, inside a gesture: one step of the undo history.
    void editParameter(const juce::String& id, float value)
    {
        auto* parameter = processor->parameters().getParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        parameter->endChangeGesture();
    }

    // Mono or stereo on both buses.
    void setChannels(int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        ASSERT_TRUE(processor->setBusesLayout(layout));
    }

    TempHome home;
    std::unique_ptr<quorin_plugin::QuorinProcessor> processor;
};

} // namespace quorin_test
