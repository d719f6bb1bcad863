// A host project may come from anyone: restoring its state blob must refuse what it cannot use and
// leave every parameter and route a finite number the framework and the modulation system can use,
// never crashing, hanging, recursing without bound or expanding entities.
#include "PluginFuzzEnvironment.h"

#include "params/ModRouting.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace {

using quorin_fuzz::PluginFuzzEnvironment;

// The plug-in's processor, restored again and again; its loading thread meets whatever paths the
// blobs name (nothing but regular files is ever opened, and relative paths count as missing).
quorin_plugin::QuorinProcessor& processor()
{
    static auto* instance = [] {
        PluginFuzzEnvironment::get();
        return new quorin_plugin::QuorinProcessor();
    }();
    return *instance;
}

quorin_fuzz::Bytes savedState()
{
    juce::MemoryBlock block;
    processor().getStateInformation(block);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    return {bytes, bytes + block.getSize()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    auto& p = processor();
    std::vector<quorin_fuzz::Bytes> seeds{savedState()};
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost(0.3f);
    auto routing = p.parameters().state.getChildWithName(quorin_plugin::tree::modRouting);
    routing.appendChild(juce::ValueTree("Route", {{"source", 0}, {"target", "stickiness"}, {"amount", 0.4}}),
                        nullptr);
    routing.appendChild(juce::ValueTree("Route", {{"source", 5}, {"target", "polyphony"}, {"amount", -0.6}}),
                        nullptr);
    p.presets().currentName = "Night & Day <1>";
    std::vector<quorin_plugin::CorpusLoaderThread::Entry> entries(3);
    entries[0].path = "/sounds/kick.wav";
    entries[0].muted = true;
    entries[1].path = "relative/\xc3\xbc.wav";
    entries[1].soloed = true;
    entries[2].path = "C:\\Samples\\pad.wav";
    entries[2].selected = true;
    p.corpusLoader().setEntries(entries);
    seeds.push_back(savedState());
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    p.setStateInformation(data, static_cast<int>(size));
    PluginFuzzEnvironment::checkParameters(p);
    for (const auto& route : quorin_plugin::readRouting(p.parameters().state))
        if (!std::isfinite(route.amount))
            __builtin_trap();
    return 0;
}
