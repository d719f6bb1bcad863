/*
 * Loads, saves and deletes JSON preset documents. A load picks the factory file before the user
 * file, reads it through readDocument (size limit, prescan, parse to an object), turns it into a
 * PresetContent and applies it only after all of it has been read: parameter values, then routes,
 * then samples through applySamples, all in one undo transaction. A save builds the document from
 * the current parameters, routes and collectSamples and writes it through a temporary file.
 * currentName and onChanged are the state that load, save and remove share with their callers.
 */
#include "state/PresetManager.h"

#include "analysis/PosixFile.h"
#include "params/ModRouting.h"
#include "params/NumberValue.h"
#include "params/ParameterSteps.h"
#include "state/JsonPrescan.h"
#include "support/Log.h"

#include <optional>
#include <vector>

namespace quorin_plugin {

namespace {

// Applied after illegal characters are removed, so the limit counts only the characters that stay.
constexpr int kMaxNameCharacters = 80;
const juce::Identifier kName{"name"}, kVersion{"version"}, kType{"type"}, kParams{"params"},
    kModRouting{"modRouting"}, kSamples{"samples"};
// Written into every saved document; nothing in this file checks it on load.
const char* const kDocumentType = "quorin-plugin-preset";
// Left out of both saving and loading, so a load never changes the bypass state.
const char* const kBypassId = "bypass";

// One route as read from a document; the target text is not checked against parameter IDs here.
struct Route {
    int source = 0;
    juce::String target;
    double amount = 0.0;
};

// What a preset document asks for, checked completely before any of it is applied.
struct PresetContent {
    // Every parameter but "bypass", with the value to take.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> values;
    std::vector<Route> routes;
    juce::var samples; // an array, or void when the document has none
};

// The JSON object of a preset file (an array is not one), or void when the file is not a regular file within
// the size limit, is nested too deeply or does not hold a JSON object.
juce::var readDocument(const juce::File& file)
{
    auto input = quorin::PosixFile::openRegularForReading(file.getFullPathName().toStdString());
    // The size comes from the opened file, so an oversized file is refused before a single byte is
    // read.
    if (!input.valid() || input.info().size > static_cast<std::uint64_t>(kMaxPresetFileBytes))
        return {};
    // One byte more than announced notices a file that grew since it was opened.
    juce::HeapBlock<char> bytes(input.info().size + 1);
    const std::size_t read = input.readUpTo(bytes.get(), input.info().size + 1);
    // Only a read past the limit is refused: a file announced at exactly 4 MiB that grew yields 4
    // MiB + 1 bytes and fails here.
    if (read > static_cast<std::size_t>(kMaxPresetFileBytes))
        return {};
    const auto text = juce::String::createStringFromData(bytes.get(), static_cast<int>(read));
    juce::var document;
    // The prescan runs first and short-circuits the parse; a text that parses to an array or a
    // scalar has no DynamicObject and is refused as well.
    if (!jsonIsSafeToParse(text, kMaxPresetDepth) || juce::JSON::parse(text, document).failed() ||
        document.getDynamicObject() == nullptr)
        return {};
    return document;
}

// A value for every parameter but "bypass": its number in params, or its default where params gives
// none that is finite (or is not an object at all).
std::vector<std::pair<juce::RangedAudioParameter*, float>>
readValues(const juce::var& params, juce::AudioProcessorValueTreeState& apvts)
{
    std::vector<std::pair<juce::RangedAudioParameter*, float>> values;
    auto* given = params.getDynamicObject();
    for (auto* parameter : apvts.processor.getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        // The same filter as buildDocument, so exactly the parameters that are saved are also the
        // ones that are loaded.
        if (ranged == nullptr || ranged->paramID.isEmpty() || ranged->paramID == kBypassId)
            continue;
        const auto* stored =
            given != nullptr ? given->getProperties().getVarPointer(ranged->paramID) : nullptr;
        const auto value = stored != nullptr ? finiteNumber(*stored) : std::nullopt;
        // The default is stored normalised and is converted to plain units, the units values
        // holds: in a linear range of 0 to 100, a default of 0.5 gives 50, which load turns back
        // into 0.5.
        values.emplace_back(ranged, value ? static_cast<float>(*value)
                                          : ranged->convertFrom0to1(ranged->getDefaultValue()));
    }
    return values;
}

// A route element: an object whose "source" and "amount", where present, are finite numbers
// (missing ones read 0). Anything else is skipped rather than read as 0.
std::optional<Route> readRoute(const juce::var& element)
{
    auto* object = element.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;
    const auto& properties = object->getProperties();
    const auto* source = properties.getVarPointer(tree::source);
    const auto* amount = properties.getVarPointer(tree::amount);
    // A missing key reads 0, but a present value that finiteInt or finiteNumber rejects drops the
    // whole route.
    const auto sourceValue = source != nullptr ? finiteInt(*source) : std::optional<int>(0);
    const auto amountValue = amount != nullptr ? finiteNumber(*amount) : std::optional<double>(0.0);
    if (!sourceValue || !amountValue)
        return std::nullopt;
    return Route{*sourceValue, properties[tree::target].toString(), *amountValue};
}

PresetContent readContent(const juce::var& document, juce::AudioProcessorValueTreeState& apvts)
{
    PresetContent content;
    // A missing "params" key gives void, so every parameter takes its default.
    content.values = readValues(document[kParams], apvts);
    // A missing or non-array "modRouting" gives no routes, and load then empties the current
    // routing.
    if (const auto* routes = document[kModRouting].getArray())
        for (const auto& element : *routes)
            if (const auto route = readRoute(element))
                content.routes.push_back(*route);
    // Anything other than an array leaves samples void, and load then keeps the current sample
    // list.
    if (document[kSamples].isArray())
        content.samples = document[kSamples];
    return content;
}

// The document's format version when it is newer than this build's; none otherwise (a missing or
// unusable version counts as this build's).
std::optional<int> newerFormat(const juce::var& document)
{
    const auto version = finiteInt(document[kVersion]);
    // With kPresetFormatVersion 1, a version of 2 is returned; a version of 1, a lower one or a
    // missing one gives nullopt.
    return version && *version > kPresetFormatVersion ? version : std::nullopt;
}

void replaceRoutes(juce::ValueTree state, const std::vector<Route>& routes, juce::UndoManager* undo)
{
    auto routing = state.getChildWithName(tree::modRouting);
    if (!routing.isValid()) {
        routing = juce::ValueTree(tree::modRouting);
        state.appendChild(routing, undo);
    }
    // Removed from the back so that the remaining indices stay valid; each removal goes through
    // undo and joins the load's transaction.
    for (int i = routing.getNumChildren(); --i >= 0;)
        routing.removeChild(i, undo);
    for (const auto& route : routes) {
        juce::ValueTree child(tree::route);
        // Set before the child is attached and without undo; appending the finished child records
        // it as a whole.
        child.setProperty(tree::source, route.source, nullptr);
        child.setProperty(tree::target, route.target, nullptr);
        child.setProperty(tree::amount, route.amount, nullptr);
        routing.appendChild(child, undo);
    }
}

// Mirrors replaceRoutes for saving: a stored source or amount that is not a finite number is
// written as 0, and a missing routing node gives an empty array.
juce::var routesVar(const juce::ValueTree& state)
{
    juce::Array<juce::var> routes;
    for (const auto& child : state.getChildWithName(tree::modRouting)) {
        auto* route = new juce::DynamicObject();
        route->setProperty(tree::source, finiteInt(child[tree::source]).value_or(0));
        route->setProperty(tree::target, child[tree::target].toString());
        route->setProperty(tree::amount, finiteNumber(child[tree::amount]).value_or(0.0));
        routes.add(juce::var(route));
    }
    return routes;
}

// Writes the document through a temporary file beside target; true only when target now holds it.
bool writeDocument(const juce::File& target, const juce::var& document)
{
    // Also succeeds when the folder already exists.
    if (!target.getParentDirectory().createDirectory())
        return false;
    const juce::TemporaryFile temporary(target);
    {
        // The stream lives in its own scope so that the file is closed before the rename below.
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk())
            return false;
        juce::JSON::writeToStream(out, document);
        out.flush();
        // Flushed before the status check, so that write errors are caught before the rename; on
        // failure the target is untouched.
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace

juce::String sanitisePresetName(const juce::String& name)
{
    // Trimmed, stripped of illegal characters, then cut to 80 characters: for example "  My/Preset
    // " becomes "MyPreset".
    const auto legal = juce::File::createLegalFileName(name.trim()).substring(0, kMaxNameCharacters);
    // Checked after the cut, so "." and ".." both give an empty name.
    return legal.startsWithChar('.') ? juce::String() : legal;
}

PresetManager::PresetManager(juce::AudioProcessorValueTreeState& parameters, juce::UndoManager& undo,
                             juce::File folder)
    : presetsDir(std::move(folder)), apvts(&parameters), undoManager(&undo)
{
    presetsDir.createDirectory();
}

bool PresetManager::isFactoryPreset(const juce::String& name) const
{
    // Both lookups sanitise first, so names that differ only in spaces or illegal characters find
    // the same file.
    const auto fileName = sanitisePresetName(name);
    return fileName.isNotEmpty() && factoryDir().getChildFile(fileName + ".json").existsAsFile();
}

bool PresetManager::isUserPreset(const juce::String& name) const
{
    const auto fileName = sanitisePresetName(name);
    return fileName.isNotEmpty() && presetsDir.getChildFile(fileName + ".json").existsAsFile();
}

void PresetManager::load(const juce::String& name)
{
    const auto fileName = sanitisePresetName(name);
    if (fileName.isEmpty())
        return;
    // Factory first, so a factory preset shadows a user file of the same name.
    auto file = factoryDir().getChildFile(fileName + ".json");
    if (!file.existsAsFile())
        file = presetsDir.getChildFile(fileName + ".json");
    const auto document = readDocument(file);
    // Returns before the transaction opens, so a failed read changes nothing.
    if (document.getDynamicObject() == nullptr)
        return;
    const auto content = readContent(document, *apvts);
    if (const auto version = newerFormat(document))
        logMessage("preset " + name + " has format version " + juce::String(*version) +
                   ", newer than this build's " + juce::String(kPresetFormatVersion) +
                   ": applied only in what the two formats share");

    // Opened before the first change, so parameter values, routes and samples undo as one step.
    undoManager->beginNewTransaction("Load preset " + name);
    std::vector<ParameterChange> changes;
    for (const auto& [parameter, value] : content.values) {
        const float before = parameter->getValue();
        // The value is read back after it is set, and only parameters whose normalised value
        // actually moved are recorded for undo.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        if (parameter->getValue() != before)
            changes.push_back({parameter, before, parameter->getValue()});
    }
    recordParameterChanges(*undoManager, std::move(changes));
    // Runs even when the document had no routes, and then clears them.
    replaceRoutes(apvts->state, content.routes, undoManager);
    if (content.samples.isArray() && applySamples)
        applySamples(content.samples);

    // The name as given, not the sanitised file name that save stores.
    currentName = name;
    juce::String line = "preset loaded: " + name;
    if (content.samples.isArray())
        line << " (" << content.samples.size() << " samples)";
    logMessage(line);
    if (onChanged)
        onChanged();
}

juce::var PresetManager::buildDocument(const juce::String& name) const
{
    auto* params = new juce::DynamicObject();
    for (auto* parameter : apvts->processor.getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged != nullptr && ranged->paramID.isNotEmpty() && ranged->paramID != kBypassId)
            params->setProperty(ranged->paramID,
                                static_cast<double>(ranged->convertFrom0to1(ranged->getValue())));
    }
    auto* document = new juce::DynamicObject();
    document->setProperty(kName, name);
    document->setProperty(kVersion, kPresetFormatVersion);
    document->setProperty(kType, kDocumentType);
    document->setProperty(kParams, juce::var(params));
    document->setProperty(kModRouting, routesVar(apvts->state));
    if (collectSamples) {
        const auto samples = collectSamples();
        // Without the callback, or with an empty array, the key is left out, and loading such a
        // preset keeps whatever sample list is current.
        if (samples.isArray() && samples.size() > 0)
            document->setProperty(kSamples, samples);
    }
    return juce::var(document);
}

PresetSave PresetManager::save(const juce::String& name, bool replaceExisting)
{
    const auto fileName = sanitisePresetName(name);
    if (fileName.isEmpty())
        return PresetSave::badName;
    if (isFactoryPreset(fileName))
        return PresetSave::factoryName;
    const auto target = presetsDir.getChildFile(fileName + ".json");
    if (target.existsAsFile() && !replaceExisting)
        return PresetSave::exists;
    // The document stores the sanitised name, which also becomes currentName, and only after a
    // successful write.
    if (!writeDocument(target, buildDocument(fileName)))
        return PresetSave::failed;
    currentName = fileName;
    logMessage("preset saved: " + fileName);
    if (onChanged)
        onChanged();
    return PresetSave::saved;
}

void PresetManager::remove(const juce::String& name)
{
    const auto fileName = sanitisePresetName(name);
    if (fileName.isEmpty() || isFactoryPreset(name))
        return;
    // The framework's deleteFile also reports success for a file that did not exist, so onChanged
    // fires then too.
    if (presetsDir.getChildFile(fileName + ".json").deleteFile() && onChanged)
        onChanged();
}

} // namespace quorin_plugin
