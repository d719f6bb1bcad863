// The objects of the events the page receives, as JSON text, against a real processor.
#include "AudioFixtures.h"
#include "GeneratedCorpus.h"
#include "GoldenJson.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "editor/PageEvents.h"
#include "support/DataFolder.h"
#include "support/ProductInfo.h"
#include "support/Settings.h"

#include "analysis/LoadStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quorin_test::GoldenJson;

// The page's "p" object for the processor's defaults.
const std::string kDefaultParams =
    R"({"particles":[0.666666687,"1000"],"polyphony":[0.266666681,"5"],"stickiness":[0.859952211,"0.950"],)"
    R"("spectWeight":[0.398107171,"10.00"],"ampWeight":[0.50505048,"0.50"],"variation":[0.09375,"3"],)"
    R"("inDecay":[0,"0.00"],"inHpf":[0,"20 Hz"],"inLpf":[1,"8000 Hz"],"inputGain":[0.5,"0.0 dB"],)"
    R"("outputGain":[0.5,"0.0 dB"],"mix":[1,"1.00"],"bypass":[0,"Off"],"oneShot":[0,"Off"],"useMel":[1,"On"],)"
    R"("stereoLink":[1,"On"],"internalBlock":[0.5,"2048"],"autoThrottle":[1,"On"]})";

// Replaces every "$NAME" in text by value.
std::string with(std::string text, const std::string& name, const juce::String& value)
{
    // Each "$NAME" found is replaced in place and the search resumes one character on.
    const std::string key = "$" + name;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        text.replace(at, key.size(), value.toStdString());
    return text;
}

using PageEventsTest = quorin_test::ProcessorTest;

TEST_F(PageEventsTest, StateCarriesTheParametersTheHistoryThePresetAndTheLatency)
{
    // Defaults give no undo or redo, preset "Default" and a latency of 0 while the host rate is
    // unset.
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::stateObject(*processor),
                                    R"({"p":)" + kDefaultParams +
                                        R"(,"frozen":false,"undoOk":false,"redoOk":false,"preset":"Default",)"
                                        R"("latencyMs":0})"));

    auto* mix = processor->parameters().getParameter("mix");
    // The change is made as a host gesture so that the undo history can record it.
    mix->beginChangeGesture();
    mix->setValueNotifyingHost(0.25f);
    mix->endChangeGesture();
    // The tree records the change on its own timer.
    ASSERT_TRUE(quorin_test::pumpMessagesUntil([&] { return processor->undoHistory().canUndo(); }, 5000));
    processor->setFrozen(true);
    processor->presets().currentName = "Smooth \"Pad\"";
    processor->latencySamples = 4000;
    processor->hostSampleRate = 48000.0;
    // Latency is samples over rate in milliseconds: 4000 / 48000 * 1000 = 83.333.
    const auto state = quorin_plugin::stateObject(*processor);
    EXPECT_TRUE(GoldenJson::matches(state["p"]["mix"], R"([0.25,"0.25"])"));
    EXPECT_TRUE(GoldenJson::matches(state["frozen"], "true"));
    EXPECT_TRUE(GoldenJson::matches(state["undoOk"], "true"));
    // The preset name's quotes come out escaped, so the JSON stays valid.
    EXPECT_TRUE(GoldenJson::matches(state["preset"], R"("Smooth \"Pad\"")"));
    EXPECT_TRUE(GoldenJson::matches(state["latencyMs"], "83.3333333333"));

    processor->undoHistory().undo();
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::stateObject(*processor)["redoOk"], "true"));
    processor->hostSampleRate = 0.0;
    // A zero host rate gives 0 rather than a division by zero.
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::stateObject(*processor)["latencyMs"], "0"));
}

TEST_F(PageEventsTest, VizCarriesMetersHitsHeatAndAuditionWithFiniteRoundedNumbers)
{
    // Both engines are filled so the later unlinked call can show which values get summed.
    auto& first = processor->engineSwap()[0];
    auto& second = processor->engineSwap()[1];
    first.melSnapshot[0] = 0.1234567f;
    first.melSnapshot[1] = std::numeric_limits<float>::quiet_NaN();
    first.melSnapshot[2] = 1e-7f;
    first.melSnapshot[3] = 2.5f;
    first.level = 0.05f;
    first.load = 0.25f;
    second.load = 0.5f;
    first.underruns = 3;
    second.underruns = 4;
    second.particleCap = 5000;
    first.effectiveParticles = 777;
    processor->latencySamples = 960;
    processor->hostSampleRate = 48000.0;

    // Bands keep six decimals: 0.1234567 becomes 0.123457, and 1e-7 becomes 0. NaN is shown as 0,
    // and the bands not set stay 0 up to kDisplayMels.
    std::string bands = "[0.123457,0,0,2.5";
    for (int i = 4; i < quorin::Engine::kDisplayMels; ++i)
        bands += ",0";
    bands += "]";

    quorin_plugin::GrainHits hits{{3, 0.123456f}, {7, 1.0f}};
    const juce::var heat = juce::JSON::parse("[[5,1],[2,0.31]]");
    // While linked, only the first engine's load and underruns are shown. Latency is 960 / 48000 *
    // 1000 = 20 ms. Hit gains get four decimals, 0.123456 giving 0.1235. The last argument, 4,
    // comes back as "ci" under "aud".
    const std::string linked =
        with(R"({"p":)" + kDefaultParams +
                 R"(,"frozen":false,"undoOk":false,"redoOk":false,"bands":$BANDS,)"
                 R"("energy":0.333333343,"hits":[[3,0.1235],[7,1]],"heat":[[5,1],[2,0.31]],)"
                 R"("cpu":0.25,"drops":3,"throttled":false,"effP":777,"latencyMs":20,)"
                 R"("loading":false,"progress":1,"mapping":false,"aud":{"i":-1,"on":false,"ci":4}})",
             "BANDS", bands);
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::vizObject(*processor, hits, heat, 4), linked));
    // vizObject empties the hits it sends, so each hit reaches the page only once.
    EXPECT_TRUE(hits.empty());

    // Dual mono adds the second engine's load, underruns and cap; without heat the key is absent.
    processor->linked = false;
    // Loads add to 0.25 + 0.5 = 0.75, and underruns to 3 + 4 = 7. "throttled" turns true here,
    // where only the second engine's cap was set. The hits are empty because the call above
    // cleared them.
    const auto dual = quorin_plugin::vizObject(*processor, hits, {}, -1);
    EXPECT_TRUE(GoldenJson::matches(dual["cpu"], "0.75"));
    EXPECT_TRUE(GoldenJson::matches(dual["drops"], "7"));
    EXPECT_TRUE(GoldenJson::matches(dual["throttled"], "true"));
    EXPECT_TRUE(GoldenJson::matches(dual["hits"], "[]"));
    EXPECT_FALSE(dual.hasProperty("heat"));
}

TEST_F(PageEventsTest, EnergyFollowsTheLevelInDecibelsAndStaysFinite)
{
    const struct {
        float level;
        double energy;
    } cases[] = {
        {0.0f, 0.0},
        {0.005f, 0.0},
        {0.05f, 0.333333343},
        {5.0f, 1.0},
        {50.0f, 1.0},
        {std::numeric_limits<float>::quiet_NaN(), 0.0},
        {std::numeric_limits<float>::infinity(), 1.0},
    };
    // Energy stays within 0 to 1: silence and NaN give 0, and levels of 5 or more, or infinity,
    // give 1.
    for (const auto& c : cases) {
        processor->engineSwap()[0].level = c.level;
        quorin_plugin::GrainHits none;
        // The expected value is written with nine decimals to match how the energy is printed.
        EXPECT_TRUE(GoldenJson::matches(quorin_plugin::vizObject(*processor, none, {}, -1)["energy"],
                                        juce::String(c.energy, 9).toStdString()))
            << c.level;
    }
}

TEST_F(PageEventsTest, CorpusListsEveryEntryWithItsToneDisabledFlagsAndSummary)
{
    quorin_test::TempFolder audio;
    const juce::File folder(audio.path().string());
    const auto a = folder.getChildFile("a.wav");
    const auto b = folder.getChildFile("b \"2\".wav");
    // At 44100 Hz, 66150 frames make 1.5 s and 22050 frames make 0.5 s.
    ASSERT_TRUE(quorin_test::writeWav16(a, 2, 66150, 44100));
    ASSERT_TRUE(quorin_test::writeWav16(b, 1, 22050, 44100));
    auto list = quorin_test::sampleList({a.getFullPathName().toStdString(), b.getFullPathName().toStdString(),
                                         folder.getChildFile("gone.wav").getFullPathName().toStdString()});
    // Only the second file is muted, which makes "dis" [0,1].
    list[1].muted = true;
    processor->corpusLoader().setEntries(list);
    ASSERT_TRUE(quorin_test::pumpMessagesUntil(
        [&] {
            const auto entries = processor->corpusLoader().getEntries();
            return entries[0].status == quorin::LoadStatus::Done &&
                   entries[1].status == quorin::LoadStatus::Done &&
                   entries[2].status == quorin::LoadStatus::Missing && !processor->corpusLoader().loading &&
                   !processor->corpusLoader().mapping;
        },
        60000));

    // Tones of the shown map: file 0 has clusters of 0.25 and 0.75, file 1 one of 0.125.
    quorin::ClusterMap map;
    // File 0's tones average to 0.5, and file 1 has 0.125. The missing file has no corpus index
    // (-1) and shows tone -1.
    map.clusters = {{0, 0, 2, 0, 0, 0.25f}, {0, 2, 2, 0, 0, 0.75f}, {1, 4, 2, 0, 0, 0.125f}};
    const std::string golden =
        R"({"files":[)"
        R"({"name":"a.wav","path":"$DIR/a.wav","st":"done","muted":false,"soloed":false,"sec":1.5,"ci":0,"msg":"","b":0.5},)"
        R"({"name":"b \"2\".wav","path":"$DIR/b \"2\".wav","st":"done","muted":true,"soloed":false,"sec":0.5,"ci":1,"msg":"","b":0.125},)"
        R"({"name":"gone.wav","path":"$DIR/gone.wav","st":"missing","muted":false,"soloed":false,"sec":0,"ci":-1,)"
        R"("msg":"file not found or unreadable","b":-1}],)"
        R"("dis":[0,1],"summary":"2 files / 2.0 s","loading":false,"progress":1,"mapping":false,"scanning":false,"factory":true})";
    // The folder's quotes are escaped, as they appear inside JSON strings.
    const auto dir = folder.getFullPathName().replace("\"", "\\\"");
    auto key = quorin_plugin::corpusKey(*processor, &map);
    EXPECT_TRUE(
        GoldenJson::matches(quorin_plugin::corpusObject(*processor, key, true), with(golden, "DIR", dir)));
    // Nothing changed between the two calls, so the key must come out the same.
    EXPECT_EQ(key, quorin_plugin::corpusKey(*processor, &map));

    // Without a shown map every tone is -1.
    auto unmappedKey = quorin_plugin::corpusKey(*processor, nullptr);
    // "factory" echoes the last argument, now false.
    const auto unmapped = quorin_plugin::corpusObject(*processor, unmappedKey, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(GoldenJson::matches(unmapped["files"][i]["b"], "-1"));
    EXPECT_TRUE(GoldenJson::matches(unmapped["factory"], "false"));
}

TEST(CorpusSummary, CountsLoadedFilesAndPicksTheUnitOfTheirTotal)
{
    using Entry = quorin_plugin::CorpusLoaderThread::Entry;
    // Only entries that are done and hold a file are counted; pendingWithLength and
    // doneWithoutFile show that a length alone is not enough.
    const auto loaded = [](double seconds) {
        Entry entry;
        entry.status = quorin::LoadStatus::Done;
        entry.file = std::make_shared<quorin::CorpusFile>();
        entry.seconds = seconds;
        return entry;
    };
    Entry pendingWithLength;
    pendingWithLength.seconds = 100.0;
    Entry doneWithoutFile;
    doneWithoutFile.status = quorin::LoadStatus::Done;
    doneWithoutFile.seconds = 100.0;

    const struct {
        std::vector<Entry> entries;
        const char* summary;
    } cases[] = {
        {{}, "0 files / 0.0 s"},
        {{loaded(2.5)}, "1 file / 2.5 s"},
        {std::vector<Entry>(12, loaded(7.5)), "12 files / 1.5 min"},
        {{loaded(60.0)}, "1 file / 1.0 min"},
        {{loaded(59.96)}, "1 file / 60.0 s"},
        {{loaded(3600.0), loaded(5400.0)}, "2 files / 2.5 h"},
        {{loaded(1.0), pendingWithLength, doneWithoutFile}, "1 file / 1.0 s"},
        {{loaded(std::numeric_limits<double>::quiet_NaN()), loaded(3.0)}, "2 files / 3.0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorin_plugin::corpusSummary(c.entries), c.summary);
}

TEST(LoadStatusWord, NamesEveryStateAndTakesAnyOtherAsPending)
{
    const struct {
        std::int32_t status;
        const char* word;
    } cases[] = {{0, "pending"},  {1, "loading"}, {2, "done"},     {3, "missing"}, {4, "failed"},
                 {5, "rejected"}, {6, "pending"}, {-1, "pending"}, {99, "pending"}};
    for (const auto& c : cases)
        EXPECT_STREQ(quorin_plugin::loadStatusWord(c.status), c.word) << c.status;
}

TEST_F(PageEventsTest, PresetsListFactoryNamesFirstThenTheUserOnesOnce)
{
    auto& presets = processor->presets();
    // User names are listed alphabetically without regard to case, so "alpha" precedes "My Pad".
    // The last saved, "alpha", is current.
    presets.save("My Pad", true);
    presets.save("alpha", true);
    // A user file named like a factory preset is listed once, under factory.
    ASSERT_TRUE(presets.presetsDir.getChildFile("Default.json").replaceWithText("{}"));
    // A file that is not JSON must not appear among the presets.
    ASSERT_TRUE(presets.presetsDir.getChildFile("notes.txt").replaceWithText("not a preset"));

    const std::string factory =
        R"("Air and Hiss","Bass Shadow","Breathing Sticky","Default","Drum Replace",)"
        R"("Dual Mono Wide","Dynamic Spect","Freeze","Glitch Quorin","Granular Cloud",)"
        R"("Infinite Texture","Linear Precision","Long Sustain","Loose Drift",)"
        R"("Percussive Chop","Quiet Wash","Random Walk","Rhythmic Gate","Smooth Pad",)"
        R"("Sparse Grains","Stutter","Tight Follow","Tremolo Mix","Vocal Choir","Wobble Filter")";
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::presetsObject(presets),
                                    R"({"factory":[)" + factory +
                                        R"(],"user":["alpha","My Pad"],"current":"alpha"})"));
}

TEST_F(PageEventsTest, SettingsShowTheSwitchTheBudgetTheCacheInUseAndTheBuild)
{
    // The cache defaults to "cache" under the app data folder, and the budget to 2 GB.
    const auto cache = quorin_plugin::appDataDirectory().getChildFile("cache").getFullPathName();
    const std::string golden =
        R"({"autoThrottle":true,"ramGB":2,"cache":"$CACHE","version":"1.0.1","build":"$BUILD"})";
    EXPECT_TRUE(
        GoldenJson::matches(quorin_plugin::settingsObject(*processor),
                            with(with(golden, "CACHE", cache), "BUILD", quorin_plugin::buildIdentifier())));

    setParameter("autoThrottle", 0.0f);
    processor->storeSetting(quorin_plugin::settingKey::ramBudgetGB, 4.0);
    const auto other = home.folder().getChildFile("elsewhere");
    // Moving the loader's cache folder must show in the settings, not just a stored value.
    processor->corpusLoader().setCacheDirectory(other);
    const auto changed = quorin_plugin::settingsObject(*processor);
    EXPECT_TRUE(GoldenJson::matches(changed["autoThrottle"], "false"));
    EXPECT_TRUE(GoldenJson::matches(changed["ramGB"], "4"));
    EXPECT_TRUE(GoldenJson::matches(changed["cache"], "\"" + other.getFullPathName().toStdString() + "\""));
}

TEST_F(PageEventsTest, PtextAndDropObjects)
{
    // "t" is the parameter's display text, unit included.
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::ptextObject(*processor, "inLpf"),
                                    R"({"id":"inLpf","t":"8000 Hz"})"));
    setParameter("outputGain", -3.5f);
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::ptextObject(*processor, "outputGain"),
                                    R"({"id":"outputGain","t":"-3.5 dB"})"));
    // An unknown parameter id gives a void var rather than an object with empty text.
    EXPECT_TRUE(quorin_plugin::ptextObject(*processor, "noSuchParameter").isVoid());
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::dropObject(true), R"({"over":true})"));
    EXPECT_TRUE(GoldenJson::matches(quorin_plugin::dropObject(false), R"({"over":false})"));
}

} // namespace
