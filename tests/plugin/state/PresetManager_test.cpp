/*
 * Tests PresetManager working on a ParameterHost's state tree, an UndoManager and a "Presets"
 * folder inside a temporary home. The PresetTest fixture wires up the manager's callbacks.
 * onChanged counts notifications. collectSamples turns the list vector into a JSON array.
 * applySamples rebuilds the list from an array and performs one ListAction through the same undo
 * manager, but only when the result differs. Each test acts through save, load or remove and then
 * checks parameters, routes, the list, undo history, currentName, the change count and the log.
 * The refused-load test requires a refused load to leave every one of these exactly as it was.
 */
#include "ParameterHost.h"
#include "QuorinPresetData.h"
#include "TempHome.h"
#include "params/ModRouting.h"
#include "params/ParameterSteps.h"
#include "state/PresetManager.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace {

using quorin_plugin::PresetManager;
using quorin_plugin::sanitisePresetName;
using quorin_test::ParameterHost;

// The defaulted equality compares all three fields, so a changed mute or solo flag alone counts as
// a different list.
struct Sample {
    juce::String path;
    bool muted = false;
    bool soloed = false;
    bool operator==(const Sample&) const = default;
};

struct Route {
    int source = 0;
    juce::String target;
    double amount = 0.0;
    bool operator==(const Route&) const = default;
};

// The sample list a processor would hold, changed undoably the way its apply callback does.
class ListAction : public juce::UndoableAction {
public:
    // before is copied from the list when the action is built, and after is taken by move; perform
    // and undo each assign a whole vector through the stored reference.
    ListAction(std::vector<Sample>& target, std::vector<Sample> after)
        : list(target), before(target), after(std::move(after))
    {
    }
    bool perform() override
    {
        list = after;
        return true;
    }
    bool undo() override
    {
        list = before;
        return true;
    }

private:
    std::vector<Sample>& list;
    std::vector<Sample> before, after;
};

// Everything a preset may touch, to show that a refused load touches none of it.
struct Snapshot {
    // One plain value per host parameter, in the host's order, read from the raw atomics.
    std::vector<float> values;
    std::vector<Route> routes;
    std::vector<Sample> list;
    // canUndo is part of the snapshot so that a refused load which left an undo step shows up as a
    // difference.
    bool canUndo;
    juce::String currentName;
    bool operator==(const Snapshot&) const = default;
};

class PresetTest : public testing::Test {
protected:
    // onChanged only counts calls, so tests can require exactly one notification per successful
    // save, load or remove, and none for a refused one.
    PresetTest()
    {
        presets.onChanged = [this] { ++changes; };
        presets.collectSamples = [this] {
            juce::Array<juce::var> samples;
            for (const auto& sample : list) {
                auto* object = new juce::DynamicObject();
                object->setProperty("path", sample.path);
                object->setProperty("muted", sample.muted);
                object->setProperty("soloed", sample.soloed);
                samples.add(juce::var(object));
            }
            return juce::var(samples);
        };
        presets.applySamples = [this](const juce::var& samples) {
            std::vector<Sample> next;
            // Elements that are not objects, or that have an empty path, are dropped; a missing
            // muted or soloed flag converts from a void var to false.
            for (const auto& element : *samples.getArray())
                if (element.isObject() && element["path"].toString().isNotEmpty())
                    next.push_back({element["path"].toString(), static_cast<bool>(element["muted"]),
                                    static_cast<bool>(element["soloed"])});
            // An equal list adds no step, so the load's transaction keeps the name the manager
            // gave it, as the samples-equal test checks.
            if (next != list)
                undo.perform(new ListAction(list, next), "Load preset samples");
        };
    }

    float value(const juce::String& id) { return host.state.getRawParameterValue(id)->load(); }
    void set(const juce::String& id, float plain)
    {
        auto& parameter = host.parameter(id);
        // Plain values go through the parameter's range, so for example set("polyphony", 7) stores
        // 7 as its normalised position.
        parameter.setValueNotifyingHost(parameter.convertTo0to1(plain));
    }
    // Every parameter at the same normalised position.
    void setAll(float normalised)
    {
        for (auto* parameter : host.getParameters())
            parameter->setValueNotifyingHost(normalised);
    }

    // No undo manager is passed, so route edits made by a test are never undoable steps
    // themselves.
    juce::ValueTree routing() { return host.state.state.getOrCreateChildWithName("ModRouting", nullptr); }
    void setRoutes(const std::vector<Route>& routes)
    {
        routing().removeAllChildren(nullptr);
        for (const auto& route : routes)
            routing().appendChild(
                juce::ValueTree(
                    "Route", {{"source", route.source}, {"target", route.target}, {"amount", route.amount}}),
                nullptr);
    }
    std::vector<Route> routes()
    {
        std::vector<Route> result;
        for (const auto& child : routing())
            result.push_back({static_cast<int>(child["source"]), child["target"].toString(),
                              static_cast<double>(child["amount"])});
        return result;
    }

    Snapshot snapshot()
    {
        Snapshot s{{}, routes(), list, undo.canUndo(), presets.currentName};
        for (auto* parameter : host.getParameters())
            s.values.push_back(value(static_cast<juce::RangedAudioParameter*>(parameter)->paramID));
        return s;
    }

    juce::File userFile(const juce::String& name) { return presets.presetsDir.getChildFile(name + ".json"); }
    juce::File factoryFile(const juce::String& name)
    {
        return presets.presetsDir.getChildFile("Factory").getChildFile(name + ".json");
    }
    // Writes the shipped document into the "Factory" folder, as the processor does.
    void installFactory(const juce::String& name)
    {
        // This uses the same naming rule as the resource list: "Air and Hiss" becomes
        // "Air_and_Hiss_json".
        const auto resource = (name + ".json").replaceCharacters(" .", "__");
        int size = 0;
        const char* data = QuorinPresetData::getNamedResource(resource.toRawUTF8(), size);
        ASSERT_NE(data, nullptr);
        factoryFile(name).getParentDirectory().createDirectory();
        ASSERT_TRUE(factoryFile(name).replaceWithData(data, static_cast<std::size_t>(size)));
    }
    void writeUser(const juce::String& name, const juce::String& text)
    {
        ASSERT_TRUE(userFile(name).replaceWithText(text));
    }
    static juce::var parse(const juce::File& file)
    {
        juce::var document;
        EXPECT_TRUE(juce::JSON::parse(file.loadFileAsString(), document).wasOk());
        return document;
    }
    static juce::String logText() { return quorin_plugin::logFile().loadFileAsString(); }

    quorin_test::TempHome home;
    // The undo manager keeps up to 30000 units and at least 30 transactions, so a test's steps are
    // never trimmed.
    juce::UndoManager undo{30000, 30};
    // As in the processor, the tree records nothing itself: only the preset manager's steps count.
    ParameterHost host;
    // Members are built in declaration order, so home, undo and host already exist when the
    // manager takes references to them.
    PresetManager presets{host.state, undo, home.folder().getChildFile("Presets")};
    std::vector<Sample> list;
    int changes = 0;
};

TEST(PresetNames, SanitisingTrimsDropsForbiddenCharactersAndCuts)
{
    const juce::String hundred = juce::String::repeatedString("a", 100);
    const juce::String umlauts = juce::String::repeatedString(juce::CharPointer_UTF8("\xc3\xbc"), 90);
    struct Case {
        juce::String given, expected;
    };
    const Case cases[] = {
        {"  Night: Drive?  ", "Night Drive"},
        {"a/b\\c*d|e\"f<g>h", "abcdefgh"},
        {"Plain Name", "Plain Name"},
        {hundred, hundred.substring(0, 80)},
        {umlauts, umlauts.substring(0, 80)},
        {"   ", ""},
        {" ?:* ", ""},
        // A file name beginning with a dot would be hidden, and the preset never listed.
        {"..", ""},
        {" ... ", ""},
        {".hidden", ""},
        {"/..", ""},
        {"a.b.", "a.b."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitisePresetName(c.given), c.expected) << c.given;
    EXPECT_EQ(sanitisePresetName(umlauts).length(), 80);
}

TEST_F(PresetTest, ConstructionCreatesTheFolderAndStartsAtDefault)
{
    EXPECT_TRUE(presets.presetsDir.isDirectory());
    EXPECT_EQ(presets.presetsDir, home.folder().getChildFile("Presets"));
    EXPECT_EQ(presets.currentName, "Default");
}

// bypass is switched on before saving to show that it is not written. The name is trimmed and
// stripped of ':' before it is used as the file name, and the log line ends in CRLF.
TEST_F(PresetTest, SaveWritesEveryParameterButBypassThenRoutesAndSamples)
{
    setAll(0.37f);
    set("bypass", 1.0f);
    setRoutes({{2, "mix", 0.25}, {7, "inLpf", -0.5}});
    list = {{"/sounds/a.wav", false, false}, {"/sounds/b.wav", true, false}, {"/sounds/c.wav", false, true}};

    presets.save("  Night: Drive ", true);

    ASSERT_TRUE(userFile("Night Drive").existsAsFile());
    EXPECT_EQ(presets.currentName, "Night Drive");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(logText().contains("preset saved: Night Drive\r\n"));

    const auto document = parse(userFile("Night Drive"));
    const auto& keys = document.getDynamicObject()->getProperties();
    const char* order[] = {"name", "version", "type", "params", "modRouting", "samples"};
    ASSERT_EQ(keys.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(keys.getName(i).toString(), order[i]);
    EXPECT_EQ(document["name"].toString(), "Night Drive");
    EXPECT_EQ(static_cast<int>(document["version"]), 1);
    EXPECT_EQ(document["type"].toString(), "quorin-plugin-preset");

    const auto& params = document["params"].getDynamicObject()->getProperties();
    ASSERT_EQ(params.size(), 52);
    int position = 0;
    for (auto* parameter : host.getParameters()) {
        const auto& ranged = *static_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged.paramID == "bypass")
            continue;
        EXPECT_EQ(params.getName(position++).toString(), ranged.paramID);
        // The written number is the parameter's own float value, compared after parsing.
        EXPECT_FLOAT_EQ(static_cast<float>(static_cast<double>(params[ranged.paramID])),
                        value(ranged.paramID))
            << ranged.paramID;
    }

    const auto* writtenRoutes = document["modRouting"].getArray();
    ASSERT_EQ(writtenRoutes->size(), 2);
    EXPECT_EQ(static_cast<int>((*writtenRoutes)[1]["source"]), 7);
    EXPECT_EQ((*writtenRoutes)[1]["target"].toString(), "inLpf");
    EXPECT_DOUBLE_EQ(static_cast<double>((*writtenRoutes)[1]["amount"]), -0.5);

    const auto* samples = document["samples"].getArray();
    ASSERT_EQ(samples->size(), 3);
    EXPECT_EQ((*samples)[1]["path"].toString(), "/sounds/b.wav");
    EXPECT_TRUE((*samples)[1]["muted"].isBool());
    EXPECT_TRUE(static_cast<bool>((*samples)[1]["muted"]));
    EXPECT_TRUE(static_cast<bool>((*samples)[2]["soloed"]));
}

// bypass is saved as off. setAll(0.81) then turns it on, and the load must leave it on, because a
// preset never sets bypass.
TEST_F(PresetTest, LoadBringsBackWhatWasSavedExceptBypass)
{
    setAll(0.37f);
    set("bypass", 0.0f);
    setRoutes({{2, "mix", 0.25}, {7, "inLpf", -0.5}});
    list = {{"/sounds/a.wav", false, false}, {"/sounds/b.wav", true, true}};
    const auto saved = snapshot();
    presets.save("Round", true);

    // Everything is changed after saving, including currentName, so the load has to restore each
    // part.
    setAll(0.81f);
    setRoutes({{0, "stickiness", 0.4}});
    list = {{"/sounds/z.wav", false, false}};
    presets.currentName = "Other";
    changes = 0;

    presets.load("Round");

    const auto loaded = snapshot();
    for (std::size_t i = 0; i < saved.values.size(); ++i) {
        const auto& id = static_cast<juce::RangedAudioParameter*>(host.getParameters()[(int)i])->paramID;
        const float expected = id == "bypass" ? 1.0f : saved.values[i];
        EXPECT_NEAR(loaded.values[i], expected, 1e-5f * std::max(1.0f, std::abs(expected))) << id;
    }
    EXPECT_EQ(loaded.routes, saved.routes);
    EXPECT_EQ(list, saved.list);
    EXPECT_EQ(presets.currentName, "Round");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(logText().contains("preset loaded: Round (2 samples)\r\n"));
}

// A save with an empty list writes no "samples" key. Loading such a preset keeps the current list
// and logs no sample count. An explicit empty array clears the list as one undoable step.
TEST_F(PresetTest, APresetWithoutSamplesLeavesTheListAloneAndAnEmptyArrayClearsIt)
{
    presets.save("No Samples", true);
    EXPECT_FALSE(parse(userFile("No Samples")).hasProperty("samples"));

    list = {{"/sounds/kept.wav", true, false}};
    presets.load("No Samples");
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(logText().contains("preset loaded: No Samples\r\n"));

    // The log counts the samples array's elements, so an empty array logs "(0 samples)".
    writeUser("Clear", R"({"params": {}, "modRouting": [], "samples": []})");
    presets.load("Clear");
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(undo.getUndoDescription(), "Load preset samples");
    EXPECT_TRUE(logText().contains("preset loaded: Clear (0 samples)\r\n"));
    undo.undo();
    EXPECT_EQ(list.size(), 1u);
}

// The file in "Factory" is loaded instead of the user file of the same name: polyphony becomes 6,
// not 9. isFactoryPreset trims the name it is given.
TEST_F(PresetTest, FactoryPresetsWinOverUserFilesAndAreNeverRemoved)
{
    installFactory("Air and Hiss");
    // A user file of a factory name, as an older build could save one.
    writeUser("Air and Hiss", R"({"params": {"polyphony": 9}})");
    EXPECT_TRUE(presets.isFactoryPreset("Air and Hiss"));
    EXPECT_TRUE(presets.isFactoryPreset("  Air and Hiss "));
    EXPECT_FALSE(presets.isFactoryPreset("Bass Shadow"));
    EXPECT_FALSE(presets.isFactoryPreset(""));

    presets.load("Air and Hiss");
    EXPECT_EQ(value("polyphony"), 6.0f);
    EXPECT_EQ(value("inHpf"), 2000.0f);

    changes = 0;
    // Removing a factory name deletes neither file and sends no notification.
    presets.remove("Air and Hiss");
    EXPECT_TRUE(userFile("Air and Hiss").existsAsFile());
    EXPECT_TRUE(factoryFile("Air and Hiss").existsAsFile());
    EXPECT_EQ(changes, 0);

    presets.save("Mine", true);
    changes = 0;
    presets.remove("Mine");
    EXPECT_FALSE(userFile("Mine").exists());
    EXPECT_EQ(changes, 1);
    // A name with no file still counts as a change, and removing a preset leaves currentName as it
    // was.
    presets.remove("Never Saved");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(presets.currentName, "Mine");
}

// Each case's mixOfMine is the mix stored in Mine.json after that save. Only the replacing save of
// " Mine" overwrites it, moving it from 0.25 to 0.75.
TEST_F(PresetTest, SavesUnderAFactoryOrHiddenNameAreRefusedAndAUserPresetIsReplacedOnlyWhenAsked)
{
    using quorin_plugin::PresetSave;
    installFactory("Bass Shadow");
    const auto mix = [this](const juce::String& name) {
        return static_cast<double>(parse(userFile(name))["params"]["mix"]);
    };
    set("mix", 0.25f);
    ASSERT_EQ(presets.save("Mine", false), PresetSave::saved);
    set("mix", 0.75f);
    struct Case {
        const char* name;
        bool replace;
        PresetSave result;
        double mixOfMine;
    };
    // A factory name is refused even with replace set, and names that sanitise to nothing or start
    // with a dot are refused as badName. An existing name is refused only when replace is false.
    const Case cases[] = {
        {"Bass Shadow", true, PresetSave::factoryName, 0.25},
        {" Bass Shadow ", false, PresetSave::factoryName, 0.25},
        {"..", true, PresetSave::badName, 0.25},
        {".Mine", true, PresetSave::badName, 0.25},
        {"Mine", false, PresetSave::exists, 0.25},
        {" Mine", true, PresetSave::saved, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        const auto name = presets.currentName;
        EXPECT_EQ(presets.save(c.name, c.replace), c.result);
        EXPECT_FLOAT_EQ(static_cast<float>(mix("Mine")), static_cast<float>(c.mixOfMine));
        EXPECT_EQ(changes, c.result == PresetSave::saved ? 1 : 0);
        EXPECT_EQ(presets.currentName, c.result == PresetSave::saved ? juce::String("Mine") : name);
    }
    // Only the file a user can load and delete.
    auto files =
        presets.presetsDir.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getFileName());
    names.sort(false);
    EXPECT_EQ(names, (juce::StringArray{"Mine.json"}));
    EXPECT_TRUE(presets.isUserPreset("Mine"));
    EXPECT_FALSE(presets.isUserPreset("Bass Shadow"));
}

// Each case prepares a file, then checks that the load changed nothing: parameters, routes, list,
// undo state, currentName, change count and log must all be unchanged.
TEST_F(PresetTest, RefusedLoadsChangeNothingAndLeaveNoTransactionOpen)
{
    const juce::String valid =
        R"({"params": {"mix": 0.2}, "modRouting": [], "samples": [{"path": "/x.wav"}]})";
    const auto nested = [](int arrays) {
        return R"({"params": {"mix": 0.2}, "x": )" + juce::String::repeatedString("[", arrays) +
               juce::String::repeatedString("]", arrays) + "}";
    };
    struct Case {
        const char* what;
        juce::String name;
        std::function<void()> prepare;
    };
    // The "too deep" document nests 64 arrays inside the outer object, 65 levels in all. "Deep
    // Enough" below has 63 arrays, 64 levels, and loads. The name " ?: " sanitises to "", and a
    // file is written at userFile(""), so a load under that name must still be refused.
    const Case cases[] = {
        {"missing", "Absent", [] {}},
        {"malformed", "Broken", [&] { writeUser("Broken", R"({"params": {"mix": 0.2)"); }},
        {"not an object", "List", [&] { writeUser("List", "[" + valid + "]"); }},
        {"empty file", "Empty", [&] { writeUser("Empty", ""); }},
        {"too deep", "Deep", [&] { writeUser("Deep", nested(64)); }},
        {"over 4 MiB", "Huge",
         [&] {
             // The padding makes the file exactly one byte longer than kMaxPresetFileBytes:
             // valid's bytes plus (limit − valid's bytes + 1).
             writeUser("Huge",
                       valid + juce::String::repeatedString(" ", (int)quorin_plugin::kMaxPresetFileBytes -
                                                                     valid.getNumBytesAsUTF8() + 1));
         }},
        {"a folder", "Folder", [&] { ASSERT_TRUE(userFile("Folder").createDirectory()); }},
        {"a FIFO", "Pipe",
         [&] { ASSERT_EQ(::mkfifo(userFile("Pipe").getFullPathName().toRawUTF8(), 0600), 0); }},
        {"an integer too long to read", "Long",
         [&] { writeUser("Long", R"({"params": {"polyphony": 12345678901234567890123}})"); }},
        {"a name that sanitises to nothing",
         " ?: ", [&] { ASSERT_TRUE(userFile("").replaceWithText(valid)); }},
    };

    setRoutes({{0, "mix", 0.3}});
    list = {{"/sounds/a.wav", false, false}};
    auto& mixParameter = host.parameter("mix");
    // A change the user made, recorded as the step "Before".
    const auto change = [&](float plain) {
        const float before = mixParameter.getValue();
        set("mix", plain);
        quorin_plugin::recordParameterChanges(undo, {{&mixParameter, before, mixParameter.getValue()}});
    };
    // Every case's change joins this open transaction, so the undo description stays "Before" only
    // if no load left a transaction of its own open.
    undo.beginNewTransaction("Before");
    change(0.7f);
    // mix falls by 0.01 for each case, so every recorded change differs from the one before it.
    float mix = 0.6f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const auto before = snapshot();
        const auto log = logText();

        presets.load(c.name);

        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(logText(), log);
        // A later change joins the step before, not a "Load preset" step left pending.
        mix -= 0.01f;
        change(mix);
        EXPECT_EQ(undo.getUndoDescription(), "Before");
    }

    // Within the limits the same kind of document loads.
    writeUser("Deep Enough", nested(63));
    presets.load("Deep Enough");
    EXPECT_FLOAT_EQ(value("mix"), 0.2f);
    writeUser("Long Enough", R"({"params": {"polyphony": 123456789012345678}})");
    presets.load("Long Enough");
    // An 18-digit integer passes the prescan, and is then clamped to 16, the top of polyphony's
    // range.
    EXPECT_EQ(value("polyphony"), 16.0f);
}

// Values are set first so that falling back to a default is visible as a change.
TEST_F(PresetTest, ValuesThatAreNotFiniteNumbersTakeDefaultsAndSuchRoutesAreSkipped)
{
    set("polyphony", 7.0f);
    set("stickiness", 0.5f);
    set("mix", 0.4f);
    set("particles", 500.0f);
    set("spectWeight", 20.0f);
    set("ampWeight", 0.3f);
    // Strings that are not numbers, booleans, null, objects and values that overflow all give the
    // parameter its default. The routes hold a non-finite amount, a non-number source, a
    // non-finite source, a text amount and a bare number, and each of these is dropped.
    writeUser("Odd", R"({
        "params": {"polyphony": "many", "stickiness": 1e999, "mix": -1e400, "particles": true,
                   "spectWeight": null, "ampWeight": {"v": 1}, "inDecay": 1e300, "variation": 9,
                   "inputGain": "-6.5"},
        "modRouting": [
            {"source": 0, "target": "mix", "amount": 1e999},
            {"source": "first", "target": "mix", "amount": 0.2},
            {"source": 1e999, "target": "mix", "amount": 0.2},
            {"source": 0, "target": "mix", "amount": "lots"},
            7,
            {"source": 3, "target": "inLpf"},
            {"source": 4.9, "target": "stickiness", "amount": -0.25}
        ]})");

    presets.load("Odd");

    // As if the preset did not name them, whatever was set before.
    EXPECT_EQ(value("polyphony"), 5.0f);
    EXPECT_FLOAT_EQ(value("stickiness"), 0.95f);
    EXPECT_FLOAT_EQ(value("mix"), 1.0f);
    EXPECT_FLOAT_EQ(value("particles"), 1000.0f);
    EXPECT_FLOAT_EQ(value("spectWeight"), 10.0f);
    EXPECT_FLOAT_EQ(value("ampWeight"), 0.5f);
    EXPECT_FLOAT_EQ(value("inDecay"), 0.0f);
    EXPECT_EQ(value("variation"), 9.0f);
    EXPECT_FLOAT_EQ(value("inputGain"), -6.5f); // text that reads completely as a number counts
    // A route with no amount is kept with amount 0.0, and the source 4.9 becomes 4.
    EXPECT_EQ(routes(), (std::vector<Route>{{3, "inLpf", 0.0}, {4, "stickiness", -0.25}}));
    EXPECT_EQ(presets.currentName, "Odd");
}

// Parameters the preset omits go to their defaults rather than keeping their 0.9 positions, and
// bypass stays on. Only version 7 adds the log line about a newer format; a missing version is
// read without it.
TEST_F(PresetTest, ParametersAPresetLacksTakeTheirDefaultsAndANewerFormatIsLogged)
{
    struct Case {
        const char* name;
        const char* document;
        bool logged;
    };
    const Case cases[] = {
        {"Half", R"({"version": 1, "params": {"mix": 0.25, "polyphony": 3}})", false},
        {"No Version", R"({"params": {"mix": 0.25, "polyphony": 3}})", false},
        {"Future", R"({"version": 7, "type": "quorin-plugin-preset", "scenes": [{"mix": 0.9}],
                       "params": {"mix": 0.25, "polyphony": 3, "futureKnob": 4}, "modRouting": []})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAll(0.9f);
        set("bypass", 1.0f);
        writeUser(c.name, c.document);
        const auto log = logText();
        const auto before = snapshot().values;
        presets.load(c.name);

        for (auto* parameter : host.getParameters()) {
            const auto& ranged = *static_cast<juce::RangedAudioParameter*>(parameter);
            // The expected value is 0.25 for mix, 3 for polyphony, 1 for bypass, and the
            // parameter's default for everything else.
            const float expected = ranged.paramID == "mix"         ? 0.25f
                                   : ranged.paramID == "polyphony" ? 3.0f
                                   : ranged.paramID == "bypass"
                                       ? 1.0f
                                       : ranged.convertFrom0to1(ranged.getDefaultValue());
            EXPECT_FLOAT_EQ(value(ranged.paramID), expected) << ranged.paramID;
        }
        const auto added = logText().substring(log.length());
        EXPECT_TRUE(added.contains("preset loaded: " + juce::String(c.name)));
        EXPECT_EQ(
            added.contains("preset Future has format version 7, newer than this build's 1: applied only "
                           "in what the two formats share"),
            c.logged);
        // A single undo brings every value back to the pre-load snapshot, including those the load
        // moved to their defaults.
        ASSERT_TRUE(undo.undo());
        EXPECT_EQ(snapshot().values, before);
    }
}

// A load that changes parameters, routes and samples must form one undo step: one undo reverts all
// three, and one redo brings them all back.
TEST_F(PresetTest, OneUndoTakesBackParametersRoutesAndSamplesTogether)
{
    set("polyphony", 4.0f);
    setRoutes({{0, "mix", 0.3}});
    list = {{"/sounds/a.wav", false, false}};
    // The undo history is cleared so that the load is the only step; canUndo must therefore be
    // false after one undo.
    host.state.copyState();
    undo.clearUndoHistory();
    const auto before = snapshot();

    writeUser("Everything", R"({"params": {"polyphony": 12, "mix": 0.25, "lfo2Shape": 3},
        "modRouting": [{"source": 5, "target": "polyphony", "amount": -0.6}, {"source": 1, "target": "inLpf", "amount": 0.5}],
        "samples": [{"path": "/sounds/b.wav", "muted": true}, {"path": "/sounds/c.wav", "soloed": true}]})");
    presets.load("Everything");
    const auto loaded = snapshot();
    ASSERT_EQ(value("polyphony"), 12.0f);
    ASSERT_EQ(routes().size(), 2u);
    ASSERT_EQ(list, (std::vector<Sample>{{"/sounds/b.wav", true, false}, {"/sounds/c.wav", false, true}}));
    // The sample step gives the transaction its name, and the single undo below still covers the
    // parameter and route changes too.
    EXPECT_EQ(undo.getUndoDescription(), "Load preset samples");

    // At once, before any timer could have written the parameters into the tree.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(snapshot().values, before.values);
    EXPECT_EQ(routes(), before.routes);
    EXPECT_EQ(list, before.list);
    EXPECT_FALSE(undo.canUndo());

    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(snapshot().values, loaded.values);
    EXPECT_EQ(routes(), loaded.routes);
    EXPECT_EQ(list, loaded.list);
}

// The list here matches the samples that survive filtering, so no sample step is added and the
// step keeps the name "Load preset Same". The log still counts all 4 array elements, including the
// empty path and the number.
TEST_F(PresetTest, SamplesEqualToTheListAddNoSampleStep)
{
    list = {{"/sounds/a.wav", true, false}, {"/sounds/b.wav", false, false}};
    writeUser("Same", R"({"params": {"mix": 0.5},
        "samples": [{"path": "/sounds/a.wav", "muted": true}, {"path": "/sounds/b.wav"}, {"path": ""}, 3]})");
    presets.load("Same");
    EXPECT_EQ(undo.getUndoDescription(), "Load preset Same");
    EXPECT_TRUE(logText().contains("preset loaded: Same (4 samples)\r\n"));

    // With the flags absent, a.wav reads as not muted, so the list differs and a sample step is
    // added.
    writeUser("One Flag", R"({"samples": [{"path": "/sounds/a.wav"}, {"path": "/sounds/b.wav"}]})");
    presets.load("One Flag");
    EXPECT_EQ(undo.getUndoDescription(), "Load preset samples");
    EXPECT_FALSE(list[0].muted);
}

// bypass and unknown IDs are skipped, and out-of-range values are limited. A preset with no
// modRouting clears the existing routes.
TEST_F(PresetTest, BypassAndUnknownIdsAreIgnoredValuesLimitedAndMissingRoutesCleared)
{
    set("bypass", 0.0f);
    setRoutes({{0, "mix", 0.3}, {1, "stickiness", 0.1}});
    writeUser("Loose", R"({"params": {"bypass": 1, "nonsense": 3, "polyphony": 99, "inHpf": 5,
        "particles": 12.5, "internalBlock": 2}})");

    presets.load("Loose");

    EXPECT_EQ(value("bypass"), 0.0f);
    // 99 is limited to 16, inHpf's 5 is raised to 20, particles 12.5 becomes 13, and internalBlock
    // takes the 2 it was given.
    EXPECT_EQ(value("polyphony"), 16.0f);
    EXPECT_EQ(value("inHpf"), 20.0f);
    EXPECT_EQ(value("particles"), 13.0f);
    EXPECT_EQ(value("internalBlock"), 2.0f);
    EXPECT_TRUE(routes().empty());
    EXPECT_EQ(undo.getUndoDescription(), "Load preset Loose");
}

// When the rename onto a non-empty folder fails, nothing may change: currentName, the change count
// and the log all stay as they were.
TEST_F(PresetTest, ASaveThatCannotReplaceItsTargetReportsNothing)
{
    // A folder with something inside cannot be replaced by the written file.
    ASSERT_TRUE(userFile("Blocked").getChildFile("inside").create());
    presets.save("Blocked", true);
    EXPECT_TRUE(userFile("Blocked").isDirectory());
    EXPECT_EQ(presets.currentName, "Default");
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(logText().contains("preset saved"));

    // The name sanitises to nothing, so no file is written and no change is reported.
    presets.save(" ?: ", true);
    EXPECT_FALSE(userFile("").exists());
    EXPECT_EQ(changes, 0);
}

} // namespace
