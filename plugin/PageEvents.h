#pragma once

#include "CorpusLoaderThread.h"
#include "MapDots.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quorin_plugin {

class PresetManager;
class QuorinProcessor;

// The objects of the events the editor sends to the page, each with its keys in the order the page
// protocol lists them. Every number in them is finite and no value is left undefined. Message
// thread; each allocates.

// "state": the page's starting point after it reported ready.
juce::var stateObject(const QuorinProcessor& processor);

// "viz": parameters, meters and status every 32 ms. Takes and empties hits; heat is left out when
// void; auditionDot is the dot under the audition play head (-1 for none).
juce::var vizObject(const QuorinProcessor& processor, GrainHits& hits, const juce::var& heat,
                    std::int32_t auditionDot);

// "corpus": the sample list as one copy taken under the loading thread's lock, with each file's
// tone on the shown map, the disabled corpus files, the summary and the loading flags.
juce::var corpusObject(const QuorinProcessor& processor, const quorin::ClusterMap* shownMap,
                       bool factoryAvailable);

// "12 files / 1.5 min": the files loaded and their length in all.
juce::String corpusSummary(const std::vector<CorpusLoaderThread::Entry>& entries);

// The sample list's word for a load state; any state without one of its own reads "pending".
const char* loadStatusWord(std::int32_t status);

// "presets": factory and user preset names and the current one.
juce::var presetsObject(const PresetManager& presets);

// "settings": auto-throttle, the sample-memory budget, the cache folder in use, version, build and,
// when the standalone program hears or plays nothing, why ("audio").
juce::var settingsObject(const QuorinProcessor& processor);

// "ptext": one face parameter's text; void when the tree has no such parameter.
juce::var ptextObject(const QuorinProcessor& processor, const juce::String& id);

// "drop": whether a file drag is over the window.
juce::var dropObject(bool over);

// The folder of the analysis cache the loading thread uses now, read under its lock (the cache is
// replaced under it).
juce::String cacheFolderInUse(const CorpusLoaderThread& loader);

// The milliseconds of the processor's latency at its sample rate; 0 without a rate.
double latencyMs(const QuorinProcessor& processor);

} // namespace quorin_plugin
