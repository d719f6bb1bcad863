// Preset files are shared between users: loading any file must either change nothing or apply
// values each parameter can hold, and never crash, hang or read without bound.
#include "PluginFuzzEnvironment.h"

#include "ModRouting.h"
#include "PresetManager.h"
#include "QuorinPresetData.h"
#include "SampleListEdits.h"

namespace {

using quorin_fuzz::PluginFuzzEnvironment;

quorin_plugin::PresetManager& presets()
{
    static auto* manager = [] {
        auto& environment = PluginFuzzEnvironment::get();
        auto* presetManager =
            new quorin_plugin::PresetManager(environment.host.state, environment.undo,
                                             juce::File(environment.scratch.path()).getChildFile("Presets"));
        // Reads a loaded sample list as the processor does before it compares and sets it.
        presetManager->applySamples = [](const juce::var& samples) {
            for (const auto& entry : quorin_plugin::presetSampleEntries(samples))
                if (entry.path.isEmpty())
                    __builtin_trap();
        };
        return presetManager;
    }();
    return *manager;
}

juce::var sampleList()
{
    juce::Array<juce::var> samples;
    for (const char* path : {"/sounds/kick.wav", "/sounds/a b/pad.flac"}) {
        auto* sample = new juce::DynamicObject();
        sample->setProperty("path", path);
        sample->setProperty("muted", true);
        sample->setProperty("soloed", false);
        samples.add(juce::var(sample));
    }
    return samples;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    auto& environment = PluginFuzzEnvironment::get();
    auto& manager = presets();
    std::vector<quorin_fuzz::Bytes> seeds;
    const auto saved = [&](const char* name) {
        manager.save(name);
        seeds.push_back(quorin_fuzz::ScratchFolder::read(
            manager.presetsDir.getChildFile(juce::String(name) + ".json").getFullPathName().toStdString()));
    };
    saved("Defaults");
    for (auto* parameter : environment.host.getParameters())
        parameter->setValueNotifyingHost(0.7f);
    auto routing =
        environment.host.state.state.getOrCreateChildWithName(quorin_plugin::tree::modRouting, nullptr);
    routing.appendChild(juce::ValueTree("Route", {{"source", 3}, {"target", "mix"}, {"amount", -0.25}}),
                        nullptr);
    routing.appendChild(juce::ValueTree("Route", {{"source", 9}, {"target", "inLpf"}, {"amount", 1.5}}),
                        nullptr);
    manager.collectSamples = [] { return sampleList(); };
    saved("Everything");
    manager.collectSamples = nullptr;
    for (int i = 0; i < QuorinPresetData::namedResourceListSize; ++i) {
        int size = 0;
        const auto* data = QuorinPresetData::getNamedResource(QuorinPresetData::namedResourceList[i], size);
        seeds.emplace_back(data, data + size);
    }
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& environment = PluginFuzzEnvironment::get();
    environment.scratch.put("Presets/Input.json", data, size);
    presets().load("Input");
    environment.checkParameters();
    quorin_plugin::readRouting(environment.host.state.state);
    return 0;
}
