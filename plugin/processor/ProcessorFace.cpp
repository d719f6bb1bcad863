// The window's face of the processor: thin forwards to the members that do the work, so that the
// editor never reaches into them.

#include "processor/PluginProcessor.h"

#include "support/Settings.h"

namespace quorin_plugin {

namespace {

constexpr double kBytesPerGB = 1073741824.0;

} // namespace

juce::RangedAudioParameter* QuorinProcessor::parameter(const juce::String& id) const
{
    return apvts.getParameter(id);
}

const juce::AudioProcessorValueTreeState& QuorinProcessor::parameters() const
{
    return apvts;
}

// A step may change many parameters at once (a preset load), and so may a preset.
void QuorinProcessor::undo()
{
    // The guard lives until the function returns, so every parameter change the undo step makes
    // falls inside one batch, which the offline audio path takes whole rather than part-way.
    const auto batch = settingsChanges.batch();
    undoManager.undo();
}

void QuorinProcessor::redo()
{
    const auto batch = settingsChanges.batch();
    undoManager.redo();
}

bool QuorinProcessor::canUndo() const
{
    return undoManager.canUndo();
}

bool QuorinProcessor::canRedo() const
{
    return undoManager.canRedo();
}

// While frozen, engineControls sends a spectral weight of zero to the engines, whatever the
// parameter and its modulation say.
void QuorinProcessor::setFrozen(bool on)
{
    frozen.store(on);
}

bool QuorinProcessor::isFrozen() const
{
    return frozen.load();
}

void QuorinProcessor::resetEngines()
{
    // Only the engines of the active set are flagged, and only a request is stored here; a set
    // still being handed over is not flagged.
    for (auto& engine : engines.active().engines)
        engine.resetRequested.store(true);
}

bool QuorinProcessor::isLinked() const
{
    // processBlock stores this after each block it processes, so it reflects the active setup as
    // of the last block, not a setup built since.
    return linked.load();
}

const quorin::Engine& QuorinProcessor::engine(std::size_t index) const
{
    return engines[index];
}

std::int32_t QuorinProcessor::latencyInSamples() const
{
    return latencySamples.load();
}

double QuorinProcessor::hostRate() const
{
    return hostSampleRate.load();
}

juce::String QuorinProcessor::presetName() const
{
    return presetManager.currentName;
}

void QuorinProcessor::loadPreset(const juce::String& name)
{
    const auto batch = settingsChanges.batch();
    presetManager.load(name);
}

PresetSave QuorinProcessor::savePreset(const juce::String& name, bool replaceExisting)
{
    return presetManager.save(name, replaceExisting);
}

void QuorinProcessor::removePreset(const juce::String& name)
{
    presetManager.remove(name);
}

const PresetManager& QuorinProcessor::presets() const
{
    return presetManager;
}

void QuorinProcessor::onPresetsChanged(std::function<void()> callback)
{
    presetManager.onChanged = std::move(callback);
}

void QuorinProcessor::auditionToggle(int index)
{
    audition.auditionToggle(index);
}

void QuorinProcessor::auditionStop()
{
    audition.auditionStop();
}

const Audition& QuorinProcessor::auditionState() const
{
    return audition;
}

const CorpusLoaderThread& QuorinProcessor::corpusLoader() const
{
    return loaderThread;
}

bool QuorinProcessor::scanningFiles() const
{
    return sampleScanner.busy();
}

const quorin::AnalysisParams& QuorinProcessor::analysisSettings() const
{
    return analysisParams;
}

juce::String QuorinProcessor::cacheFolder() const
{
    // The loader's mutex guards its cache pointer; without a cache the folder comes back as an
    // empty string.
    const juce::ScopedLock lock(loaderThread.mutex);
    return loaderThread.cache == nullptr ? juce::String()
                                         : juce::String::fromUTF8(loaderThread.cache->folder.c_str());
}

void QuorinProcessor::setCacheFolder(const juce::File& folder)
{
    // The choice is stored first and then applied to the loader.
    storeSetting(settingKey::cacheFolder, folder.getFullPathName());
    loaderThread.setCacheDirectory(folder);
}

void QuorinProcessor::setRamBudget(double gigabytes)
{
    storeSetting(settingKey::ramBudgetGB, gigabytes);
    // The conversion truncates toward zero, and the loader reads the budget atomically, so it may
    // take effect during a load.
    loaderThread.ramBudgetBytes.store(static_cast<std::uint64_t>(gigabytes * kBytesPerGB));
    // A smaller budget leaves less room for what the undo history keeps loaded.
    sampleHistory.keepWithinBudget();
}

double QuorinProcessor::ramBudgetGB() const
{
    // Without a settings file the default budget stands in.
    return settings == nullptr ? kDefaultRamBudgetGB
                               : settings->getDoubleValue(settingKey::ramBudgetGB, kDefaultRamBudgetGB);
}

double QuorinProcessor::storedUiScale()
{
    // Re-reads the file first, so the scale comes from what is stored rather than from the copy
    // held in memory; unlike ramBudgetGB, this needs a settings file to exist.
    settings->reload();
    return uiScaleSetting(*settings);
}

std::uint32_t QuorinProcessor::audioDeviceChanges() const
{
    return audioDevices.changes();
}

const juce::String& QuorinProcessor::audioDeviceProblem() const
{
    return audioDevices.problem();
}

juce::AudioProcessorValueTreeState& QuorinProcessor::parameters()
{
    return apvts;
}

juce::UndoManager& QuorinProcessor::undoHistory()
{
    return undoManager;
}

CorpusLoaderThread& QuorinProcessor::corpusLoader()
{
    return loaderThread;
}

EngineSwap& QuorinProcessor::engineSwap()
{
    return engines;
}

PresetManager& QuorinProcessor::presets()
{
    return presetManager;
}

const juce::PropertiesFile* QuorinProcessor::settingsFile() const
{
    return settings.get();
}

} // namespace quorin_plugin
