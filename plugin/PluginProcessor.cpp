/*
 * Owns the two engines, the parameter tree with its undo manager, the corpus loading thread and a
 * worker thread, and ties them together. The loading thread hands each finished corpus to
 * corpusReady, which gives it to both engines. configureEngines is the one place engines, buffers
 * and latency are rebuilt: it stops the worker, prepares both engines and restarts the worker only
 * when both accept the rate and block size. Parameter listeners never rebuild anything themselves;
 * they set reconfigurePending or gesturePending, and the 200 ms message-thread timer acts on those
 * flags together with its garbage collection and device polling.
 */
#include "PluginProcessor.h"

#include "DataFolder.h"
#include "FactoryPresets.h"
#include "Log.h"
#include "MessageThreadLock.h"
#include "ModRouting.h"
#include "PluginEditor.h"
#include "ProductInfo.h"
#include "Settings.h"
#include "WorkerStart.h"

#include "analysis/FlushDenormals.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quorin_plugin {

namespace {

// Period of the message-thread timer that collects garbage, polls devices and applies deferred
// reconfigures.
constexpr int kTimerPeriodMs = 200;
constexpr int kUndoUnits = 30000;
constexpr int kUndoTransactions = 30;
// Lower bound on the scratch buffer length, used even when the host announces smaller blocks.
constexpr int kMinimumBlock = 16;
// The hop limit handed to processHops on each worker pass.
constexpr int kHopsPerPass = 1 << 30;
// Engine e is seeded with this plus e times kSeedDistance, so engine 1's seed is engine 0's plus
// 7919 and the two engines differ.
constexpr std::uint64_t kFirstEngineSeed = 0x71756f72;
constexpr std::uint64_t kSeedDistance = 7919;
constexpr float kContinuationBonus = 5.0f;

const juce::String kInternalBlockId{"internalBlock"};
const juce::String kStereoLinkId{"stereoLink"};

// The engine pool: one thread fewer than the machine has, at most 7, at least 1.
int enginePoolThreads()
{
    // hardware_concurrency may report 0; that case, like 1, gives one thread.
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    // For example, 4 threads give 3, 8 give 7, and 16 are capped to 8 and give 7.
    return n >= 2 ? std::min(n, 8) - 1 : 1;
}

// The "internalBlock" choice as a block size; a value that is not finite counts as the default.
int internalBlockFor(float choice)
{
    // Rounds the choice to an index and clamps it to 0..2, so 1.6 picks index 2, -3 picks 0, and
    // NaN picks 1.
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
    // Releasing hopSignal wakes a worker blocked in acquire so it can see the exit flag;
    // stopThread(-1) then waits without a timeout.
    signalThreadShouldExit();
    processor->hopSignal.release();
    stopThread(-1);
}

QuorinProcessor::QuorinProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, &undoManager, "QuorinParams", createParameterLayout()),
      undoManager(kUndoUnits, kUndoTransactions),
      analysisPool(quorin::ThreadPool::defaultAnalysisThreads(), quorin::ThreadPool::Priority::Low),
      enginePool(enginePoolThreads(), quorin::ThreadPool::Priority::High),
      loaderThread(analysisPool, analysisParams, appDataDirectory().getChildFile("cache")),
      presetManager(apvts, undoManager, appDataDirectory().getChildFile("Presets")),
      audition([this](int index) { return loaderThread.getEntry(index); })
{
    // Settings must be open before applySettings, which dereferences them.
    settings = openSettings();
    applySettings();
    writeMissingFactoryPresets(presetManager.presetsDir);
    installPresetSampleCallbacks();
    // The routing child must exist before listeners are added and routes are read from it.
    apvts.state.getOrCreateChildWithName(tree::modRouting, nullptr);
    apvts.state.addListener(this);
    findParameterHandles();
    apvts.addParameterListener(kInternalBlockId, this);
    apvts.addParameterListener(kStereoLinkId, this);
    for (auto* parameter : getParameters())
        parameter->addListener(this);
    // Each corpus the loading thread finishes reaches the engines through corpusReady.
    loaderThread.onCorpusReady = [this](auto corpus, auto enabled, bool corpusChanged) {
        corpusReady(std::move(corpus), std::move(enabled), corpusChanged);
    };
    // The worker is only constructed here; configureEngines starts it once the engines are
    // prepared.
    worker = std::make_unique<Worker>(*this);
    startTimer(kTimerPeriodMs);
    logCreated();
    // Cleared at the end of construction; the destructor sets it again before anything else.
    messageThreadLock.reset();
}

QuorinProcessor::~QuorinProcessor()
{
    messageThreadLock.emplace();
    // The timer stops first so that it cannot start a reconfigure during teardown.
    stopTimer();
    // The worker is stopped before any member it reads is destroyed.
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
    // The cache folder is only switched when the setting differs from the default folder the
    // loading thread was built with.
    if (cacheFolder != defaultCache)
        loaderThread.setCacheDirectory(juce::File(cacheFolder));
    loaderThread.ramBudgetBytes.store(ramBudgetBytesSetting(*settings));
}

// Both engines always get the corpus, in link mode too, so that dual mono finds it in place.
void QuorinProcessor::corpusReady(std::shared_ptr<const quorin::Corpus> corpus,
                                  std::shared_ptr<const quorin::EnabledSet> enabled, bool corpusChanged)
{
    for (auto& engine : engines) {
        // When only the enabled set changed, the engines keep their corpus and swap just that set.
        if (corpusChanged)
            engine.setCorpus(corpus, enabled);
        else
            engine.setEnabledSet(enabled);
    }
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
    // Null when "bypass" is not a bool parameter; getBypassParameter then returns null.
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

//==================================================================================================
// Preparation and the worker

void QuorinProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // Holding the callback lock keeps the audio callback from running while the engines are
    // rebuilt.
    const juce::ScopedLock lock(getCallbackLock());
    configureEngines(sampleRate, samplesPerBlock);
}

void QuorinProcessor::releaseResources()
{
    const juce::ScopedLock lock(getCallbackLock());
    stopWorker();
}

void QuorinProcessor::configureEngines(double sampleRate, int blockSize)
{
    // The worker is stopped and prepared cleared before the engines change, so nothing processes a
    // half-configured engine.
    stopWorker();
    prepared.store(false);
    internalBlockSize.store(internalBlockFor(internalBlock.read()));
    const int outputs = getTotalNumOutputChannels();
    // Fewer than two outputs forces link mode, whatever the parameter says.
    const bool link = stereoLink.read() > 0.5f || outputs < 2;
    linked.store(link);
    // A host block of 8 samples still gives 16 samples of scratch.
    scratchSize = std::max(blockSize, kMinimumBlock);

    quorin::Engine::Config config;
    config.analysis = analysisParams;
    config.hostSampleRate = sampleRate;
    config.maxBlockSize = scratchSize;
    // Link mode uses one engine over 1 or 2 channels; dual mono gives each engine one channel.
    config.numChannels = link ? (outputs < 2 ? 1 : 2) : 1;
    config.internalBlockSize = internalBlockSize.load();
    config.continuationBonus = kContinuationBonus;
    config.threadPool = &enginePool;
    const bool throttle = autoThrottle.read() > 0.5f;
    for (int e = 0; e < 2; ++e) {
        // -1 in link mode; in dual mono, engine e reads input channel e.
        config.sourceChannel = link ? -1 : e;
        config.seed = kFirstEngineSeed + static_cast<std::uint64_t>(e) * kSeedDistance;
        engines[static_cast<std::size_t>(e)].prepare(config);
        engines[static_cast<std::size_t>(e)].autoThrottle.store(throttle);
    }

    // Engine 0's latency is the one reported to the host and used for the dry path.
    const auto latency = static_cast<std::int32_t>(engines[0].latency.load());
    latencySamples.store(latency);
    setLatencySamples(latency);

    dryDelayLength = latency;
    dryDelayPos = 0;
    for (auto& line : dryDelay)
        line.assign(static_cast<std::size_t>(std::max(latency, 1)), 0.0f);
    monoBuffer.setSize(1, scratchSize, false, true, true);
    splitBuffer.setSize(2, scratchSize, false, true, true);
    wetBuffer.setSize(2, scratchSize, false, true, true);
    monoBuffer.clear();
    splitBuffer.clear();
    wetBuffer.clear();
    modSystem.reset(sampleRate);
    // Stored so the timer can rebuild at the same rate and block size.
    hostSampleRate.store(sampleRate);
    hostBlockSize.store(blockSize);

    // An engine refuses a rate or block size it cannot use; the callback then passes audio through.
    prepared.store(engines[0].isPrepared() && engines[1].isPrepared());
    // The worker starts only when both engines are prepared.
    if (prepared.load())
        startWorker();
    logMessage("engines configured: " + juce::String(sampleRate) + " Hz, block " + juce::String(blockSize) +
               ", internal " + juce::String(internalBlockSize.load()) + ", latency " + juce::String(latency) +
               (link ? ", stereo link" : ", dual mono"));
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
    // Only the call that turns workerRunning from true to false stops the thread.
    if (!workerRunning.exchange(false))
        return;
    worker->signalThreadShouldExit();
    hopSignal.release();
    worker->stopThread(-1);
}

void QuorinProcessor::Worker::run()
{
    // Denormal flushing holds for the whole life of the thread.
    const quorin::FlushDenormals flush;
    while (!threadShouldExit()) {
        processor->hopSignal.acquire();
        // The exit check after each wake-up lets stopWorker's release end the loop without a pass.
        if (threadShouldExit())
            return;
        // Wake-ups that arrived while the last pass ran need no pass of their own.
        processor->hopSignal.drain();
        // Wake-ups during a reconfigure do nothing until the engines are prepared again.
        if (!processor->prepared.load())
            continue;
        processor->engines[0].processHops(kHopsPerPass);
        // In link mode engine 0 alone produces the output, so engine 1 gets no hops.
        if (!processor->linked.load())
            processor->engines[1].processHops(kHopsPerPass);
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

void QuorinProcessor::reset() {}

juce::AudioProcessorParameter* QuorinProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* QuorinProcessor::createEditor()
{
    // A new editor on each call; the host owns and deletes it.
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
    // Input must match output, so mono in with mono out passes and stereo in with mono out is
    // refused.
    return layouts.getMainInputChannelSet() == output;
}

void QuorinProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // Reading and writing the state hold a MessageThreadLock.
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
    // Only these two parameters need a rebuild; the timer performs it and the new value is read
    // there.
    if (parameterId == kInternalBlockId || parameterId == kStereoLinkId)
        reconfigurePending.store(true);
}

void QuorinProcessor::parameterValueChanged(int, float) {}

void QuorinProcessor::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    // Only a gesture's start opens an undo transaction.
    if (!gestureIsStarting)
        return;
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread()) {
        // Off the message thread, the gesture is only flagged; the timer opens a generic
        // transaction for it.
        gesturePending.store(true);
        return;
    }
    const auto& parameters = getParameters();
    if (parameterIndex >= 0 && parameterIndex < parameters.size())
        undoManager.beginNewTransaction(parameters[parameterIndex]->getName(64));
}

void QuorinProcessor::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    // The listener sits on the whole state tree, so any change in it re-reads the routing.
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
    engines[0].collectGarbage();
    engines[1].collectGarbage();
    audition.auditionTimerTick();
    modSystem.collectGarbage();
    audioDevices.poll();
    // A gesture flagged from another thread is turned into an undo transaction here, on the
    // message thread.
    if (gesturePending.exchange(false))
        undoManager.beginNewTransaction("Parameter change");
    // A pending rebuild is dropped while not prepared; the next prepareToPlay configures with
    // current values anyway.
    if (reconfigurePending.exchange(false) && prepared.load()) {
        const juce::ScopedLock lock(getCallbackLock());
        // Processing is suspended around the rebuild so the host skips the callback meanwhile.
        suspendProcessing(true);
        configureEngines(hostSampleRate.load(), hostBlockSize.load());
        suspendProcessing(false);
    }
}

} // namespace quorin_plugin
