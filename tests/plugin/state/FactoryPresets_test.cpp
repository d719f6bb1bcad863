/*
 * Checks the preset documents compiled into QuorinPresetData against factoryTable, which lists
 * each shipped preset's name, the parameters it changes from their defaults and its modulation
 * routes, in resource order. The first test ties each resource's name, original file name and
 * bytes to the source file of that name in QUORIN_PRESET_SOURCE_DIR. The second parses each
 * document and compares its key order, every parameter value and every route with the table,
 * taking defaults from a ParameterHost. Both tests index the table and the resource list by the
 * same position, so the two must stay in the same order.
 */
#include "ParameterHost.h"
#include "QuorinPresetData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using quorin_test::ParameterHost;

// One modulation route as written in a document's modRouting array: the source index, the target
// parameter ID and the amount.
struct Route {
    int source;
    std::string target;
    double amount;
};

struct FactoryPreset {
    std::string name;
    std::map<std::string, double> changed; // every other parameter keeps its default
    std::vector<Route> routes;
};

// The shipped presets in the order of the resource list.
const std::vector<FactoryPreset>& factoryTable()
{
    // Built once on first use and kept in alphabetical file order, so index 8 is "Glitch Quorin",
    // as the first test checks. The table has 25 entries. "Default" has an empty map, so every one
    // of its values must equal the parameter's default.
    static const std::vector<FactoryPreset> table{
        {"Air and Hiss",
         {{"polyphony", 6}, {"spectWeight", 15.0}, {"ampWeight", 0.4}, {"inHpf", 2000.0}},
         {}},
        {"Bass Shadow", {{"polyphony", 3}, {"spectWeight", 20.0}, {"inLpf", 1200.0}}, {}},
        {"Breathing Sticky", {{"stickiness", 0.9}, {"lfo1Rate", 0.2}}, {{0, "stickiness", 0.4}}},
        {"Default", {}, {}},
        {"Drum Replace",
         {{"polyphony", 3}, {"spectWeight", 30.0}, {"ampWeight", 0.2}, {"variation", 2}, {"oneShot", 1}},
         {}},
        {"Dual Mono Wide", {{"spectWeight", 12.0}, {"stereoLink", 0}}, {}},
        {"Dynamic Spect",
         {{"spectWeight", 5.0}, {"env1Attack", 5.0}, {"env1Release", 300.0}},
         {{5, "spectWeight", 0.8}}},
        {"Freeze", {{"stickiness", 0.99}, {"spectWeight", 0.0}}, {}},
        {"Glitch Quorin",
         {{"polyphony", 6},
          {"particles", 2000},
          {"stickiness", 0.6},
          {"spectWeight", 60.0},
          {"variation", 8}},
         {}},
        {"Granular Cloud",
         {{"polyphony", 16},
          {"stickiness", 0.9},
          {"spectWeight", 8.0},
          {"ampWeight", 0.75},
          {"variation", 4}},
         {}},
        {"Infinite Texture",
         {{"polyphony", 10},
          {"particles", 1500},
          {"stickiness", 0.995},
          {"spectWeight", 2.0},
          {"ampWeight", 0.85},
          {"inDecay", 0.9}},
         {}},
        {"Linear Precision", {{"particles", 2000}, {"spectWeight", 25.0}, {"useMel", 0}}, {}},
        {"Long Sustain",
         {{"polyphony", 8},
          {"stickiness", 0.99},
          {"spectWeight", 6.0},
          {"ampWeight", 0.9},
          {"inDecay", 0.97}},
         {}},
        {"Loose Drift", {{"stickiness", 0.98}, {"spectWeight", 3.0}, {"ampWeight", 0.6}}, {}},
        {"Percussive Chop",
         {{"polyphony", 2}, {"stickiness", 0.8}, {"ampWeight", 0.05}, {"variation", 6}, {"oneShot", 1}},
         {}},
        {"Quiet Wash",
         {{"polyphony", 12}, {"env1Attack", 20.0}, {"env1Release", 400.0}},
         {{5, "polyphony", -0.6}}},
        {"Random Walk",
         {{"stickiness", 0.93}, {"lfo1Rate", 8.0}, {"lfo1Shape", 4}},
         {{0, "variation", 0.5}, {0, "stickiness", -0.3}}},
        {"Rhythmic Gate",
         {{"mix", 0.5}, {"lfo1Rate", 4.0}, {"lfo1Shape", 3}, {"lfo1Sync", 1}},
         {{0, "mix", 0.6}}},
        {"Smooth Pad", {{"polyphony", 8}, {"stickiness", 0.98}, {"ampWeight", 0.9}, {"inDecay", 0.6}}, {}},
        {"Sparse Grains",
         {{"polyphony", 1}, {"particles", 800}, {"stickiness", 0.9}, {"ampWeight", 0.3}, {"variation", 8}},
         {}},
        {"Stutter", {{"stickiness", 0.7}, {"variation", 0}}, {}},
        {"Tight Follow",
         {{"polyphony", 4}, {"particles", 3000}, {"spectWeight", 80.0}, {"ampWeight", 0.1}, {"variation", 1}},
         {}},
        {"Tremolo Mix", {{"mix", 0.5}, {"lfo1Rate", 6.0}}, {{0, "mix", 0.5}}},
        {"Vocal Choir",
         {{"polyphony", 12}, {"stickiness", 0.97}, {"spectWeight", 30.0}, {"ampWeight", 0.7}},
         {}},
        {"Wobble Filter", {{"inLpf", 3000.0}, {"lfo2Rate", 0.5}, {"lfo2Shape", 1}}, {{1, "inLpf", 0.5}}},
    };
    return table;
}

// Spaces and dots become underscores, so "Air and Hiss.json" maps to "Air_and_Hiss_json".
std::string resourceNameFor(const std::string& fileName)
{
    std::string name = fileName;
    for (char& c : name)
        if (c == ' ' || c == '.')
            c = '_';
    return name;
}

// An unknown resource gives a void var, so the caller's isObject check fails. A parse error is
// recorded as a test failure, and whatever was parsed is still returned.
juce::var parsedResource(const char* resourceName)
{
    int size = 0;
    const char* data = QuorinPresetData::getNamedResource(resourceName, size);
    if (data == nullptr)
        return {};
    juce::var document;
    const auto result = juce::JSON::parse(juce::String::fromUTF8(data, size), document);
    EXPECT_TRUE(result.wasOk()) << resourceName << ": " << result.getErrorMessage();
    return document;
}

// Bool, choice and int parameters must be written as JSON integers; float parameters may be
// written as any number.
bool writtenAsWholeNumber(const juce::AudioProcessorParameter* parameter)
{
    return dynamic_cast<const juce::AudioParameterBool*>(parameter) != nullptr ||
           dynamic_cast<const juce::AudioParameterChoice*>(parameter) != nullptr ||
           dynamic_cast<const juce::AudioParameterInt*>(parameter) != nullptr;
}

TEST(FactoryPresets, ResourceListHoldsTheTwentyFiveSourceDocumentsInOrder)
{
    const auto& table = factoryTable();
    // This is an ASSERT so the loop below never indexes past the end of the resource list.
    ASSERT_EQ(QuorinPresetData::namedResourceListSize, static_cast<int>(table.size()));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string fileName = table[i].name + ".json";
        const std::string resourceName = resourceNameFor(fileName);
        EXPECT_EQ(QuorinPresetData::namedResourceList[i], resourceName);
        EXPECT_EQ(QuorinPresetData::originalFilenames[i], fileName);
        EXPECT_STREQ(QuorinPresetData::getNamedResourceOriginalFilename(resourceName.c_str()),
                     fileName.c_str());
        int size = 0;
        const char* data = QuorinPresetData::getNamedResource(resourceName.c_str(), size);
        ASSERT_NE(data, nullptr);
        juce::MemoryBlock source;
        // The embedded bytes must equal the source file byte for byte, not just parse to the same
        // values.
        ASSERT_TRUE(juce::File(QUORIN_PRESET_SOURCE_DIR).getChildFile(fileName).loadFileAsData(source))
            << fileName;
        EXPECT_EQ(juce::MemoryBlock(data, static_cast<std::size_t>(size)), source) << fileName;
    }
    EXPECT_STREQ(QuorinPresetData::namedResourceList[8], "Glitch_Quorin_json");

    // size starts at 7 to show that a lookup miss resets it to 0. A file name given in place of
    // its resource name is a miss.
    int size = 7;
    EXPECT_EQ(QuorinPresetData::getNamedResource("Air and Hiss.json", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(QuorinPresetData::getNamedResourceOriginalFilename("Nothing_json"), nullptr);
}

TEST(FactoryPresets, EveryDocumentDiffersFromTheDefaultsExactlyAsListed)
{
    ParameterHost host;
    for (std::size_t i = 0; i < factoryTable().size(); ++i) {
        const auto& preset = factoryTable()[i];
        SCOPED_TRACE(preset.name);
        const auto document = parsedResource(QuorinPresetData::namedResourceList[i]);
        ASSERT_TRUE(document.isObject());

        // A DynamicObject keeps its properties in insertion order, so these index checks pin down
        // the order in which the keys are written.
        const auto& keys = document.getDynamicObject()->getProperties();
        ASSERT_EQ(keys.size(), 5);
        EXPECT_EQ(keys.getName(0).toString(), "name");
        EXPECT_EQ(keys.getName(1).toString(), "version");
        EXPECT_EQ(keys.getName(2).toString(), "type");
        EXPECT_EQ(keys.getName(3).toString(), "params");
        EXPECT_EQ(keys.getName(4).toString(), "modRouting");
        EXPECT_EQ(document["name"].toString(), juce::String(preset.name));
        EXPECT_TRUE(document["version"].isInt());
        EXPECT_EQ(static_cast<int>(document["version"]), 1);
        EXPECT_EQ(document["type"].toString(), "quorin-plugin-preset");

        // All 52 parameters but "bypass", in the host's order.
        const auto& params = document["params"].getDynamicObject()->getProperties();
        // 52 is the host's parameter count less "bypass", and the loop below must match them one
        // by one in the host's order.
        ASSERT_EQ(params.size(), 52);
        int position = 0;
        for (auto* parameter : host.getParameters()) {
            // Every host parameter is treated as ranged, so each one can convert its default back
            // to a plain value.
            auto* ranged = static_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged->paramID == "bypass")
                continue;
            const std::string id = ranged->paramID.toStdString();
            SCOPED_TRACE(id);
            ASSERT_EQ(params.getName(position++).toString(), ranged->paramID);
            const juce::var& value = params[ranged->paramID];
            // The default as the parameter holds it, which a float round trip may move by a few ulps.
            const double defaultValue = ranged->convertFrom0to1(ranged->getDefaultValue());
            const auto change = preset.changed.find(id);
            if (change != preset.changed.end()) {
                // This keeps the table honest: a listed value that is within 1e-3 of the default
                // would be a change that does nothing.
                EXPECT_GT(std::abs(change->second - defaultValue), 1e-3) << "listed but equal to the default";
            }
            const double expected = change != preset.changed.end() ? change->second : defaultValue;
            // The tolerance is relative above magnitude 1: an expected 2000.0 allows 0.02, while
            // an expected 0.4 allows 1e-5.
            EXPECT_NEAR(static_cast<double>(value), expected, 1e-5 * std::max(1.0, std::abs(expected)));
            if (writtenAsWholeNumber(parameter)) {
                EXPECT_TRUE(value.isInt());
            }
        }
        // The loop above visits only the host's IDs, so a misspelt key in the table would go
        // unnoticed without this check.
        for (const auto& [id, value] : preset.changed)
            EXPECT_NE(host.state.getParameter(id), nullptr) << id;
        // Every document holds internalBlock 1, and since no preset lists it as changed, the loop
        // above also requires 1 to be its default.
        EXPECT_EQ(static_cast<int>(params["internalBlock"]), 1);

        // modRouting must be an array even when a preset has no routes.
        const auto* routes = document["modRouting"].getArray();
        ASSERT_NE(routes, nullptr);
        ASSERT_EQ(routes->size(), static_cast<int>(preset.routes.size()));
        for (std::size_t r = 0; r < preset.routes.size(); ++r) {
            const auto& route = (*routes)[static_cast<int>(r)];
            EXPECT_TRUE(route["source"].isInt());
            EXPECT_EQ(static_cast<int>(route["source"]), preset.routes[r].source);
            EXPECT_EQ(route["target"].toString(), juce::String(preset.routes[r].target));
            // Amounts are compared exactly, since they are written as plain short decimals.
            EXPECT_DOUBLE_EQ(static_cast<double>(route["amount"]), preset.routes[r].amount);
        }
    }
}

} // namespace
