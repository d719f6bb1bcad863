#pragma once

#include "corpus/Audition.h"
#include "corpus/CorpusLoaderThread.h"
#include "corpus/SampleHistory.h"
#include "corpus/SampleListEdits.h"
#include "corpus/SampleScanner.h"
#include "params/ModSystem.h"
#include "params/ParamHandle.h"
#include "params/ParameterSteps.h"
#include "params/Params.h"
#include "processor/AudioDevices.h"
#include "processor/AudioThreadPriority.h"
#include "processor/EngineSwap.h"
#include "processor/HopSignal.h"
#include "processor/LinearRamp.h"
#include "state/PresetManager.h"
#include "support/BatchedChanges.h"
#include "support/MessageThreadLock.h"

#include "analysis/AnalysisParams.h"
#include "analysis/ThreadPool.h"
#include "synthesis/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorin_plugin {

// The plug-in's audio processor: it owns the parameter tree and its undo history, the two worker
// pools, the two engines, the worker thread that runs their hops, the corpus loading thread, the
// preset manager, the modulation system, the settings file and the audition of one sample. Lifecycle,
// host basics and the worker live in PluginProcessor.cpp, the audio callback in ProcessorAudio.cpp, the
// saved state in ProcessorState.cpp, the sample-list editing in ProcessorSampleList.cpp and the
// window's face (the editor's only way in) in ProcessorFace.cpp.
//
// The host (or the standalone wrapper) may call the constructor, the state calls and the
// preparation from its own thread; on Linux that is not the framework's message thread until an
// editor opens, so those calls hold the message-manager lock (MessageThreadLock). Preparations and
// reconfigurations are serialised by configurationLock; a reconfiguration builds its engines on the
// message thread and hands them to the audio thread without either waiting (EngineSwap). Offline the
// render thread builds them itself, at the block that meets the change.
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
    // Audio thread; never allocates, locks or waits in real time. Offline it builds the engines of changed
    // settings (allocates, locks briefly) and waits, each wait bounded, only at the start of a render: for
    // the worker's pass to end and for the sample list's corpus. The audition is heard only in real time.
    // In the standalone program its first block after a preparation moves the thread into the real-time
    // class (AudioThreadPriority).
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
    // no longer match the newest ones, while prepared and rendering in real time (offline the render
    // builds them, and the timer looks again once back in real time); does nothing otherwise. Message
    // thread, or the host's state thread; allocates, never waits for the audio thread.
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
    // The entry a chooser was opened for (at index with oldPath, found by its path) gets newPath,
    // unless another entry has it.
    LocateResult corpusLocate(int index, const juce::String& oldPath, const juce::String& newPath);
    // Walks chosen or dropped paths for sound files on the scanner's thread and, back on the message
    // thread, adds what it found as "Add files".
    void corpusAddScanned(const juce::StringArray& paths);

    // The window's face (ProcessorFace.cpp): what the editor and its page events read and do.
    // Message thread unless said otherwise; each forwards to the member that does the work.

    // The parameter with this id, nullptr when there is none. Any thread; never allocates.
    juce::RangedAudioParameter* parameter(const juce::String& id) const;
    // The parameter tree, for reading every value at once. Message thread.
    const juce::AudioProcessorValueTreeState& parameters() const;

    // The shared undo history; may allocate.
    void undo();
    void redo();
    // Any thread; never allocates.
    bool canUndo() const;
    bool canRedo() const;

    // Any thread; never allocates.
    void setFrozen(bool on);
    bool isFrozen() const;
    // Asks the active engines to restart their filters at their next hop. Never allocates.
    void resetEngines();
    // The active engines' link mode: when linked, engine(1) is silent. Any thread; never allocates.
    bool isLinked() const;
    // One of the active engines, for the window's meters and map (index 0 or 1). Never allocates.
    const quorin::Engine& engine(std::size_t index) const;
    // The latency the host was told and the rate of the last preparation. Any thread; never allocates.
    std::int32_t latencyInSamples() const;
    double hostRate() const;

    // Presets by name; allocate.
    juce::String presetName() const;
    void loadPreset(const juce::String& name);
    PresetSave savePreset(const juce::String& name, bool replaceExisting);
    void removePreset(const juce::String& name);
    // The preset folders, for listing. Never allocates.
    const PresetManager& presets() const;
    // Called on the message thread whenever the presets change; nullptr to stop. Allocates.
    void onPresetsChanged(std::function<void()> callback);

    // Plays the sample at the list index on its own, or pauses or resumes it; allocates.
    void auditionToggle(int index);
    void auditionStop();
    // What plays now: list index, play head and file. Never allocates.
    const Audition& auditionState() const;

    // The sample list, its load status and the newest corpus and map. Never allocates.
    const CorpusLoaderThread& corpusLoader() const;
    // Whether chosen or dropped folders are still being walked. Never allocates.
    bool scanningFiles() const;
    // The analysis settings every corpus is analysed with. Never allocates.
    const quorin::AnalysisParams& analysisSettings() const;
    // The folder of the analysis cache in use, empty when none, read under the loader's lock (the
    // cache is replaced under it); allocates.
    juce::String cacheFolder() const;
    // Stores the folder as the setting and moves the cache there; allocates.
    void setCacheFolder(const juce::File& folder);
    // Stores the sample-memory budget, hands it to the loader and trims the undo history's samples
    // to it; allocates.
    void setRamBudget(double gigabytes);
    // The stored budget in GiB, the default when the settings file could not be opened.
    double ramBudgetGB() const;
    // The stored window scale after re-reading "settings.xml"; allocates.
    double storedUiScale();

    // The standalone program's audio device: how often it changed and what is wrong with it
    // (empty when nothing). Never allocates.
    std::uint32_t audioDeviceChanges() const;
    const juce::String& audioDeviceProblem() const;

    // The members behind the face, for tests and benches that set them up or look inside
    // (ProcessorFace.cpp). Message thread, or any thread while no other runs; never allocate.
    juce::AudioProcessorValueTreeState& parameters();
    juce::UndoManager& undoHistory();
    CorpusLoaderThread& corpusLoader();
    EngineSwap& engineSwap();
    PresetManager& presets();
    // nullptr when "settings.xml" could not be opened.
    const juce::PropertiesFile* settingsFile() const;

private:
    // Held from before the parameter tree is built to the end of the constructor, and again from
    // the start of the destructor until the last member is gone, whenever the host's thread is not
    // the message thread: the tree's timer and the framework's messages never run beside them.
    std::optional<MessageThreadLock> messageThreadLock{std::in_place};

    juce::AudioProcessorValueTreeState apvts;
    juce::UndoManager undoManager;
    std::unique_ptr<juce::PropertiesFile> settings;
    quorin::AnalysisParams analysisParams{16000, 768, 384, 1024, 64, 0.0f, 8000.0f};

    // From here the members alternate: the public ones are there for the tests that set them up or
    // watch them (the window reaches none of them), and the private ones keep their place, as the
    // order is that of construction and destruction.
public:
    // The process's two pools, shared with every other instance (analysis/SharedPools.h).
    std::shared_ptr<quorin::ThreadPool> analysisPool;
    std::shared_ptr<quorin::ThreadPool> enginePool;

private:
    // The two engines of the current preparation (engines[0], engines[1]) and their hand-over.
    EngineSwap engines;

public:
    std::unique_ptr<Worker> worker;
    HopSignal hopSignal;
    std::atomic<bool> workerRunning{false};
    std::atomic<bool> prepared{false};
    // The active engines' link mode.
    std::atomic<bool> linked{true};
    std::atomic<bool> reconfigurePending{false};
    std::atomic<std::int32_t> latencySamples{0};
    std::atomic<double> hostSampleRate{44100.0};
    // Read by the timer's re-preparation while the host may prepare from its own thread.
    std::atomic<std::int32_t> hostBlockSize{512};
    std::atomic<std::int32_t> internalBlockSize{2048};

private:
    CorpusLoaderThread loaderThread;
    // The sample-list steps of the undo history, kept within the sample-memory budget.
    SampleHistory sampleHistory{loaderThread, undoManager};
    PresetManager presetManager;

public:
    ModSystem modSystem;
    juce::AudioBuffer<float> monoBuffer;
    // One loaded sample played on its own on top of the output (toggle and stop on the message thread).
    Audition audition;
    // The standalone program's audio device as the timer last found it (message thread).
    AudioDeviceWatch audioDevices{standaloneDeviceProbe()};
    // The standalone program's audio callback thread, raised above the worker.
    AudioThreadPriority audioThreadPriority{wrapperType == wrapperType_Standalone};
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
    // Logs, on the message thread, what the audio thread noted about its offline renders.
    void logOfflineNotes();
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

    // Whether a restart of the stream silences what the dry lines still hold.
    enum class DryHistory { dropped, kept };

    // Audio callback steps (ProcessorAudio.cpp).
    void beginBlock(bool offline);
    void awaitCorpus();
    void followSettingsOffline(bool renderStarts);
    bool restartStream(DryHistory dry);
    void processSpan(juce::AudioBuffer<float>& buffer, int start, int count, int ins, int outs,
                     const ModSystem::Transport& transport);
    void processPiece(juce::AudioBuffer<float>& buffer, int ins, int outs,
                      const ModSystem::Transport& transport);
    void mixInput(const juce::AudioBuffer<float>& buffer, int ins, int n, bool split);
    ModSystem::LfoSettingsArray lfoSettings() const;
    ModSystem::EnvSettingsArray envSettings() const;
    float inputGainTarget() const;
    void readOutputTargets();
    EngineControls engineControls() const;
    void runHops();
    void mixOutput(juce::AudioBuffer<float>& buffer, int outs, int n, int span, int position,
                   EngineSet& active, EngineSet* incoming);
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
    // Marks the changes of many parameters at once (a restore, a preset, an undo step), so that an
    // offline render never takes its engine settings from half of one.
    BatchedChanges settingsChanges;

    // Raised by a preparation: the next block starts the stream (and, offline, a render).
    std::atomic<bool> startPending{false};
    // Raised by reset(): the next block starts the stream afresh.
    std::atomic<bool> resetPending{false};
    // Audio thread: the last block was rendered offline, the audio thread holds the hops, the ramps
    // take their values without gliding at the next piece, and a setup whose engines failed offline.
    bool lastBlockOffline = false;
    bool holdingHops = false;
    bool snapRamps = true;
    std::optional<EngineSetup> abandonedSetup;
    // Audio thread: an offline stream restarted and has heard nothing audible since; its engines start
    // over at the first audible sample, so where the hop grid falls on the audio does not depend on how
    // much silence the host sent first.
    bool awaitingOnset = false;
    // Each input channel with its gain, for unlinked engines (monoBuffer holds the mix).
    juce::AudioBuffer<float> splitBuffer;
    // Per-sample values of a piece: input gain, mix, output gain, bypass share, hand-over share.
    juce::AudioBuffer<float> controlBuffer;
    LinearRamp inputGainRamp, mixRamp, outputGainRamp, bypassRamp;
    // Audio thread: what the ramps and the engines move toward, read once per piece live and once per
    // control cell offline, and how far into its cell an offline stream is.
    struct ControlTargets {
        float inputGain = 1.0f;
        float mix = 1.0f;
        float outputGain = 1.0f;
        float bypassed = 0.0f;
        EngineControls engine;
    };
    ControlTargets pieceTargets;
    bool onControlGrid = false;
    int cellPosition = 0;
    float bypassStep = 1.0f;
    // Noted by the audio thread for the timer's log: how long a render start waited for its corpus
    // (-1: nothing to report) and whether it gave up, and engines built offline.
    std::atomic<std::int64_t> corpusWaitMs{-1};
    std::atomic<bool> corpusWaitGaveUp{false};
    std::atomic<bool> builtOffline{false};
    // Set from the window: the engines stop following the input's spectrum.
    std::atomic<bool> frozen{false};

    std::array<ParamHandle, kNumModTargets> targets;
    ParamHandle oneShot, useMel, stereoLink, autoThrottle, bypass, internalBlock;
    juce::AudioParameterBool* bypassParameter = nullptr;
    std::array<LfoHandles, kNumLfos> lfoHandles;
    std::array<EnvHandles, kNumEnvs> envHandles;
    // The undo steps of the page's parameter gestures.
    ParameterSteps parameterSteps;
};

} // namespace quorin_plugin
