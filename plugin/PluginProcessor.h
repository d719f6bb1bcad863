#pragma once

#include "AudioDevices.h"
#include "Audition.h"
#include "CorpusLoaderThread.h"
#include "HopSignal.h"
#include "MessageThreadLock.h"
#include "ModSystem.h"
#include "ParamHandle.h"
#include "Params.h"
#include "PresetManager.h"

#include "analysis/AnalysisParams.h"
#include "analysis/ThreadPool.h"
#include "synthesis/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorin_plugin {

// The plug-in's audio processor: it owns the parameter tree and its undo history, the two worker
// pools, the two engines, the worker thread that runs their hops, the corpus loading thread, the
// preset manager, the modulation system, the settings file and the audition of one sample. Lifecycle,
// host basics and the worker live in PluginProcessor.cpp, the audio callback in ProcessorAudio.cpp, the
// saved state in ProcessorState.cpp and the sample-list editing in ProcessorSampleList.cpp.
//
// The host (or the standalone wrapper) may call the constructor, the state calls and the
// preparation from its own thread; on Linux that is not the framework's message thread until an
// editor opens, so those calls hold the message-manager lock (MessageThreadLock), and preparation
// is serialised with the timer's re-preparation through the audio callback lock.
class QuorinProcessor : public juce::AudioProcessor,
                        private juce::AudioProcessorValueTreeState::Listener,
                        private juce::AudioProcessorParameter::Listener,
                        private juce::ValueTree::Listener,
                        private juce::Timer {
public:
    // The thread that runs the engines' hops when the audio thread wakes it.
    class Worker : public juce::Thread {
    public:
        explicit Worker(QuorinProcessor& owner);
        // Ends the thread if it still runs. The owner's thread; waits for the thread.
        ~Worker() override;
        void run() override;

        QuorinProcessor* processor;
    };

    // The host's thread (holds the message-manager lock); allocates, starts the pools and the timer.
    QuorinProcessor();
    // The message thread or, on Linux, the host's thread under the message-manager lock; joins
    // every thread.
    ~QuorinProcessor() override;

    // Host thread (no audio callback runs); allocates, waits for the worker to stop.
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    // Host thread (no audio callback runs); waits for the worker to stop. The engines stay prepared.
    void releaseResources() override;
    // Audio thread; never allocates, locks or waits (except the bounded offline wait for the worker).
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    // Host basics; any thread, no allocation except the returned texts and the editor.
    const juce::String getName() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The host's chosen thread; hold the message-manager lock off the message thread; allocate.
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Prepares both engines for the rate and block size, reports the latency and (re)starts the
    // worker. Callers guarantee that no audio callback runs (the host during preparation, the
    // timer through the callback lock). Allocates; waits for the worker to stop.
    void configureEngines(double sampleRate, int blockSize);

    // Writes one setting to "settings.xml" at once, after re-reading it. Message thread; allocates.
    void storeSetting(const juce::String& key, const juce::var& value);

    // Rebuilds the modulation route set from the "ModRouting" child of the parameter state.
    // Message thread, or the host's state thread; allocates.
    void routingChanged();

    // Sample-list editing, each call one undoable step in the shared undo history
    // (ProcessorSampleList.cpp, over SampleListEdits.h). Message thread; allocate.
    void corpusSetEntries(const std::vector<CorpusLoaderThread::Entry>& list, const juce::String& actionName);
    void corpusAddPaths(const juce::StringArray& paths);
    void corpusRemove(const juce::Array<int>& indices);
    void corpusSetMuted(const juce::Array<int>& indices, bool muted);
    void corpusSetSoloed(const juce::Array<int>& indices, bool soloed);
    void corpusClearSolo();

private:
    // Held from before the parameter tree is built to the end of the constructor, and again from
    // the start of the destructor until the last member is gone, whenever the host's thread is not
    // the message thread: the tree's timer and the framework's messages never run beside them.
    std::optional<MessageThreadLock> messageThreadLock{std::in_place};

public:
    juce::AudioProcessorValueTreeState apvts;
    juce::UndoManager undoManager;
    std::unique_ptr<juce::PropertiesFile> settings;
    quorin::AnalysisParams analysisParams{16000, 768, 384, 1024, 64, 0.0f, 8000.0f};
    quorin::ThreadPool analysisPool;
    quorin::ThreadPool enginePool;
    std::array<quorin::Engine, 2> engines;
    std::unique_ptr<Worker> worker;
    HopSignal hopSignal;
    std::atomic<bool> workerRunning{false};
    std::atomic<bool> prepared{false};
    std::atomic<bool> linked{true};
    std::atomic<bool> reconfigurePending{false};
    std::atomic<bool> gesturePending{false};
    std::atomic<bool> frozen{false};
    std::atomic<std::int32_t> latencySamples{0};
    std::atomic<double> hostSampleRate{44100.0};
    // Read by the timer's re-preparation while the host may prepare from its own thread.
    std::atomic<std::int32_t> hostBlockSize{512};
    std::atomic<std::int32_t> internalBlockSize{2048};
    CorpusLoaderThread loaderThread;
    PresetManager presetManager;
    ModSystem modSystem;
    juce::AudioBuffer<float> monoBuffer, wetBuffer, splitBuffer;
    std::array<std::vector<float>, 2> dryDelay;
    std::int32_t dryDelayPos = 0;
    std::int32_t dryDelayLength = 0;
    // One loaded sample played on its own on top of the output (toggle and stop on the message thread).
    Audition audition;
    // The standalone program's audio device as the timer last found it (message thread).
    AudioDeviceWatch audioDevices{standaloneDeviceProbe()};

private:
    struct LfoHandles {
        ParamHandle rate, shape, sync, depth;
    };
    struct EnvHandles {
        ParamHandle attack, release, depth;
    };

    // Stops and joins the worker when it runs; waits without a time limit.
    void stopWorker();
    void startWorker();
    void findParameterHandles();
    void applySettings();
    void corpusReady(std::shared_ptr<const quorin::Corpus> corpus,
                     std::shared_ptr<const quorin::EnabledSet> enabled, bool corpusChanged);
    void logCreated() const;

    // The saved state's reading and writing, inside the message-manager lock of the host calls.
    void writeState(juce::MemoryBlock& destData);
    void readState(const void* data, int sizeInBytes);

    // Gives the preset manager the sample list to save and the undoable change a loaded preset makes.
    void installPresetSampleCallbacks();

    // Audio callback steps (ProcessorAudio.cpp).
    bool anyHopReady(bool link) const;
    void runHops(bool link, bool realtime);
    ModSystem::Transport readTransport();
    void writeEngineParameters(bool link);
    void mixOutput(juce::AudioBuffer<float>& buffer, int numSamples, int ins, int outs, float inputGain);

    void parameterChanged(const juce::String& parameterId, float newValue) override;
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeParentChanged(juce::ValueTree& tree) override;
    void timerCallback() override;

    // The scratch size M of the last preparation: max(host block size, 16).
    int scratchSize = 0;

    std::array<ParamHandle, kNumModTargets> targets;
    ParamHandle oneShot, useMel, stereoLink, autoThrottle, bypass, internalBlock;
    juce::AudioParameterBool* bypassParameter = nullptr;
    std::array<LfoHandles, kNumLfos> lfoHandles;
    std::array<EnvHandles, kNumEnvs> envHandles;
};

} // namespace quorin_plugin
