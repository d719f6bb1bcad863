/*
 * Builds the var objects of the events the editor sends to the page, reading the processor, its
 * two engines, the corpus loading thread and the preset manager. Each builder fills a fresh
 * DynamicObject and releases it into a var as it returns. vizObject takes the hits and heat that
 * MapDots gathered and empties the hit list. corpusObject copies the sample list once and derives
 * the rows, the disabled flags and the summary from that one copy. Small helpers map a load state
 * to a word, progress to 0..1 and a signal level to a meter position.
 */
#include "editor/PageEvents.h"

#include "params/FaceParams.h"
#include "params/JsonNumbers.h"
#include "processor/PluginProcessor.h"
#include "state/PresetManager.h"
#include "support/ProductInfo.h"
#include "support/Settings.h"

#include "analysis/LoadStatus.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorin_plugin {

namespace {

using Object = std::unique_ptr<juce::DynamicObject>;

// Held in a unique_ptr so an early return frees the object; callers release it into a var only
// once it is filled.
Object newObject()
{
    return std::make_unique<juce::DynamicObject>();
}

// The meter's position for a signal level: 0 at 0.005 and below, 1 at 5 and above, even in decibels
// between; a level that is not a number counts as silence.
double energyOf(float level)
{
    // NaN becomes 0, and the floor of 1e-9 keeps log10 away from zero and negative input.
    const float l = std::isnan(level) ? 0.0f : level;
    // Level 5 gives (0 + 60) / 60 = 1, level 0.05 gives (-40 + 60) / 60 ≈ 0.33, and level 0.005
    // gives 0.
    const float e = (20.0f * std::log10(std::max(l, 1e-9f) / 5.0f) + 60.0f) / 60.0f;
    return std::clamp(e, 0.0f, 1.0f);
}

} // namespace

const char* loadStatusWord(std::int32_t status)
{
    // Each known LoadStatus value has its own word; any other integer falls to "pending".
    switch (status) {
    case quorin::LoadStatus::Loading:
        return "loading";
    case quorin::LoadStatus::Done:
        return "done";
    case quorin::LoadStatus::Missing:
        return "missing";
    case quorin::LoadStatus::Failed:
        return "failed";
    case quorin::LoadStatus::Rejected:
        return "rejected";
    default:
        return "pending";
    }
}

namespace {

// The loader's progress made fit for a bar: 0..1, 0 when not a number.
double progressOf(const CorpusLoaderThread& loader)
{
    return std::clamp(finiteOr(loader.loader.progress(), 0.0), 0.0, 1.0);
}

// Preset names of the "*.json" files directly in folder, sorted by full path ignoring case.
juce::StringArray presetNamesIn(const juce::File& folder)
{
    // Files only, not searched in subfolders.
    auto files = folder.findChildFiles(juce::File::findFiles, false, "*.json");
    // All files share one folder, so ordering by full path orders them by name, ignoring case.
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
    });
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getFileNameWithoutExtension());
    return names;
}

juce::var fileObject(const CorpusLoaderThread::Entry& entry, const std::vector<float>& tones)
{
    // A tone is sent only for an entry in the corpus with a non-negative mean from fileTones;
    // every other entry gets -1.
    const bool toned = entry.fileIndex >= 0 && static_cast<std::size_t>(entry.fileIndex) < tones.size() &&
                       tones[static_cast<std::size_t>(entry.fileIndex)] >= 0.0f;
    auto file = newObject();
    // The text after the last slash; a path without a slash is kept whole.
    file->setProperty("name", entry.path.fromLastOccurrenceOf("/", false, false));
    file->setProperty("path", entry.path);
    file->setProperty("st", loadStatusWord(entry.status));
    file->setProperty("muted", entry.muted);
    file->setProperty("soloed", entry.soloed);
    file->setProperty("sec", finiteOr(entry.seconds, 0.0));
    file->setProperty("ci", entry.fileIndex);
    file->setProperty("msg", entry.message);
    file->setProperty("b", toned ? finiteOr(tones[static_cast<std::size_t>(entry.fileIndex)], -1.0) : -1.0);
    return file.release();
}

// Sends every element as an int, as the uint8 flags of "dis" need.
template <typename Value> juce::var arrayOf(const std::vector<Value>& values)
{
    juce::Array<juce::var> array;
    for (const auto value : values)
        array.add(static_cast<int>(value));
    return array;
}

} // namespace

double latencyMs(const QuorinProcessor& processor)
{
    const double rate = processor.hostRate();
    // Catches a zero, negative or NaN host rate. Otherwise 480 samples at 48000 Hz give 10 ms.
    if (!(rate > 0.0))
        return 0.0;
    return finiteOr(processor.latencyInSamples() * 1000.0 / rate, 0.0);
}

juce::var stateObject(const QuorinProcessor& processor)
{
    auto object = newObject();
    object->setProperty("p", paramsVar(processor.parameters()));
    object->setProperty("frozen", processor.isFrozen());
    object->setProperty("undoOk", processor.canUndo());
    object->setProperty("redoOk", processor.canRedo());
    object->setProperty("preset", processor.presetName());
    object->setProperty("latencyMs", latencyMs(processor));
    return object.release();
}

juce::var vizObject(const QuorinProcessor& processor, GrainHits& hits, const juce::var& heat,
                    std::int32_t auditionDot)
{
    const auto& first = processor.engine(0);
    const auto& second = processor.engine(1);
    // When linked, only the first engine's load, underruns and particle cap are counted; the
    // second engine's are left out.
    const bool linked = processor.isLinked();

    juce::Array<juce::var> bands;
    // The mel bands come from the first engine only, rounded to six decimals.
    for (const auto& band : first.melSnapshot)
        bands.add(roundedTo(band.load(std::memory_order_relaxed), 6));
    juce::Array<juce::var> hitList;
    for (const auto& [dot, gain] : hits)
        hitList.add(juce::Array<juce::var>{dot, roundedTo(gain, 4)});
    // Emptied once copied, so each hit reaches the page in one "viz" only.
    hits.clear();

    double cpu = finiteOr(first.load, 0.0);
    juce::int64 drops = first.underruns;
    // Throttled means an engine's particle cap is below kMaxParticles.
    bool throttled = first.particleCap < quorin::Engine::kMaxParticles;
    if (!linked) {
        cpu += finiteOr(second.load, 0.0);
        drops += second.underruns;
        throttled = throttled || second.particleCap < quorin::Engine::kMaxParticles;
    }

    auto audition = newObject();
    audition->setProperty("i", processor.auditionState().auditionIndex.load());
    audition->setProperty("on", processor.auditionState().auditionPlaying != 0);
    audition->setProperty("ci", auditionDot);

    auto object = newObject();
    object->setProperty("p", paramsVar(processor.parameters()));
    object->setProperty("frozen", processor.isFrozen());
    object->setProperty("undoOk", processor.canUndo());
    object->setProperty("redoOk", processor.canRedo());
    object->setProperty("bands", bands);
    object->setProperty("energy", energyOf(first.level));
    object->setProperty("hits", hitList);
    // With no heat to show, the key is left out rather than sent empty.
    if (!heat.isVoid() && !heat.isUndefined())
        object->setProperty("heat", heat);
    object->setProperty("cpu", cpu);
    object->setProperty("drops", drops);
    object->setProperty("throttled", throttled);
    object->setProperty("effP", first.effectiveParticles.load());
    object->setProperty("latencyMs", latencyMs(processor));
    object->setProperty("loading", processor.corpusLoader().loading.load());
    object->setProperty("progress", progressOf(processor.corpusLoader()));
    object->setProperty("mapping", processor.corpusLoader().mapping.load());
    object->setProperty("aud", audition.release());
    return object.release();
}

juce::String corpusSummary(const std::vector<CorpusLoaderThread::Entry>& entries)
{
    int count = 0;
    double seconds = 0.0;
    for (const auto& entry : entries) {
        // Only loaded entries with a file count towards the number and the length.
        if (entry.status == quorin::LoadStatus::Done && entry.file != nullptr) {
            ++count;
            seconds += finiteOr(entry.seconds, 0.0);
        }
    }
    juce::String duration;
    // 5400 s reads "1.5 h", 90 s reads "1.5 min" and 59 s reads "59.0 s".
    if (seconds >= 3600.0)
        duration = juce::String(seconds / 3600.0, 1) + " h";
    else if (seconds >= 60.0)
        duration = juce::String(seconds / 60.0, 1) + " min";
    else
        duration = juce::String(seconds, 1) + " s";
    // One loaded file of 12 s reads "1 file / 12.0 s".
    return juce::String(count) + (count == 1 ? " file" : " files") + " / " + duration;
}

CorpusKey corpusKey(const QuorinProcessor& processor, const quorin::ClusterMap* shownMap)
{
    const auto& loader = processor.corpusLoader();
    // The map is compared by pointer, so a newly published map counts as a change even if its
    // contents are the same.
    return {loader.listRevision(), shownMap, loader.loading.load(), loader.mapping.load(),
            processor.scanningFiles()};
}

juce::var corpusObject(const QuorinProcessor& processor, CorpusKey& key, bool factoryAvailable)
{
    // One copy of the list serves the rows, the disabled flags and the summary alike.
    const auto entries = processor.corpusLoader().getEntries(key.listRevision);
    // Tones come from the map the key was made with, so the event matches its key.
    const auto tones = fileTones(key.shownMap);
    juce::Array<juce::var> files;
    for (const auto& entry : entries)
        files.add(fileObject(entry, tones));

    auto object = newObject();
    object->setProperty("files", files);
    object->setProperty("dis", arrayOf(disabledPerCorpusFile(entries)));
    object->setProperty("summary", corpusSummary(entries));
    object->setProperty("loading", key.loading);
    // Progress is read fresh here; it is not part of the key.
    object->setProperty("progress", progressOf(processor.corpusLoader()));
    object->setProperty("mapping", key.mapping);
    object->setProperty("scanning", key.scanning);
    object->setProperty("factory", factoryAvailable);
    return object.release();
}

juce::var presetsObject(const PresetManager& presets)
{
    // Factory names come first. A user file with the same name is skipped, so each name appears
    // once.
    juce::StringArray names = presetNamesIn(presets.presetsDir.getChildFile("Factory"));
    for (const auto& name : presetNamesIn(presets.presetsDir))
        if (!names.contains(name))
            names.add(name);

    juce::Array<juce::var> factory, user;
    for (const auto& name : names)
        (presets.isFactoryPreset(name) ? factory : user).add(name);

    auto object = newObject();
    object->setProperty("factory", factory);
    object->setProperty("user", user);
    object->setProperty("current", presets.currentName);
    return object.release();
}

juce::var presetSaveObject(const juce::String& name, PresetSave result)
{
    // In the order of PresetSave.
    static const char* const words[] = {"saved", "badName", "factoryName", "exists", "failed"};
    auto object = newObject();
    object->setProperty("name", name);
    object->setProperty("result", words[static_cast<std::size_t>(result)]);
    return object.release();
}

juce::var locateRefusedObject(const juce::File& chosen)
{
    auto object = newObject();
    object->setProperty("name", chosen.getFileName());
    return object.release();
}

juce::var settingsObject(const QuorinProcessor& processor)
{
    auto object = newObject();
    // The key is left out when the tree has no such parameter. Otherwise a stored value above 0.5
    // reads as on.
    if (const auto* autoThrottle = processor.parameter("autoThrottle"))
        object->setProperty("autoThrottle", autoThrottle->getValue() > 0.5f);
    object->setProperty("ramGB", finiteOr(processor.ramBudgetGB(), kDefaultRamBudgetGB));
    object->setProperty("cache", processor.cacheFolder());
    object->setProperty("version", productVersion());
    object->setProperty("build", buildIdentifier());
    // Only the standalone program has a device of its own to be missing.
    if (processor.audioDeviceProblem().isNotEmpty())
        object->setProperty("audio", processor.audioDeviceProblem());
    return object.release();
}

juce::var ptextObject(const QuorinProcessor& processor, const juce::String& id)
{
    const auto* parameter = processor.parameter(id);
    // An unknown id gives a void var, not an object.
    if (parameter == nullptr)
        return {};
    auto object = newObject();
    object->setProperty("id", id);
    object->setProperty("t", faceParamText(*parameter));
    return object.release();
}

juce::var dropObject(bool over)
{
    auto object = newObject();
    object->setProperty("over", over);
    return object.release();
}

} // namespace quorin_plugin
