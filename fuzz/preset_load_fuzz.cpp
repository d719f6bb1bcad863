// Preset files are shared between users: loading any file must either change nothing or apply
// values each parameter can hold, and never crash, hang or read without bound.
#include "ParameterHost.h"
#include "PluginFuzzEnvironment.h"

#include "QuorinPresetData.h"
#include "corpus/SampleListEdits.h"
#include "params/ModRouting.h"
#include "state/PresetManager.h"

namespace {

using quorin_fuzz::PluginFuzzEnvironment;

// A parameter tree of the real layout and presets over it, recording into an undo history as the
// processor's do (the tree itself records nothing).
struct PresetFuzzHost {
    juce::UndoManager undo{30000, 30};
    quorin_test::ParameterHost host;
    quorin_plugin::PresetManager presets{
        host.state, undo, juce::File(PluginFuzzEnvironment::get().scratch.path()).getChildFile("Presets")};

    PresetFuzzHost()
    {
        // Reads a loaded sample list as the processor does before it compares and sets it.
        presets.applySamples = [](const juce::var& samples) {
            for (const auto& entry : quorin_plugin::presetSampleEntries(samples))
                if (entry.path.isEmpty())
                    __builtin_trap();
        };
    }

    static PresetFuzzHost& get()
    {
        static auto* fuzzHost = new PresetFuzzHost();
        return *fuzzHost;
    }
};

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
    auto& fuzzHost = PresetFuzzHost::get();
    auto& manager = fuzzHost.presets;
    std::vector<quorin_fuzz::Bytes> seeds;
    const auto saved = [&](const char* name) {
        manager.save(name, true);
        seeds.push_back(quorin_fuzz::ScratchFolder::read(
            manager.presetsDir.getChildFile(juce::String(name) + ".json").getFullPathName().toStdString()));
    };
    saved("Defaults");
    for (auto* parameter : fuzzHost.host.getParameters())
        parameter->setValueNotifyingHost(0.7f);
    auto routing =
        fuzzHost.host.state.state.getOrCreateChildWithName(quorin_plugin::tree::modRouting, nullptr);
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
    auto& fuzzHost = PresetFuzzHost::get();
    PluginFuzzEnvironment::get().scratch.put("Presets/Input.json", data, size);
    fuzzHost.presets.load("Input");
    PluginFuzzEnvironment::checkParameters(fuzzHost.host);
    quorin_plugin::readRouting(fuzzHost.host.state.state);
    return 0;
}
