// The page's actions: each "ui" message type but "hb" and "ready", matched exactly, in one table.
#include "editor/PluginEditor.h"

#include "editor/FileManager.h"
#include "editor/UiFields.h"
#include "params/FaceParams.h"
#include "processor/PluginProcessor.h"
#include "support/Log.h"

#include "editor/PageEvents.h"
#include "support/DataFolder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace quorin_plugin {

namespace {

// Bounds of the page's memory budget in gigabytes; setRamBudget clamps into them, so a request of
// 12 becomes 8 and one of 0.5 becomes 1.
constexpr double kMinRamGB = 1.0;
constexpr double kMaxRamGB = 8.0;

} // namespace

// Null for any id that isFaceParam rejects, so a page message can reach only the face's
// parameters; every handler that uses it does nothing on null.
juce::RangedAudioParameter* QuorinEditor::faceParameter(const juce::String& id) const
{
    return isFaceParam(id) ? processor.parameter(id) : nullptr;
}

void QuorinEditor::setFaceParameter(const juce::var& message)
{
    const juce::String id = stringField(message, "id");
    auto* parameter = faceParameter(id);
    const auto value = valueField(message);
    if (parameter == nullptr || !value)
        return;
    // A gesture the page holds open through "gesture" already spans this change; otherwise the
    // change gets a gesture of its own, so the host sees one begin and one end around each lone
    // set.
    const bool held = heldGestures.count(id) > 0;
    if (!held)
        parameter->beginChangeGesture();
    // The page sends normalised values; clamping keeps a stray 1.3 at 1.0 and -0.2 at 0.0 before
    // the host hears it.
    parameter->setValueNotifyingHost(std::clamp(static_cast<float>(*value), 0.0f, 1.0f));
    if (!held)
        parameter->endChangeGesture();
    // Replies with the parameter's display text, so the page shows the value as the processor
    // formats it.
    sendParamText(id);
}

void QuorinEditor::resetFaceParameter(const juce::var& message)
{
    const juce::String id = stringField(message, "id");
    auto* parameter = faceParameter(id);
    if (parameter == nullptr)
        return;
    // Reset goes through its own begin and end gesture around the default value, which is already
    // in normalised form.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->getDefaultValue());
    parameter->endChangeGesture();
    sendParamText(id);
}

void QuorinEditor::changeGesture(const juce::var& message)
{
    const juce::String id = stringField(message, "id");
    auto* parameter = faceParameter(id);
    if (parameter == nullptr)
        return;
    // heldGestures keeps begin and end paired per id: a second begin is ignored because insert
    // reports no insertion, and an end with no open begin is ignored because erase removes
    // nothing.
    if (boolField(message, "begin")) {
        if (heldGestures.insert(id).second)
            parameter->beginChangeGesture();
    } else if (heldGestures.erase(id) > 0) {
        parameter->endChangeGesture();
    }
}

void QuorinEditor::setRamBudget(const juce::var& message)
{
    // A missing or unusable value leaves the budget unchanged.
    const auto value = valueField(message);
    if (!value)
        return;
    processor.setRamBudget(std::clamp(*value, kMinRamGB, kMaxRamGB));
}

void QuorinEditor::revealSample(int index)
{
    // An index the loader does not know gives an empty path here, and the message does nothing.
    const juce::String path = processor.corpusLoader().getEntry(index).path;
    if (path.isEmpty())
        return;
    // The sample's folder: the sample itself may be gone, its folder is what the user looks for.
    const juce::File folder =
        juce::File::isAbsolutePath(path) ? juce::File(path).getParentDirectory() : juce::File();
    // A folder that could not be shown is only logged; the page gets no reply.
    if (!showFolderInFileManager(folder))
        logMessage("could not show the folder of a sample in the file manager");
}

void QuorinEditor::clearAnalysisCache()
{
    const juce::String folder = processor.cacheFolder();
    // With no cache folder set there is nothing to clear, and nothing is logged.
    if (folder.isEmpty())
        return;
    quorin::CorpusCache(folder.toStdString()).clear();
    logMessage("cache cleared");
}

void QuorinEditor::loadFactorySamples()
{
    const juce::File folder = factoryFolder();
    // factoryFolder gives a default File when there is no factory corpus; that case and a folder
    // that is not there do nothing.
    if (folder == juce::File() || !folder.isDirectory())
        return;
    addSoundFiles(juce::StringArray(folder.getFullPathName()));
}

// The walk runs on the scanner's thread; the page sees it through "corpus" ("scanning").
void QuorinEditor::addSoundFiles(const juce::StringArray& paths)
{
    processor.corpusAddScanned(paths);
}

// Finds the handler by comparing type with each name in turn and calls the first match; a type
// with no entry does nothing. Each lambda captures nothing, so it converts to the plain function
// pointer Action, and the table is built once on first use. Its size, 30, must equal the number of
// entries when one is added or removed.
void QuorinEditor::handlePageAction(const juce::String& type, const juce::var& message)
{
    using Action = void (*)(QuorinEditor&, const juce::var&);
    // Index fields that are not usable numbers make their message do nothing (UiFields.h).
    static const std::array<std::pair<const char*, Action>, 30> actions{{
        {"setParam", [](QuorinEditor& e, const juce::var& m) { e.setFaceParameter(m); }},
        {"gesture", [](QuorinEditor& e, const juce::var& m) { e.changeGesture(m); }},
        {"resetParam", [](QuorinEditor& e, const juce::var& m) { e.resetFaceParameter(m); }},
        {"freeze", [](QuorinEditor& e, const juce::var& m) { e.processor.setFrozen(boolField(m, "on")); }},
        {"reset", [](QuorinEditor& e, const juce::var&) { e.processor.resetEngines(); }},
        {"undo", [](QuorinEditor& e, const juce::var&) { e.processor.undo(); }},
        {"redo", [](QuorinEditor& e, const juce::var&) { e.processor.redo(); }},
        {"presets", [](QuorinEditor& e, const juce::var&) { e.sendPresets(); }},
        {"loadPreset",
         [](QuorinEditor& e, const juce::var& m) {
             e.processor.loadPreset(stringField(m, "name"));
             // Every preset load, save and delete sets presetsDirty, marking the preset list as
             // changed.
             e.presetsDirty = true;
         }},
        {"savePreset",
         [](QuorinEditor& e, const juce::var& m) {
             // An existing user preset is replaced only when the page asked the user first.
             const juce::String name = stringField(m, "name");
             const auto result = e.processor.savePreset(name, boolField(m, "replace"));
             // The save result goes back to the page as "presetSave" together with the name,
             // whether or not the save succeeded.
             e.emit("presetSave", presetSaveObject(name, result));
             e.presetsDirty = true;
         }},
        {"deletePreset",
         [](QuorinEditor& e, const juce::var& m) {
             e.processor.removePreset(stringField(m, "name"));
             e.presetsDirty = true;
         }},
        {"corpus", [](QuorinEditor& e, const juce::var&) { e.corpusDirty = true; }},
        {"addFiles", [](QuorinEditor& e, const juce::var&) { e.chooseFiles(false); }},
        {"addFolder", [](QuorinEditor& e, const juce::var&) { e.chooseFiles(true); }},
        {"removeFile",
         [](QuorinEditor& e, const juce::var& m) {
             // The corpus calls take a list of indices; a page message names just one, wrapped as
             // a one-element list.
             if (const auto index = indexField(m))
                 e.processor.corpusRemove({*index});
         }},
        {"mute",
         [](QuorinEditor& e, const juce::var& m) {
             if (const auto index = indexField(m))
                 e.processor.corpusSetMuted({*index}, boolField(m, "on"));
         }},
        {"solo",
         [](QuorinEditor& e, const juce::var& m) {
             if (const auto index = indexField(m))
                 e.processor.corpusSetSoloed({*index}, boolField(m, "on"));
         }},
        {"unsoloAll", [](QuorinEditor& e, const juce::var&) { e.processor.corpusClearSolo(); }},
        {"audition",
         [](QuorinEditor& e, const juce::var& m) {
             if (const auto index = indexField(m))
                 e.processor.auditionToggle(*index);
         }},
        {"auditionStop", [](QuorinEditor& e, const juce::var&) { e.processor.auditionStop(); }},
        {"clearCorpus",
         [](QuorinEditor& e, const juce::var&) { e.processor.corpusSetEntries({}, "Clear samples"); }},
        {"locate",
         [](QuorinEditor& e, const juce::var& m) {
             if (const auto index = indexField(m))
                 e.locateFile(*index);
         }},
        {"revealFile",
         [](QuorinEditor& e, const juce::var& m) {
             if (const auto index = indexField(m))
                 e.revealSample(*index);
         }},
        {"loadFactory", [](QuorinEditor& e, const juce::var&) { e.loadFactorySamples(); }},
        {"dropHint",
         [](QuorinEditor&, const juce::var&) {
             logMessage(
                 "a drop reached the page instead of the editor: the web view still holds drag registration");
         }},
        {"settings", [](QuorinEditor& e, const juce::var&) { e.sendSettings(); }},
        {"setSetting",
         [](QuorinEditor& e, const juce::var& m) {
             // Only "ramGB" changes anything; every setSetting is still answered with the full
             // settings, so the page shows current values even for a key that was not applied.
             if (stringField(m, "key") == "ramGB")
                 e.setRamBudget(m);
             e.sendSettings();
         }},
        {"chooseCache", [](QuorinEditor& e, const juce::var&) { e.chooseCacheFolder(); }},
        {"clearCache", [](QuorinEditor& e, const juce::var&) { e.clearAnalysisCache(); }},
        {"openLogs",
         [](QuorinEditor&, const juce::var&) {
             if (!showFolderInFileManager(logFile().getParentDirectory()))
                 logMessage("could not show the log folder in the file manager");
         }},
    }};
    // Names are compared as juce::String against the C strings, so the match is exact and
    // case-sensitive.
    for (const auto& [name, action] : actions) {
        if (type == name) {
            action(*this, message);
            return;
        }
    }
}

} // namespace quorin_plugin
