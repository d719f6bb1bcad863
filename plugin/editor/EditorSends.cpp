// The events the editor sends to the page, built by PageEvents and MapDots over the processor.
#include "editor/PluginEditor.h"

#include "corpus/FactoryCorpus.h"
#include "editor/MapDots.h"
#include "editor/PageEvents.h"
#include "processor/PluginProcessor.h"

namespace quorin_plugin {

bool QuorinEditor::canSend() const
{
    return pageHost != nullptr && !closing.load();
}

void QuorinEditor::emit(const juce::String& name, const juce::var& object)
{
    if (!canSend())
        return;
    pageHost->emitEvent(name, object);
    // Only a "viz" can repeat itself; sendViz judges that one.
    if (name != "viz")
        noteChange();
}

juce::File QuorinEditor::factoryFolder() const
{
    return factoryCorpusDir(environment.machineFactoryCorpus);
}

void QuorinEditor::gatherGrainHits()
{
    const auto map = shownMap;
    if (map == nullptr)
        return;
    quorin_plugin::gatherGrainHits(processor.engine(0), *map, seenVizHop[0], pendingHits);
    if (!processor.isLinked())
        quorin_plugin::gatherGrainHits(processor.engine(1), *map, seenVizHop[1], pendingHits);
    keepNewestHits(pendingHits);
}

void QuorinEditor::sendState()
{
    emit("state", stateObject(processor));
}

// An idle window costs nothing: a "viz" that would repeat the last one goes only while something
// changed within the last second (so the page's periodic redraws still see the newest figures),
// and a heat list the page already has is left out (the page keeps its heat).
void QuorinEditor::sendViz()
{
    const auto map = shownMap;
    juce::var heat;
    if (map != nullptr && tickCount % 6 == 0 && processor.engine(0).copyParticleSnapshot(heatSnapshot)) {
        heat = heatList(heatSnapshot, *map, clusterHeat, heatOrder);
        const juce::String heatText = juce::JSON::toString(heat, true);
        if (heatText == sentHeat)
            heat = juce::var();
        else
            sentHeat = heatText;
    }
    const bool hasHits = !pendingHits.empty();
    const juce::var viz = vizObject(processor, pendingHits, heat, auditionDot(processor, map.get()));
    juce::String vizText = juce::JSON::toString(viz, true);
    const std::uint32_t now = environment.milliseconds();
    if (hasHits || vizText != sentViz) {
        sentViz = std::move(vizText);
        noteChange();
    } else if (!isActive(now)) {
        return;
    }
    emit("viz", viz);
}

void QuorinEditor::sendMap(bool force)
{
    auto map = mapToShow(processor.corpusLoader());
    if (map == shownMap && !force)
        return;
    shownMap = std::move(map);
    seenVizHop = {-1, -1};
    sentHeat.clear();
    pendingHits.clear();
    emit("map", mapObject(shownMap.get(), disabledPerCorpusFile(processor.corpusLoader().getEntries())));
}

// The list is large (megabytes for thousands of files), so it goes only when something it shows
// changed: the list, the map its tones come from, the loading flags or the scan; a load's progress
// alone does not count ("viz" carries it).
void QuorinEditor::sendCorpusWhenDue()
{
    auto key = corpusKey(processor, shownMap.get());
    if (!corpusDirty && shownCorpus == key)
        return;
    corpusDirty = false;
    const juce::File factory = factoryFolder();
    emit("corpus", corpusObject(processor, key, factory != juce::File() && factory.isDirectory()));
    shownCorpus = key;
}

void QuorinEditor::sendPresets()
{
    emit("presets", presetsObject(processor.presets()));
}

void QuorinEditor::sendSettings()
{
    sentAudioDeviceChanges = processor.audioDeviceChanges();
    emit("settings", settingsObject(processor));
}

void QuorinEditor::sendParamText(const juce::String& id)
{
    const juce::var text = ptextObject(processor, id);
    if (!text.isVoid())
        emit("ptext", text);
}

void QuorinEditor::sendDropState(bool over)
{
    emit("drop", dropObject(over));
}

} // namespace quorin_plugin
