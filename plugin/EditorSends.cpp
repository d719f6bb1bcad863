// The events the editor sends to the page, built by PageEvents and MapDots over the processor.
#include "PluginEditor.h"

#include "FactoryCorpus.h"
#include "MapDots.h"
#include "PageEvents.h"
#include "PluginProcessor.h"

namespace quorin_plugin {

// Nothing is sent without a page host or once closing is set.
bool QuorinEditor::canSend() const
{
    return pageHost != nullptr && !closing.load();
}

void QuorinEditor::emit(const juce::String& name, const juce::var& object)
{
    if (canSend())
        pageHost->emitEvent(name, object);
}

juce::File QuorinEditor::factoryFolder() const
{
    return factoryCorpusDir(environment.machineFactoryCorpus);
}

void QuorinEditor::gatherGrainHits()
{
    // A local copy keeps the map in reach even if sendMap replaces shownMap.
    const auto map = shownMap;
    if (map == nullptr)
        return;
    quorin_plugin::gatherGrainHits(processor.engines[0], *map, seenVizHop[0], pendingHits);
    // In link mode engine 1 gets no hops, so only engine 0 is gathered.
    if (!processor.linked.load())
        quorin_plugin::gatherGrainHits(processor.engines[1], *map, seenVizHop[1], pendingHits);
    keepNewestHits(pendingHits);
}

void QuorinEditor::sendState()
{
    emit("state", stateObject(processor));
}

void QuorinEditor::sendViz()
{
    const auto map = shownMap;
    juce::var heat;
    // Heat is built on every 6th tick (0, 6, 12, …) and only when a snapshot was copied; otherwise
    // it stays void and the "viz" event goes without it.
    if (map != nullptr && tickCount % 6 == 0 && processor.engines[0].copyParticleSnapshot(heatSnapshot))
        heat = heatList(heatSnapshot, *map, clusterHeat, heatOrder);
    emit("viz", vizObject(processor, pendingHits, heat, auditionDot(processor, map.get())));
}

void QuorinEditor::sendMap(bool force)
{
    auto map = mapToShow(processor.loaderThread);
    // An unchanged map is sent again only when forced.
    if (map == shownMap && !force)
        return;
    shownMap = std::move(map);
    // Hit marks and pending hits refer to the old map's dots, so a new map restarts both.
    seenVizHop = {-1, -1};
    pendingHits.clear();
    emit("map", mapObject(shownMap.get(), disabledPerCorpusFile(processor.loaderThread.getEntries())));
}

void QuorinEditor::sendCorpus()
{
    const juce::File factory = factoryFolder();
    // Reported as available only for a non-empty folder path that exists as a directory.
    emit("corpus", corpusObject(processor, shownMap.get(), factory != juce::File() && factory.isDirectory()));
}

void QuorinEditor::sendPresets()
{
    emit("presets", presetsObject(processor.presetManager));
}

void QuorinEditor::sendSettings()
{
    // Records the device change count this send reflects.
    sentAudioDeviceChanges = processor.audioDevices.changes();
    emit("settings", settingsObject(processor));
}

void QuorinEditor::sendParamText(const juce::String& id)
{
    const juce::var text = ptextObject(processor, id);
    // Void means the tree has no such parameter, and nothing is sent.
    if (!text.isVoid())
        emit("ptext", text);
}

void QuorinEditor::sendDropState(bool over)
{
    emit("drop", dropObject(over));
}

} // namespace quorin_plugin
