/*
 * Exercises one processor through its life: what construction logs, sets up and writes to disk,
 * how each preparation configures both engines and the latency for a rate, block size and link
 * mode, when the worker thread starts and stops, and how a parameter change builds new engines
 * that the audio then takes over. Each test uses the fixture's processor and checks the plug-in's
 * log through the message-prefix helpers. Rebuilds run on the message loop, so tests that wait for
 * them pump messages rather than sleep.
 */
#include "BusLayoutCases.h"
#include "GeneratedCorpus.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "QuorinPresetData.h"
#include "TempFolder.h"
#include "editor/PluginEditor.h"
#include "params/ModRouting.h"
#include "processor/WorkerStart.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace {

using quorin_plugin::QuorinProcessor;
using quorin_test::logMessages;
using quorin_test::logMessagesStartingWith;
using quorin_test::ScopedEnvironment;

// Prefix of the line written each time the engines are configured; its tail carries rate, host
// block, internal block, latency and link mode.
constexpr const char* kConfigured = "engines configured: ";
// Prefix of the line written when the worker thread starts, followed by "realtime" or "highest
// QoS".
constexpr const char* kWorkerLine = "worker thread: ";

// Whether this system lets the process start real-time threads (root, or a granted rtprio).
bool realtimeThreadsGranted()
{
    // A thread whose run does nothing, used only to try a real-time start with the worker's own
    // options.
    struct Probe : juce::Thread {
        Probe() : juce::Thread("probe") {}
        void run() override {}
    } probe;
    // The options come from default analysis parameters, the same way the worker's are made, so
    // the answer matches what the worker itself would be granted.
    const bool granted = probe.startRealtimeThread(
        quorin_plugin::workerRealtimeOptions(quorin_plugin::workerTiming(quorin::AnalysisParams{})));
    // A negative timeout makes stopThread wait without limit, so the probe is gone before the
    // answer is returned.
    probe.stopThread(-1);
    return granted;
}

// Adds a wait for configuration lines to the shared processor fixture.
class ProcessorLifecycle : public quorin_test::ProcessorTest {
protected:
    // Waits on the message loop until the log holds count "engines configured" lines.
    bool waitForConfiguredLines(int count, int timeoutMs = 3000)
    {
        // Rebuilt engines log from work done on the message loop, so the wait pumps that loop
        // until the count is reached or the timeout runs out.
        return quorin_test::pumpMessagesUntil(
            [&] { return logMessagesStartingWith(kConfigured).size() >= count; }, timeoutMs);
    }
};

TEST_F(ProcessorLifecycle, ConstructionLogsTheCreatedLineAndSetsUpTheHostBasics)
{
    // The fixture's construction must have logged exactly one line, and nothing else yet.
    const auto created = logMessages();
    ASSERT_EQ(created.size(), 1);
    // The build identifier: seven lower-case hexadecimal digits.
    const juce::String identifier = created[0]
                                        .fromFirstOccurrenceOf("Orvelant Vimra 1.0.1 (", false, false)
                                        .upToFirstOccurrenceOf(") created", false, false);
    // Rebuilding the whole line from the extracted identifier checks the text around it; the
    // length and digit checks then check the identifier itself.
    EXPECT_EQ(created[0], "Orvelant Vimra 1.0.1 (" + identifier + ") created");
    EXPECT_EQ(identifier.length(), 7);
    EXPECT_TRUE(identifier.containsOnly("0123456789abcdef")) << identifier;

    EXPECT_EQ(processor->getName(), "Orvelant Vimra");
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    // Index 3 is past the single program, yet the name is still "Default".
    EXPECT_EQ(processor->getProgramName(3), "Default");
    ASSERT_NE(processor->getBypassParameter(), nullptr);
    EXPECT_EQ(processor->getBypassParameter(), processor->parameters().getParameter("bypass"));
    // The parameter count is fixed at 53, bypass among them.
    EXPECT_EQ(processor->getParameters().size(), 53);
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);

    EXPECT_EQ(processor->parameters().state.getType().toString(), "QuorinParams");
    EXPECT_TRUE(processor->parameters().state.getChildWithName(quorin_plugin::tree::modRouting).isValid());
    ASSERT_NE(processor->settingsFile(), nullptr);
    EXPECT_EQ(processor->settingsFile()->getFile(),
              quorin_plugin::appDataDirectory().getChildFile("settings.xml"));
    // Construction neither prepares the processor nor starts its worker; both wait for
    // prepareToPlay.
    EXPECT_FALSE(processor->prepared.load());
    EXPECT_FALSE(processor->worker->isThreadRunning());
    EXPECT_EQ(processor->worker->getThreadName(), "Quorin Worker");

    // The caller owns the editor, so the unique_ptr deletes it at the end of the test.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    EXPECT_NE(dynamic_cast<quorin_plugin::QuorinEditor*>(editor.get()), nullptr);
}

TEST_F(ProcessorLifecycle, FactoryPresetsAreWrittenWhenMissingAndNeverOverwritten)
{
    const juce::File presets = quorin_plugin::appDataDirectory().getChildFile("Presets");
    const juce::File factory = presets.getChildFile("Factory");
    EXPECT_EQ(processor->presets().presetsDir, presets);
    EXPECT_EQ(processor->presets().currentName, "Default");
    // Finds the embedded preset whose original file name matches and copies its bytes; an unknown
    // name gives an empty block.
    const auto shipped = [](const juce::String& fileName) {
        for (int i = 0; i < QuorinPresetData::namedResourceListSize; ++i) {
            const char* resource = QuorinPresetData::namedResourceList[i];
            if (fileName == QuorinPresetData::getNamedResourceOriginalFilename(resource)) {
                int size = 0;
                const char* data = QuorinPresetData::getNamedResource(resource, size);
                return juce::MemoryBlock(data, static_cast<std::size_t>(size));
            }
        }
        return juce::MemoryBlock();
    };
    // Reads a file's bytes whole, so a comparison with the embedded data is byte for byte.
    const auto contents = [](const juce::File& file) {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        return block;
    };

    // Every one of the 25 embedded presets must already be on disk after the fixture's
    // construction, each with identical bytes.
    ASSERT_EQ(QuorinPresetData::namedResourceListSize, 25);
    ASSERT_EQ(factory.getNumberOfChildFiles(juce::File::findFiles, "*.json"), 25);
    for (int i = 0; i < QuorinPresetData::namedResourceListSize; ++i) {
        const juce::String name =
            QuorinPresetData::getNamedResourceOriginalFilename(QuorinPresetData::namedResourceList[i]);
        EXPECT_EQ(contents(factory.getChildFile(name)), shipped(name)) << name;
    }
    EXPECT_TRUE(factory.getChildFile("Glitch Quorin.json").existsAsFile());

    // A user's edit survives, a deleted file comes back, an untouched one is not written again,
    // and a folder in a document's place is left alone.
    const juce::File edited = factory.getChildFile("Freeze.json");
    const juce::File deleted = factory.getChildFile("Stutter.json");
    const juce::File untouched = factory.getChildFile("Default.json");
    const juce::File blocked = factory.getChildFile("Tremolo Mix.json");
    ASSERT_TRUE(edited.replaceWithText("{\"edited\": true}"));
    ASSERT_TRUE(deleted.deleteFile());
    ASSERT_TRUE(blocked.deleteFile() && blocked.createDirectory());
    // An old timestamp on the untouched preset shows whether the next construction writes it
    // again; a rewrite would change it.
    const juce::Time old(2001, 0, 1, 0, 0);
    ASSERT_TRUE(untouched.setLastModificationTime(old));
    // The first processor is destroyed before the second is made, so only the second
    // construction's preset pass is observed.
    processor.reset();
    processor = std::make_unique<QuorinProcessor>();
    EXPECT_EQ(edited.loadFileAsString(), "{\"edited\": true}");
    EXPECT_EQ(contents(deleted), shipped("Stutter.json"));
    EXPECT_EQ(untouched.getLastModificationTime(), old);
    EXPECT_TRUE(blocked.isDirectory());
    // One "created" line for each construction.
    EXPECT_EQ(logMessagesStartingWith("Orvelant Vimra 1.0.1 (").size(), 2);
}

TEST_F(ProcessorLifecycle, SettingsAreReadAtConstruction)
{
    const juce::File defaultCache = quorin_plugin::appDataDirectory().getChildFile("cache");
    // Without a stored setting the budget is 2 << 30 bytes (2 GiB) and the cache lies in the
    // application data folder.
    EXPECT_EQ(processor->corpusLoader().ramBudgetBytes.load(), std::uint64_t{2} << 30);
    EXPECT_EQ(juce::String(processor->corpusLoader().cache->folder), defaultCache.getFullPathName());

    const juce::File elsewhere = home.folder().getChildFile("elsewhere").getChildFile("cache");
    processor->storeSetting(quorin_plugin::settingKey::cacheFolder, elsewhere.getFullPathName());
    // Stored settings are read only by the next construction, hence the reset below.
    processor->storeSetting(quorin_plugin::settingKey::ramBudgetGB, 3.5);
    processor.reset();
    processor = std::make_unique<QuorinProcessor>();
    // A stored 3.5 gives 3 << 30 bytes, so the half gigabyte is not kept.
    EXPECT_EQ(processor->corpusLoader().ramBudgetBytes.load(), std::uint64_t{3} << 30);
    EXPECT_EQ(juce::String(processor->corpusLoader().cache->folder), elsewhere.getFullPathName());
    // Construction creates the configured cache folder when it does not exist.
    EXPECT_TRUE(elsewhere.isDirectory());
}

TEST_F(ProcessorLifecycle, EveryCorpusReachesBothEnginesInLinkModeToo)
{
    // The processor is linked by default, so this checks that linked mode still hands the corpus
    // to both engines.
    ASSERT_TRUE(processor->linked.load());
    const quorin_test::TempFolder samples;
    const auto files = quorin_test::writeToneFiles(juce::File(samples.path().string()), 2, 1.0);
    ASSERT_TRUE(quorin_test::loadIntoEngines(*processor, files));
    const auto corpus = processor->engineSwap()[0].currentCorpus();
    EXPECT_EQ(corpus, processor->corpusLoader().currentCorpus());

    // A flag change hands over only a new enabled set: the engines keep the corpus object.
    auto entries = quorin_test::sampleList(files);
    // Muting an entry changes only a flag, not the set of files.
    entries[1].muted = true;
    processor->corpusLoader().setEntries(entries);
    // The handover reaches the engines through the message loop, so it is pumped before checking.
    quorin_test::pumpMessages(500);
    EXPECT_EQ(processor->engineSwap()[0].currentCorpus(), corpus);
    EXPECT_EQ(processor->engineSwap()[1].currentCorpus(), corpus);
    // The only rebuild line is the first load's; the mute built no new corpus.
    EXPECT_EQ(logMessagesStartingWith("corpus rebuilt: ").size(), 1);
}

TEST_F(ProcessorLifecycle, AcceptsMatchingMonoOrStereoBusesOnly)
{
    // Each case names a layout and whether the processor must accept it.
    for (const auto& c : quorin_test::busLayoutCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(processor->checkBusesLayoutSupported(c.layout()), c.supported);
    }
}

TEST_F(ProcessorLifecycle, ConfigurationSetsLatencyDelayAndLogLineForEachRateAndInternalBlock)
{
    // One preparation: rate, the internalBlock parameter's index, the block that index selects,
    // and the latency expected.
    struct Case {
        double rate;
        int internalIndex;
        int internalBlock;
        int latency;
    };
    // Latency: the larger of host and internal block, the analysis window at the host rate, and
    // the resampler's half length.
    const Case cases[] = {
        {44100.0, 0, 1024, 3186}, {44100.0, 1, 2048, 4210}, {44100.0, 2, 4096, 6258},
        {48000.0, 0, 1024, 3376}, {48000.0, 1, 2048, 4400}, {48000.0, 2, 4096, 6448},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, internal " + juce::String(c.internalBlock));
        setParameter("internalBlock", static_cast<float>(c.internalIndex));
        // The same processor is prepared again for each case, so the checks also show that
        // re-preparation replaces the earlier values.
        processor->prepareToPlay(c.rate, 512);
        EXPECT_TRUE(processor->prepared.load());
        EXPECT_EQ(processor->internalBlockSize.load(), c.internalBlock);
        EXPECT_EQ(processor->latencySamples.load(), c.latency);
        EXPECT_EQ(processor->getLatencySamples(), c.latency);
        EXPECT_EQ(processor->engineSwap().active().latency, c.latency);
        EXPECT_EQ(processor->hostSampleRate.load(), c.rate);
        EXPECT_EQ(processor->hostBlockSize.load(), 512);
        // Only the newest configuration line is compared, since every case adds one.
        EXPECT_EQ(logMessagesStartingWith(kConfigured).strings.getLast(),
                  kConfigured + juce::String(static_cast<int>(c.rate)) + " Hz, block 512, internal " +
                      juce::String(c.internalBlock) + ", latency " + juce::String(c.latency) +
                      ", stereo link");
    }
}

TEST_F(ProcessorLifecycle, LinkModeDualMonoAndForcedLinkSetEachEngine)
{
    // sourceChannels holds -1 for each engine in linked cases and the engine's own input channel
    // in dual mono.
    struct Case {
        const char* name;
        int channels;
        bool stereoLink;
        bool linked;
        int engineChannels;
        int sourceChannels[2];
        const char* ending;
    };
    const Case cases[] = {
        {"stereo linked", 2, true, true, 2, {-1, -1}, ", stereo link"},
        {"stereo dual mono", 2, false, false, 1, {0, 1}, ", dual mono"},
        {"mono output forces the link", 1, false, true, 1, {-1, -1}, ", stereo link"},
        {"mono linked", 1, true, true, 1, {-1, -1}, ", stereo link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With one channel the processor links whatever the parameter says, as the third case
        // expects.
        setChannels(c.channels);
        setParameter("stereoLink", c.stereoLink ? 1.0f : 0.0f);
        processor->prepareToPlay(48000.0, 256);
        EXPECT_EQ(processor->linked.load(), c.linked);
        for (std::size_t e = 0; e < 2; ++e) {
            const auto& config = processor->engineSwap()[e].config;
            EXPECT_TRUE(processor->engineSwap()[e].isPrepared());
            EXPECT_EQ(config.numChannels, c.engineChannels);
            EXPECT_EQ(config.sourceChannel, c.sourceChannels[e]);
            EXPECT_EQ(config.hostSampleRate, 48000.0);
            EXPECT_EQ(config.maxBlockSize, 256);
            EXPECT_EQ(config.continuationBonus, 5.0f);
            EXPECT_EQ(config.threadPool, processor->enginePool.get());
            EXPECT_EQ(config.analysis, processor->analysisSettings());
        }
        // The two engines get fixed, different seeds.
        EXPECT_EQ(processor->engineSwap()[0].config.seed, 0x71756f72u);
        EXPECT_EQ(processor->engineSwap()[1].config.seed, 0x71758e61u);
        EXPECT_TRUE(logMessagesStartingWith(kConfigured).strings.getLast().endsWith(c.ending));
    }
}

TEST_F(ProcessorLifecycle, SmallHostBlocksGiveTheEnginesSixteenAndTheLogTheHostsValue)
{
    // A host block of 8 is below the engines' smallest, so they get 16 while the processor and the
    // log keep the host's 8.
    processor->prepareToPlay(48000.0, 8);
    EXPECT_EQ(processor->engineSwap()[0].config.maxBlockSize, 16);
    EXPECT_EQ(processor->hostBlockSize.load(), 8);
    EXPECT_TRUE(logMessagesStartingWith(kConfigured).strings.getLast().contains(" Hz, block 8, "));
    // autoThrottle is read at preparation, so it takes effect only once the processor is prepared
    // again.
    setParameter("autoThrottle", 0.0f);
    processor->prepareToPlay(48000.0, 8);
    EXPECT_FALSE(processor->engineSwap()[0].autoThrottle.load());
    EXPECT_FALSE(processor->engineSwap()[1].autoThrottle.load());
}

TEST_F(ProcessorLifecycle, ARateOrBlockSizeTheEnginesRefuseLeavesTheProcessorUnprepared)
{
    struct Case {
        const char* name;
        double rate;
        int block;
    };
    // Rates that are zero, negative, NaN or infinite, and a block one past the engine's limit,
    // must all be refused.
    const Case cases[] = {
        {"zero rate", 0.0, 512},
        {"negative rate", -48000.0, 512},
        {"rate not a number", std::numeric_limits<double>::quiet_NaN(), 512},
        {"infinite rate", std::numeric_limits<double>::infinity(), 512},
        {"block beyond the engine's largest", 48000.0, quorin::Engine::kMaxBlockSize + 1},
    };
    juce::MidiBuffer midi;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        processor->prepareToPlay(c.rate, c.block);
        EXPECT_FALSE(processor->prepared.load());
        EXPECT_FALSE(processor->workerRunning.load());
        EXPECT_FALSE(processor->worker->isThreadRunning());
        // Refused, the processor reports no latency to the host.
        EXPECT_EQ(processor->getLatencySamples(), 0);
        // The host's audio passes through untouched.
        juce::AudioBuffer<float> buffer(2, 256);
        // Even samples go to channel 0 and odd ones to channel 1, each with a distinct pattern
        // that a pass-through must leave exactly in place.
        buffer.clear();
        for (int i = 0; i < 256; ++i)
            buffer.setSample(i % 2, i, 0.25f);
        const juce::AudioBuffer<float> input(buffer);
        processor->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(buffer.getSample(ch, i), input.getSample(ch, i));
    }
    // No refused preparation got as far as starting a worker.
    EXPECT_TRUE(logMessagesStartingWith(kWorkerLine).isEmpty());
    // A valid preparation afterwards still works, so the refusals left nothing stuck.
    processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(processor->prepared.load());
    EXPECT_TRUE(processor->workerRunning.load());
}

TEST_F(ProcessorLifecycle, OfflinePreparationStartsNoWorker)
{
    // Marking the processor non-realtime before preparing makes it prepare for an offline render,
    // which needs no worker.
    processor->setNonRealtime(true);
    processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(processor->prepared.load());
    EXPECT_FALSE(processor->workerRunning.load());
    EXPECT_FALSE(processor->worker->isThreadRunning());
    EXPECT_EQ(logMessagesStartingWith(kConfigured).size(), 1);
    EXPECT_TRUE(logMessagesStartingWith(kWorkerLine).isEmpty());
}

TEST_F(ProcessorLifecycle, EachRealTimePreparationRestartsTheWorkerAndReleaseStopsIt)
{
    // Unsetting the mode variable for this test leaves the worker to its default choice, so the
    // expected line depends only on the real-time permission.
    const ScopedEnvironment mode(quorin_plugin::kWorkerModeVariable, nullptr);
    const juce::String expected =
        juce::String(kWorkerLine) + (realtimeThreadsGranted() ? "realtime" : "highest QoS");
    processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(processor->workerRunning.load());
    EXPECT_TRUE(processor->worker->isThreadRunning());
    // The second preparation restarts the worker, so the log holds two identical worker lines.
    processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(processor->worker->isThreadRunning());
    EXPECT_EQ(logMessagesStartingWith(kWorkerLine), juce::StringArray(expected, expected));

    processor->releaseResources();
    EXPECT_FALSE(processor->workerRunning.load());
    EXPECT_FALSE(processor->worker->isThreadRunning());
    // Released, the processor counts as unprepared; its engines are kept for the next preparation.
    EXPECT_FALSE(processor->prepared.load());
    EXPECT_TRUE(processor->engineSwap()[0].isPrepared());
}

TEST_F(ProcessorLifecycle, OnlyTheExactModeQosStartsAnOrdinaryWorker)
{
    // Only the exact value "qos" asks for an ordinary worker; any other value asks for real time,
    // which falls back to highest QoS where the system refuses it.
    const bool realtime = realtimeThreadsGranted();
    struct Case {
        const char* value;
        bool ordinary;
    };
    const Case cases[] = {{"qos", true}, {"QOS", !realtime}, {"qos ", !realtime}, {"fast", !realtime}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const ScopedEnvironment mode(quorin_plugin::kWorkerModeVariable, c.value);
        processor->prepareToPlay(44100.0, 256);
        EXPECT_EQ(logMessagesStartingWith(kWorkerLine).strings.getLast(),
                  juce::String(kWorkerLine) + (c.ordinary ? "highest QoS" : "realtime"));
    }
}

TEST_F(ProcessorLifecycle, ChangedSettingsBringNewEnginesThatTheAudioTakesOver)
{
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Audio blocks until the active engines are the newest ones.
    const auto playUntilHandedOver = [&] {
        // Gives up after 100 blocks; the handover is done when no engines are waiting and the
        // active ones carry the newest setup.
        for (int block = 0; block < 100; ++block) {
            buffer.clear();
            processor->processBlock(buffer, midi);
            if (processor->engineSwap().incoming() == nullptr &&
                processor->engineSwap().active().setup == processor->engineSwap().newestSetup())
                return true;
        }
        return false;
    };
    // Index 2 selects an internal block of 4096, giving 6448 at 48 kHz.
    setParameter("internalBlock", 2.0f);
    // The change only marks a rebuild pending; the new engines are built later on the message
    // loop.
    EXPECT_TRUE(processor->reconfigurePending.load());
    ASSERT_TRUE(waitForConfiguredLines(2));
    EXPECT_TRUE(logMessagesStartingWith(kConfigured)[1].contains("internal 4096, latency 6448, stereo link"));
    // The host hears of the new latency as soon as the engines exist.
    EXPECT_EQ(processor->getLatencySamples(), 6448);
    // Audio blocks make the swap, so the new engines become active only once blocks are played.
    ASSERT_TRUE(playUntilHandedOver());
    EXPECT_EQ(processor->engineSwap().active().latency, 6448);

    setParameter("stereoLink", 0.0f);
    ASSERT_TRUE(waitForConfiguredLines(3));
    EXPECT_TRUE(logMessagesStartingWith(kConfigured)[2].endsWith(", dual mono"));
    ASSERT_TRUE(playUntilHandedOver());
    EXPECT_FALSE(processor->linked.load());
    EXPECT_TRUE(processor->worker->isThreadRunning());
    // After a handover the processor is not left suspended.
    EXPECT_FALSE(processor->isSuspended());

    // Released, nothing is rebuilt and no worker starts; the next preparation takes the new value.
    processor->releaseResources();
    setParameter("stereoLink", 1.0f);
    quorin_test::pumpMessages(500);
    // Still three lines: a released processor rebuilds nothing.
    EXPECT_EQ(logMessagesStartingWith(kConfigured).size(), 3);
    EXPECT_FALSE(processor->worker->isThreadRunning());
    processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(logMessagesStartingWith(kConfigured)[3].endsWith(", stereo link"));
    EXPECT_TRUE(processor->linked.load());
    EXPECT_TRUE(processor->worker->isThreadRunning());
}

TEST_F(ProcessorLifecycle, SettingsChangedAndChangedBackBeforeTheTimerBuildNothing)
{
    processor->prepareToPlay(48000.0, 512);
    // Each setting is changed and then set back to its prepared value before the loop runs, so the
    // pending change finds nothing to build.
    setParameter("internalBlock", 0.0f);
    setParameter("stereoLink", 0.0f);
    setParameter("internalBlock", 1.0f);
    setParameter("stereoLink", 1.0f);
    quorin_test::pumpMessages(500);
    EXPECT_FALSE(processor->reconfigurePending.load());
    EXPECT_EQ(logMessagesStartingWith(kConfigured).size(), 1);
}

TEST_F(ProcessorLifecycle, ChangesBeforeTheFirstPreparationAreDropped)
{
    // Before the first preparation there are no engines to rebuild, so these changes only set the
    // values the preparation reads.
    setParameter("internalBlock", 0.0f);
    setParameter("stereoLink", 0.0f);
    quorin_test::pumpMessages(500);
    EXPECT_FALSE(processor->reconfigurePending.load());
    EXPECT_TRUE(logMessagesStartingWith(kConfigured).isEmpty());
    // The next preparation uses the new values.
    processor->prepareToPlay(44100.0, 512);
    // Index 0 at 44.1 kHz gives block 1024 and latency 3186, as in the latency table, now in dual
    // mono.
    EXPECT_TRUE(logMessagesStartingWith(kConfigured)[0].endsWith("internal 1024, latency 3186, dual mono"));
}

} // namespace
