// A host project may come from anyone: reading a state blob must refuse what it cannot use and give a
// parameter tree whose values and routes the framework and the modulation system read as finite
// numbers, never crashing, recursing without bound or expanding entities.
#include "PluginFuzzEnvironment.h"

#include "ModRouting.h"
#include "StateFormat.h"

#include <cmath>

namespace {

using quorin_fuzz::PluginFuzzEnvironment;

quorin_fuzz::Bytes blob(const juce::ValueTree& parameters, const juce::String& presetName,
                        const std::vector<quorin_plugin::SavedSample>& samples)
{
    juce::MemoryBlock block;
    quorin_plugin::writeStateBlob(block, parameters, presetName, samples);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    return {bytes, bytes + block.getSize()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    auto& environment = PluginFuzzEnvironment::get();
    std::vector<quorin_fuzz::Bytes> seeds;
    seeds.push_back(blob(environment.host.state.copyState(), "Default", {}));
    for (auto* parameter : environment.host.getParameters())
        parameter->setValueNotifyingHost(0.3f);
    auto routing =
        environment.host.state.state.getOrCreateChildWithName(quorin_plugin::tree::modRouting, nullptr);
    routing.appendChild(juce::ValueTree("Route", {{"source", 0}, {"target", "stickiness"}, {"amount", 0.4}}),
                        nullptr);
    routing.appendChild(juce::ValueTree("Route", {{"source", 5}, {"target", "polyphony"}, {"amount", -0.6}}),
                        nullptr);
    seeds.push_back(
        blob(environment.host.state.copyState(), "Night & Day <1>",
             {{"/sounds/kick.wav", true, false, true}, {"/sounds/\xc3\xbc.wav", false, true, false}}));
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& environment = PluginFuzzEnvironment::get();
    const auto state =
        quorin_plugin::readStateBlob(data, static_cast<int>(size), environment.host.state.state.getType());
    if (!state || !state->parameters.isValid())
        return 0;
    environment.host.state.replaceState(state->parameters);
    environment.checkParameters();
    for (const auto& route : quorin_plugin::readRouting(environment.host.state.state))
        if (!std::isfinite(route.amount))
            __builtin_trap();
    return 0;
}
