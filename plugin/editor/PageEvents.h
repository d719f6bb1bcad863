#pragma once

#include "corpus/CorpusLoaderThread.h"
#include "editor/MapDots.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quorin_plugin {

class PresetManager;
class QuorinProcessor;
enum class PresetSave;

// The objects of the events the editor sends to the page, each with its keys in the order the page
// protocol lists them. Every number in them is finite and no value is left undefined. Message
// thread; each allocates.

// "state": the page's starting point after it reported ready.
juce::var stateObject(const QuorinProcessor& processor);

// "viz": parameters, meters and status every 32 ms. Takes and empties hits; heat is left out when
// void; auditionDot is the dot under the audition play head (-1 for none).
juce::var vizObject(const QuorinProcessor& processor, GrainHits& hits, const juce::var& heat,
                    std::int32_t auditionDot);

// What a "corpus" event is made of, apart from the load's progress (which "viz" carries): equal keys
// make equal events.
struct CorpusKey {
    std::uint64_t listRevision = 0;
    const quorin::ClusterMap* shownMap = nullptr;
    bool loading = false;
    bool mapping = false;
    // Chosen or dropped paths are being walked for sound files.
    bool scanning = false;
    bool operator==(const CorpusKey&) const = default;
};

// The key of the list, the shown map and the flags as they are now. No allocation.
CorpusKey corpusKey(const QuorinProcessor& processor, const quorin::ClusterMap* shownMap);

// "corpus": the sample list as one copy taken under the loading thread's lock, with each file's
// tone on key's map, the disabled corpus files, the summary, key's flags ("scanning" among them) and
// the load's progress; key takes the revision of the list copied, so it describes what was made.
juce::var corpusObject(const QuorinProcessor& processor, CorpusKey& key, bool factoryAvailable);

// "12 files / 1.5 min": the files loaded and their length in all.
juce::String corpusSummary(const std::vector<CorpusLoaderThread::Entry>& entries);

// The sample list's word for a load state; any state without one of its own reads "pending".
const char* loadStatusWord(std::int32_t status);

// "presets": factory and user preset names and the current one.
juce::var presetsObject(const PresetManager& presets);

// "presetSave", the answer to every "savePreset": {"name": the name the page sent, "result":
// "saved", "badName" (no usable file name), "factoryName" (refused: a factory preset has it),
// "exists" (nothing written: a user preset has it; the page asks the user and, on confirmation,
// sends "savePreset" again with "replace": true) or "failed" (the file could not be written)}.
juce::var presetSaveObject(const juce::String& name, PresetSave result);

// "locateRefused": {"name": the chosen file's name}, when a located entry would have named a file
// another entry names already, so nothing changed.
juce::var locateRefusedObject(const juce::File& chosen);

// "settings": auto-throttle, the sample-memory budget, the cache folder in use, version, build and,
// when the standalone program hears or plays nothing, why ("audio").
juce::var settingsObject(const QuorinProcessor& processor);

// "ptext": one face parameter's text; void when the tree has no such parameter.
juce::var ptextObject(const QuorinProcessor& processor, const juce::String& id);

// "drop": whether a file drag is over the window.
juce::var dropObject(bool over);

// The milliseconds of the processor's latency at its sample rate; 0 without a rate.
double latencyMs(const QuorinProcessor& processor);

} // namespace quorin_plugin
