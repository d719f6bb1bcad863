// What the editor's timer sends to the page and when: "viz" every 32 ms with heat every 96 ms while
// anything changes, nothing once the window is idle, the map only when it changes, the corpus and
// presets on the sixth ticks when due.
#include "EditorFixture.h"
#include "GeneratedCorpus.h"
#include "GoldenJson.h"
#include "MessageLoop.h"
#include "TempFolder.h"
#include "ToneFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace quorin_plugin;
using quorin_test::EditorTest;
using quorin_test::GoldenJson;

std::size_t countOf(const std::vector<juce::String>& names, const char* name)
{
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

class EditorSendsTest : public EditorTest {
protected:
    EditorSendsTest() : editor(openEditor()) {}
    std::unique_ptr<QuorinEditor> editor;
};

TEST_F(EditorSendsTest, NothingIsSentBeforeReadyThenEachEventAtItsRate)
{
    runFor(*editor, 960);
    EXPECT_TRUE(page->events.empty());

    say("ready");
    const auto start = page->events.size();
    runFor(*editor, 960);
    const auto names = page->names(start);
    EXPECT_EQ(countOf(names, "viz"), 30u) << "every second tick of 16 ms";
    EXPECT_EQ(countOf(names, "corpus"), 1u) << "due once after ready";
    EXPECT_EQ(countOf(names, "map"), 0u) << "unchanged since the forced one";
    EXPECT_EQ(countOf(names, "presets"), 0u);

    // Preset actions answer with "presets" at the next sixth tick, once however many came.
    say("savePreset", {{"name", "Mine"}});
    say("loadPreset", {{"name", "Mine"}});
    say("deletePreset", {{"name", "Nothing by this name"}});
    const auto afterPresets = page->events.size();
    runFor(*editor, 6 * 16);
    ASSERT_EQ(countOf(page->names(afterPresets), "presets"), 1u);
    const auto presets = page->objects("presets").back();
    EXPECT_TRUE(presets["user"].getArray()->contains("Mine"));
    EXPECT_EQ(presets["current"].toString(), "Mine");

    // Asked for, "presets" and "settings" go at once; "corpus" at the next sixth tick.
    const auto asked = page->events.size();
    say("presets");
    say("settings");
    say("corpus");
    EXPECT_EQ(page->names(asked), (std::vector<juce::String>{"presets", "settings"}));
    runFor(*editor, 6 * 16);
    EXPECT_EQ(countOf(page->names(asked), "corpus"), 1u);
}

TEST_F(EditorSendsTest, SetParamRepliesWithPtextAndVizCarriesTheNewValue)
{
    runFor(*editor, 16);
    say("ready");
    say("setParam", {{"id", "mix"}, {"value", 0.5}});
    EXPECT_TRUE(GoldenJson::matches(page->events.back().object, R"({"id":"mix","t":"0.50"})"));
    runFor(*editor, 32);
    ASSERT_FALSE(page->objects("viz").empty());
    const auto viz = page->objects("viz").back();
    EXPECT_TRUE(GoldenJson::matches(viz["p"]["mix"], R"([0.5,"0.50"])"));
    EXPECT_TRUE(GoldenJson::matches(viz["hits"], "[]"));
    EXPECT_TRUE(GoldenJson::matches(viz["aud"], R"({"i":-1,"on":false,"ci":-1})"));
    EXPECT_FALSE(viz.hasProperty("heat")) << "no map, no heat";
}

TEST_F(EditorSendsTest, AnIdleWindowSendsNothingAndAChangeArrivesAtTheNextTick)
{
    using Access = QuorinEditorTestAccess;
    runFor(*editor, 16);
    say("ready");
    runFor(*editor, 1500);
    EXPECT_EQ(Access::tickMs(*editor), 32) << "nothing changed for a second";

    // Heartbeats alone change nothing the page shows.
    const auto idleFrom = page->events.size();
    for (int second = 0; second < 5; ++second) {
        runFor(*editor, 1000);
        say("hb");
    }
    EXPECT_EQ(page->names(idleFrom), std::vector<juce::String>{});
    EXPECT_EQ(Access::tickMs(*editor), 32);

    // A value the host changes reaches the page at the next tick, and the timer takes its fast pace.
    processor->parameters().getParameter("mix")->setValueNotifyingHost(0.25f);
    const auto changedFrom = page->events.size();
    runFor(*editor, 32);
    ASSERT_EQ(page->names(changedFrom), std::vector<juce::String>{"viz"});
    EXPECT_TRUE(GoldenJson::matches(page->events.back().object["p"]["mix"], R"([0.25,"0.25"])"));
    EXPECT_EQ(Access::tickMs(*editor), 16);

    // A page action wakes it too; a second after the last change the window is silent again.
    runFor(*editor, 1500);
    EXPECT_EQ(Access::tickMs(*editor), 32);
    say("presets");
    EXPECT_EQ(Access::tickMs(*editor), 16);
    runFor(*editor, 1500);
    const auto quietFrom = page->events.size();
    runFor(*editor, 3000);
    EXPECT_EQ(page->names(quietFrom), std::vector<juce::String>{});
}

// The "corpus" object as JSON without "progress", which "viz" carries anyway.
juce::String withoutProgress(const juce::var& corpus)
{
    const juce::var copy(corpus.getDynamicObject()->clone().get());
    copy.getDynamicObject()->removeProperty("progress");
    return juce::JSON::toString(copy, true);
}

TEST_F(EditorSendsTest, ALoadOfAThousandFilesSendsTheListOnlyWhenSomethingInItChanged)
{
    quorin_test::TempFolder audio;
    juce::StringArray paths;
    for (const auto& path : quorin_test::writeToneFiles(juce::File(audio.path().string()), 1000, 0.25, 16000))
        paths.add(path);
    ASSERT_EQ(paths.size(), 1000);
    runFor(*editor, 16);
    say("ready");
    runFor(*editor, 6 * 16);
    const auto from = page->events.size();

    processor->corpusAddPaths(paths);
    // The timer at its pace while the loading thread's messages arrive, until the map is out; the
    // page beats as it does, so the watchdog leaves it alone however long the load takes.
    auto& loader = processor->corpusLoader();
    const auto settled = [&] {
        return !loader.loading.load() && !loader.mapping.load() && loader.currentMap() != nullptr;
    };
    // A sanitizer build on a loaded machine takes minutes for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
        quorin_test::pumpMessages(16);
        runFor(*editor, 16);
        say("hb");
    }
    ASSERT_TRUE(settled());
    runFor(*editor, 12 * 16);

    std::vector<juce::String> sent;
    for (std::size_t i = from; i < page->events.size(); ++i)
        if (page->events[i].name == "corpus")
            sent.push_back(withoutProgress(page->events[i].object));
    // Listed, loading, loaded, mapped: each send shows something the one before did not.
    EXPECT_LE(sent.size(), 6u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_TRUE(sent[i] != sent[i - 1])
            << "send " << i << " of " << sent.size() << " repeats the one before";
    ASSERT_FALSE(sent.empty());
    const auto last = juce::JSON::parse(sent.back());
    EXPECT_EQ(last["summary"].toString(), "1000 files / 4.2 min");
    EXPECT_FALSE(static_cast<bool>(last["loading"]) || static_cast<bool>(last["mapping"]));
}

// A processor with two loaded tone files and their map, as the loading thread publishes them.
class EditorMapTest : public EditorSendsTest {
protected:
    void SetUp() override
    {
        const auto paths = quorin_test::writeToneFiles(juce::File(audio.path().string()), 2, 1.5);
        ASSERT_TRUE(quorin_test::loadIntoEngines(*processor, paths));
        auto& loader = processor->corpusLoader();
        ASSERT_TRUE(quorin_test::pumpMessagesUntil(
            [&] { return loader.currentMap() != nullptr && !loader.mapping.load(); }, 60000));
        map = loader.currentMap();
    }

    quorin_test::TempFolder audio;
    std::shared_ptr<const quorin::ClusterMap> map;
};

TEST_F(EditorMapTest, TheMapGoesOutWhenItChangesAndHitsNameItsDots)
{
    runFor(*editor, 16);
    say("ready");
    ASSERT_EQ(page->objects("map").size(), 1u);
    EXPECT_EQ(static_cast<int>(page->objects("map")[0]["n"]), static_cast<int>(map->clusters.size()));
    runFor(*editor, 6 * 16);
    EXPECT_EQ(page->objects("map").size(), 1u) << "the same map is not sent again";

    // Grains of engine 0 become hits on the shown map's dots, each hop once.
    auto& engine = processor->engineSwap()[0];
    const std::uint32_t frame = static_cast<std::uint32_t>(map->frameCluster.size() - 1);
    engine.chosenFrames[0] = frame;
    engine.chosenGains[0] = 0.5f;
    engine.chosenFrames[1] = 0;
    engine.chosenGains[1] = 0.0f;
    engine.chosenCount = 2;
    engine.vizHop = engine.vizHop.load() + 1;
    runFor(*editor, 64);
    const auto vizzes = page->objects("viz");
    int hits = 0;
    for (const auto& viz : vizzes)
        for (const auto& hit : *viz["hits"].getArray()) {
            ++hits;
            EXPECT_EQ(static_cast<int>(hit[0]), static_cast<int>(map->frameCluster[frame]));
            EXPECT_DOUBLE_EQ(static_cast<double>(hit[1]), 0.5);
        }
    EXPECT_EQ(hits, 1);

    // The corpus's files carry their tone on the shown map.
    const auto files = page->objects("corpus").back()["files"];
    ASSERT_EQ(files.size(), 2);
    EXPECT_GE(static_cast<double>(files[0]["b"]), 0.0);

    // In an idle window every hop's grains still go out, even the same grain twice.
    runFor(*editor, 1500);
    ASSERT_EQ(quorin_plugin::QuorinEditorTestAccess::tickMs(*editor), 32);
    for (int hop = 0; hop < 2; ++hop) {
        const auto from = page->events.size();
        engine.vizHop = engine.vizHop.load() + 1;
        runFor(*editor, 32);
        ASSERT_EQ(page->names(from), std::vector<juce::String>{"viz"});
        EXPECT_TRUE(GoldenJson::matches(page->events.back().object["hits"],
                                        "[[" + std::to_string(map->frameCluster[frame]) + ",0.5]]"));
    }

    // A withdrawn map goes out as {"n": 0} at the next sixth tick and drops the pending hits.
    {
        const juce::ScopedLock lock(processor->corpusLoader().mutex);
        processor->corpusLoader().clusterMap.reset();
    }
    engine.vizHop = engine.vizHop.load() + 1;
    runFor(*editor, 6 * 16);
    EXPECT_TRUE(GoldenJson::matches(page->objects("map").back(), R"({"n":0})"));
    EXPECT_EQ(quorin_plugin::QuorinEditorTestAccess::pendingHits(*editor), 0u);
}

} // namespace
