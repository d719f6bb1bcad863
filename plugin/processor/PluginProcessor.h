#pragma once

#include "corpus/Audition.h"
#include "corpus/CorpusLoaderThread.h"
#include "corpus/SampleHistory.h"
#include "corpus/SampleScanner.h"
#include "params/ModSystem.h"
#include "params/ParamHandle.h"
#include "params/ParameterSteps.h"
#include "params/Params.h"
#include "processor/AudioDevices.h"
#include "processor/EngineSwap.h"
#include "processor/HopSignal.h"
#include "processor/LinearRamp.h"
#include "state/PresetManager.h"
#include "support/MessageThreadLock.h"

#include "analysis/AnalysisParams.h"
#include "analysis/ThreadPool.h"
#include "synthesis/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
// editor opens, so those calls hold the message-manager lock (MessageThreadLock). Preparations and
// reconfigurations are serialised by configurationLock; a reconfiguration builds its engines on the
// message thread and hands them to the audio thread without either waiting (EngineSwap).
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

    // The host's thread (holds the message-manager lock); allocates, starts the timer, and the pools
    // when no other instance of the process holds them.
    QuorinProcessor();
    // The message thread or, on Linux, the host's thread under the message-manager lock; joins
    // every thread.
    ~QuorinProcessor() override;

    // Host thread (no audio callback runs); allocates, waits for the worker to stop.
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    // Host thread (no audio callback runs); waits for the worker to stop. The engines stay as they are
    // but count as unprepared: nothing reconfigures them and no worker starts until the next preparation.
    void releaseResources() override;
    // Audio thread; never allocates, locks or waits in real time. Offline it may wait, each wait bounded:
    // for the worker's pass to end, at the start of a render for the sample list's corpus, and for the
    // engines of changed settings.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    // Host basics; any thread, no allocation except the returned texts and the editor.
    const juce::String getName() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    // Any thread, the audio thread included; never allocates, locks or waits. Asks the next audio
    // callback to start the stream afresh (nothing of the past input left to hear, the engines'
    // filters restarted) before it processes anything.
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
    // worker. No audio callback may run (the host's preparation). Allocates; waits for the worker to stop.
    void configureEngines(double sampleRate, int blockSize);

    // Builds and offers new engines when the settings they depend on ("internalBlock", "stereoLink")
    // no longer match the newest ones, while prepared; does nothing otherwise. Message thread, or the
    // host's state thread; allocates, never waits for the audio thread.
    void reconfigureIfChanged();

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
    // The entry a chooser was opened for (at index with oldPath, found by its path) gets newPath.
    void corpusLocate(int index, const juce::String& oldPath, const juce::String& newPath);
    // Walks chosen or dropped paths for sound files on the scanner's thread and, back on the message
    // thread, adds what it found as "Add files".
    void corpusAddScanned(const juce::StringArray& paths);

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
    // The process's two pools, shared with every other instance (analysis/SharedPools.h).
    std::shared_ptr<quorin::ThreadPool> analysisPool;
    std::shared_ptr<quorin::ThreadPool> enginePool;
    // The two engines of the current preparation (engines[0], engines[1]) and their hand-over.
    EngineSwap engines;
    std::unique_ptr<Worker> worker;
    HopSignal hopSignal;
    std::atomic<bool> workerRunning{false};
    std::atomic<bool> prepared{false};
    // The active engines' link mode.
    std::atomic<bool> linked{true};
    std::atomic<bool> reconfigurePending{false};
    std::atomic<bool> frozen{false};
    std::atomic<std::int32_t> latencySamples{0};
    std::atomic<double> hostSampleRate{44100.0};
    // Read by the timer's re-preparation while the host may prepare from its own thread.
    std::atomic<std::int32_t> hostBlockSize{512};
    std::atomic<std::int32_t> internalBlockSize{2048};
    CorpusLoaderThread loaderThread;
    // The sample-list steps of the undo history, kept within the sample-memory budget.
    SampleHistory sampleHistory{loaderThread, undoManager};
    PresetManager presetManager;
    ModSystem modSystem;
    juce::AudioBuffer<float> monoBuffer, splitBuffer;
    // One loaded sample played on its own on top of the output (toggle and stop on the message thread).
    Audition audition;
    // The standalone program's audio device as the timer last found it (message thread).
    AudioDeviceWatch audioDevices{standaloneDeviceProbe()};
    // Walks chosen and dropped folders off the message thread; ended first, so that no result arrives
    // once the rest goes.
    SampleScanner sampleScanner;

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
    // The setup the parameters ask for at the rate and block size of the last preparation. Any thread.
    EngineSetup desiredSetup() const;
    std::unique_ptr<EngineSet> buildEngineSet(const EngineSetup& setup);
    // Tells the host; outside configurationLock, as the host may prepare or release in its answer.
    void reportLatency(std::int32_t latency);
    void logConfigured(const EngineSetup& setup, std::int32_t latency) const;
    // Logs, on the message thread, what the audio thread noted about its offline waits.
    void logOfflineWaits();
    void findParameterHandles();
    void applySettings();
    void corpusReady(std::shared_ptr<const quorin::Corpus> corpus,
                     std::shared_ptr<const quorin::EnabledSet> enabled, bool corpusChanged);
    void logCreated() const;
    void logEnginePoolRefusal() const;

    // The saved state's reading and writing, inside the message-manager lock of the host calls.
    void writeState(juce::MemoryBlock& destData);
    void readState(const void* data, int sizeInBytes);

    // Gives the preset manager the sample list to save and the undoable change a loaded preset makes,
    // and keeps the history within the budget once new files are loaded.
    void installSampleListCallbacks();

    // Audio callback steps (ProcessorAudio.cpp).
    void beginBlock(bool offline);
    void awaitCorpus();
    void awaitOfflineSetup(bool renderStarts);
    bool restartStream();
    void processPiece(juce::AudioBuffer<float>& buffer, int ins, int outs,
                      const ModSystem::Transport& transport);
    void mixInput(const juce::AudioBuffer<float>& buffer, int ins, int n, bool split);
    void runModulation(int n, const ModSystem::Transport& transport);
    EngineControls engineControls() const;
    void runHops();
    void mixOutput(juce::AudioBuffer<float>& buffer, int outs, int n, EngineSet& active, EngineSet* incoming);
    ModSystem::Transport readTransport();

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

    // Serialises preparations and reconfigurations (the host's thread, the message thread).
    std::mutex configurationLock;

    // Raised by a preparation: the next block starts the stream (and, offline, a render).
    std::atomic<bool> startPending{false};
    // Raised by reset(): the next block starts the stream afresh.
    std::atomic<bool> resetPending{false};
    // Audio thread: the last block was rendered offline, the audio thread holds the hops, the ramps
    // take their values without gliding at the next piece, and the setup an offline wait gave up on.
    bool lastBlockOffline = false;
    bool holdingHops = false;
    bool snapRamps = true;
    std::optional<EngineSetup> abandonedSetup;
    // Per-sample values of a piece: input gain, mix, output gain, bypass share, hand-over share.
    juce::AudioBuffer<float> controlBuffer;
    LinearRamp inputGainRamp, mixRamp, outputGainRamp, bypassRamp;
    float bypassStep = 1.0f;
    // Noted by the audio thread for the timer's log: how long a render start waited for its corpus
    // (-1: nothing to report) and whether it gave up, and a setup wait that gave up.
    std::atomic<std::int64_t> corpusWaitMs{-1};
    std::atomic<bool> corpusWaitGaveUp{false};
    std::atomic<bool> setupWaitGaveUp{false};

    std::array<ParamHandle, kNumModTargets> targets;
    ParamHandle oneShot, useMel, stereoLink, autoThrottle, bypass, internalBlock;
    juce::AudioParameterBool* bypassParameter = nullptr;
    std::array<LfoHandles, kNumLfos> lfoHandles;
    std::array<EnvHandles, kNumEnvs> envHandles;
    // The undo steps of the page's parameter gestures.
    ParameterSteps parameterSteps;
};

} // namespace quorin_plugin
