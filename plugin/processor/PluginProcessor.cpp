#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "params/ModRouting.h"
#include "processor/WorkerStart.h"
#include "state/FactoryPresets.h"
#include "support/DataFolder.h"
#include "support/Log.h"
#include "support/MessageThreadLock.h"
#include "support/ProductInfo.h"
#include "support/Settings.h"

#include "analysis/FlushDenormals.h"
#include "analysis/SharedPools.h"
#include "analysis/ThreadPriority.h"

#include <algorithm>
#include <cmath>

namespace quorin_plugin {

namespace {

constexpr int kTimerPeriodMs = 200;
constexpr int kUndoUnits = 30000;
constexpr int kUndoTransactions = 30;
constexpr int kControlRows = 5;
// The bypass crossfades between the processed and the latency-aligned dry signal over this time.
constexpr double kBypassFadeSeconds = 0.005;

const juce::String kInternalBlockId{"internalBlock"};
const juce::String kStereoLinkId{"stereoLink"};

// The "internalBlock" choice as a block size; a value that is not finite counts as the default.
int internalBlockFor(float choice)
{
    const long index = std::isfinite(choice) ? std::lround(choice) : 1;
    return kInternalBlockSizes[static_cast<std::size_t>(std::clamp(index, 0L, 2L))];
}

} // namespace

QuorinProcessor::Worker::Worker(QuorinProcessor& owner) : juce::Thread("Quorin Worker"), processor(&owner) {}

QuorinProcessor::Worker::~Worker()
{
    // The owner stops the thread before it destroys its members; this only guards other paths.
    if (!isThreadRunning())
        return;
    signalThreadShouldExit();
    processor->hopSignal.release();
    stopThread(-1);
}

QuorinProcessor::QuorinProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      // Without an undo manager: the tree would record every value that reaches it, host automation
      // included; the user's own edits are recorded by parameterSteps and the preset manager.
      apvts(*this, nullptr, "QuorinParams", createParameterLayout()),
      undoManager(kUndoUnits, kUndoTransactions), analysisPool(quorin::sharedAnalysisPool()),
      enginePool(quorin::sharedEnginePool()),
      loaderThread(*analysisPool, analysisParams, appDataDirectory().getChildFile("cache")),
      presetManager(apvts, undoManager, appDataDirectory().getChildFile("Presets")),
      audition([this](int index) { return loaderThread.getEntry(index); }),
      parameterSteps(getParameters(), undoManager)
{
    settings = openSettings();
    applySettings();
    writeMissingFactoryPresets(presetManager.presetsDir);
    installSampleListCallbacks();
    apvts.state.getOrCreateChildWithName(tree::modRouting, nullptr);
    apvts.state.addListener(this);
    findParameterHandles();
    apvts.addParameterListener(kInternalBlockId, this);
    apvts.addParameterListener(kStereoLinkId, this);
    for (auto* parameter : getParameters())
        parameter->addListener(this);
    loaderThread.onCorpusReady = [this](auto corpus, auto enabled, bool corpusChanged) {
        corpusReady(std::move(corpus), std::move(enabled), corpusChanged);
    };
    worker = std::make_unique<Worker>(*this);
    startTimer(kTimerPeriodMs);
    logCreated();
    logEnginePoolRefusal();
    messageThreadLock.reset();
}

QuorinProcessor::~QuorinProcessor()
{
    messageThreadLock.emplace();
    stopTimer();
    stopWorker();
    apvts.state.removeListener(this);
    for (auto* parameter : getParameters())
        parameter->removeListener(this);
    apvts.removeParameterListener(kInternalBlockId, this);
    apvts.removeParameterListener(kStereoLinkId, this);
    if (settings != nullptr)
        settings->saveIfNeeded();
}

void QuorinProcessor::applySettings()
{
    const juce::String defaultCache = appDataDirectory().getChildFile("cache").getFullPathName();
    const juce::String cacheFolder = cacheFolderSetting(*settings);
    if (cacheFolder != defaultCache)
        loaderThread.setCacheDirectory(juce::File(cacheFolder));
    loaderThread.ramBudgetBytes.store(ramBudgetBytesSetting(*settings));
}

// Both engines always get the corpus, in link mode too, so that dual mono finds it in place.
void QuorinProcessor::corpusReady(std::shared_ptr<const quorin::Corpus> corpus,
                                  std::shared_ptr<const quorin::EnabledSet> enabled, bool corpusChanged)
{
    engines.deliverCorpus(corpus, enabled, corpusChanged);
}

void QuorinProcessor::findParameterHandles()
{
    for (std::size_t t = 0; t < targets.size(); ++t)
        targets[t] = ParamHandle::find(apvts, kModTargetIds[t]);
    oneShot = ParamHandle::find(apvts, "oneShot");
    useMel = ParamHandle::find(apvts, "useMel");
    stereoLink = ParamHandle::find(apvts, kStereoLinkId);
    autoThrottle = ParamHandle::find(apvts, "autoThrottle");
    bypass = ParamHandle::find(apvts, "bypass");
    internalBlock = ParamHandle::find(apvts, kInternalBlockId);
    bypassParameter = dynamic_cast<juce::AudioParameterBool*>(apvts.getParameter("bypass"));
    for (int i = 0; i < kNumLfos; ++i) {
        auto& lfo = lfoHandles[static_cast<std::size_t>(i)];
        lfo.rate = ParamHandle::find(apvts, lfoParamId(i, "Rate"));
        lfo.shape = ParamHandle::find(apvts, lfoParamId(i, "Shape"));
        lfo.sync = ParamHandle::find(apvts, lfoParamId(i, "Sync"));
        lfo.depth = ParamHandle::find(apvts, lfoParamId(i, "Depth"));
    }
    for (int i = 0; i < kNumEnvs; ++i) {
        auto& env = envHandles[static_cast<std::size_t>(i)];
        env.attack = ParamHandle::find(apvts, envParamId(i, "Attack"));
        env.release = ParamHandle::find(apvts, envParamId(i, "Release"));
        env.depth = ParamHandle::find(apvts, envParamId(i, "Depth"));
    }
}

void QuorinProcessor::logCreated() const
{
    logMessage(juce::String(productName()) + " " + productVersion() + " (" + buildIdentifier() + ") created");
}

// Once per pool, which every instance of the process shares (a real-time worker then runs its hops'
// loops alone). Construction is serialised by the message thread, which guards `reported`.
void QuorinProcessor::logEnginePoolRefusal() const
{
    static std::weak_ptr<quorin::ThreadPool> reported;
    const bool sameAsReported = !reported.owner_before(enginePool) && !enginePool.owner_before(reported);
    if (enginePool->realtime() || enginePool->numThreads() == 0 || sameAsReported)
        return;
    reported = enginePool;
    logMessage("engine pool: " + juce::String(enginePool->numThreads()) + " threads, real-time refused");
}

//==================================================================================================
// Preparation and the worker

void QuorinProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    audioThreadPriority.rearm();
    configureEngines(sampleRate, samplesPerBlock);
}

void QuorinProcessor::releaseResources()
{
    const std::lock_guard<std::mutex> lock(configurationLock);
    stopWorker();
    // An instance the host has put away reconfigures nothing and starts no worker until prepared again.
    prepared.store(false);
}

EngineSetup QuorinProcessor::desiredSetup() const
{
    EngineSetup setup;
    setup.sampleRate = hostSampleRate.load();
    setup.blockSize = hostBlockSize.load();
    setup.internalBlockSize = internalBlockFor(internalBlock.read());
    setup.outputs = getTotalNumOutputChannels();
    setup.linked = stereoLink.read() > 0.5f || setup.outputs < 2;
    return setup;
}

std::unique_ptr<EngineSet> QuorinProcessor::buildEngineSet(const EngineSetup& setup)
{
    return std::make_unique<EngineSet>(setup, analysisParams, enginePool.get(), autoThrottle.read() > 0.5f);
}

void QuorinProcessor::reportLatency(std::int32_t latency)
{
    latencySamples.store(latency);
    setLatencySamples(latency);
}

void QuorinProcessor::logConfigured(const EngineSetup& setup, std::int32_t latency) const
{
    logMessage("engines configured: " + juce::String(setup.sampleRate) + " Hz, block " +
               juce::String(setup.blockSize) + ", internal " + juce::String(setup.internalBlockSize) +
               ", latency " + juce::String(latency) + (setup.linked ? ", stereo link" : ", dual mono"));
}

void QuorinProcessor::configureEngines(double sampleRate, int blockSize)
{
    std::unique_lock<std::mutex> lock(configurationLock);
    stopWorker();
    prepared.store(false);
    hostSampleRate.store(sampleRate);
    hostBlockSize.store(blockSize);
    const EngineSetup setup = desiredSetup();
    // Engines already prepared for this setup only need a fresh start; building them again would cost
    // every preparation tens of megabytes.
    if (engines.restartActive(setup)) {
        for (auto& engine : engines.active().engines)
            engine.autoThrottle.store(autoThrottle.read() > 0.5f);
    } else {
        engines.install(buildEngineSet(setup));
    }
    // An engine refuses a rate or block size it cannot use; the callback then passes audio through.
    const bool usable = engines.active().isPrepared();
    const std::int32_t latency = engines.active().latency;
    linked.store(setup.linked);
    internalBlockSize.store(setup.internalBlockSize);

    scratchSize = std::max(blockSize, EngineSet::kMinimumBlock);
    monoBuffer.setSize(1, scratchSize, false, true, true);
    splitBuffer.setSize(2, scratchSize, false, true, true);
    controlBuffer.setSize(kControlRows, scratchSize, false, true, true);
    monoBuffer.clear();
    splitBuffer.clear();
    modSystem.reset(sampleRate);
    // A rate that is not a number leaves the processor unprepared; the fade then only needs to be finite.
    bypassStep = static_cast<float>(1.0 / std::max(1.0, std::round(sampleRate * kBypassFadeSeconds)));
    resetPending.store(false);
    startPending.store(true);
    holdingHops = false;
    abandonedSetup.reset();

    prepared.store(usable);
    if (usable)
        startWorker();
    logConfigured(setup, latency);
    // Unlocked: a host may answer the news by releasing or preparing the processor at once.
    lock.unlock();
    reportLatency(latency);
}

void QuorinProcessor::reconfigureIfChanged()
{
    std::unique_lock<std::mutex> lock(configurationLock);
    if (!prepared.load())
        return;
    const EngineSetup setup = desiredSetup();
    if (setup == engines.newestSetup())
        return;
    if (isNonRealtime()) {
        reconfigurePending.store(true);
        return;
    }
    auto set = buildEngineSet(setup);
    if (!set->isPrepared())
        return;
    const std::int32_t latency = set->latency;
    internalBlockSize.store(setup.internalBlockSize);
    engines.offer(std::move(set));
    logConfigured(setup, latency);
    lock.unlock();
    reportLatency(latency);
}

void QuorinProcessor::startWorker()
{
    // Offline, the audio callback runs the hops itself.
    if (isNonRealtime() || workerRunning.exchange(true))
        return;
    const WorkerStart start = startWorkerThread(*worker, analysisParams);
    // Without a worker the callback must run the hops, or the output stays silent.
    if (start == WorkerStart::notStarted)
        workerRunning.store(false);
    logMessage(juce::String("worker thread: ") + workerModeText(start));
}

void QuorinProcessor::stopWorker()
{
    if (!workerRunning.exchange(false))
        return;
    worker->signalThreadShouldExit();
    hopSignal.release();
    worker->stopThread(-1);
}

void QuorinProcessor::Worker::run()
{
    const quorin::FlushDenormals flush;
    // Its class is set when it starts and never changes: the engine pool need not ask at every loop.
    quorin::thread_priority::rememberClass();
    while (!threadShouldExit()) {
        processor->hopSignal.acquire();
        if (threadShouldExit())
            return;
        // Wake-ups that arrived while the last pass ran need no pass of their own.
        processor->hopSignal.drain();
        if (processor->prepared.load())
            processor->engines.runWorkerPass();
    }
}

//==================================================================================================
// Host basics

const juce::String QuorinProcessor::getName() const
{
    return productName();
}

double QuorinProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool QuorinProcessor::acceptsMidi() const
{
    return false;
}

bool QuorinProcessor::producesMidi() const
{
    return false;
}

bool QuorinProcessor::isMidiEffect() const
{
    return false;
}

void QuorinProcessor::reset()
{
    // Carried out by the next audio callback, which alone knows when no hop runs: the same code is then
    // safe whether the host calls this on its audio thread or on another thread between callbacks.
    resetPending.store(true);
}

juce::AudioProcessorParameter* QuorinProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* QuorinProcessor::createEditor()
{
    return new QuorinEditor(*this);
}

bool QuorinProcessor::hasEditor() const
{
    return true;
}

int QuorinProcessor::getNumPrograms()
{
    return 1;
}

int QuorinProcessor::getCurrentProgram()
{
    return 0;
}

void QuorinProcessor::setCurrentProgram(int) {}

const juce::String QuorinProcessor::getProgramName(int)
{
    return "Default";
}

void QuorinProcessor::changeProgramName(int, const juce::String&) {}

bool QuorinProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

void QuorinProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const MessageThreadLock lock;
    writeState(destData);
}

void QuorinProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const MessageThreadLock lock;
    readState(data, sizeInBytes);
}

void QuorinProcessor::storeSetting(const juce::String& key, const juce::var& value)
{
    quorin_plugin::storeSetting(*settings, key, value);
}

void QuorinProcessor::routingChanged()
{
    modSystem.setRoutes(readRouting(apvts.state));
}

//==================================================================================================
// Listeners and the timer

void QuorinProcessor::parameterChanged(const juce::String& parameterId, float)
{
    if (parameterId == kInternalBlockId || parameterId == kStereoLinkId)
        reconfigurePending.store(true);
}

void QuorinProcessor::parameterValueChanged(int, float) {}

void QuorinProcessor::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    parameterSteps.gestureChanged(parameterIndex, gestureIsStarting);
}

void QuorinProcessor::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    routingChanged();
}

void QuorinProcessor::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&)
{
    routingChanged();
}

void QuorinProcessor::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int)
{
    routingChanged();
}

void QuorinProcessor::valueTreeParentChanged(juce::ValueTree&) {}

void QuorinProcessor::timerCallback()
{
    engines.collectGarbage();
    audition.auditionTimerTick();
    modSystem.collectGarbage();
    audioDevices.poll();
    audioThreadPriority.logRefusal();
    if (reconfigurePending.exchange(false))
        reconfigureIfChanged();
    logOfflineNotes();
}

void QuorinProcessor::logOfflineNotes()
{
    const std::int64_t waited = corpusWaitMs.exchange(-1);
    if (waited >= 0)
        logMessage(corpusWaitGaveUp.load()
                       ? "offline render started without its samples: not loaded after " +
                             juce::String(waited) + " ms"
                       : "offline render waited " + juce::String(waited) + " ms for its samples");
    // One line for the engines an offline render ended on since the last tick, however many it built.
    if (builtOffline.exchange(false)) {
        const EngineSet& inPlay = engines.newestInPlay();
        logConfigured(inPlay.setup, inPlay.latency);
    }
}

} // namespace quorin_plugin
