#include "corpus/SampleScan.h"

#include "corpus/CorpusScanning.h"
#include "support/Log.h"

namespace quorin_plugin {

juce::StringArray scanSoundFiles(const juce::StringArray& paths, double slowMs,
                                 const std::atomic<bool>* cancel)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    juce::StringArray found = scanForAudio(paths, cancel);
    // A cancelled walk found nothing worth a line, and its owner may be gone.
    if (cancel != nullptr && cancel->load())
        return {};
    const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    if (elapsed >= slowMs)
        logMessage("scanned " + juce::String(paths.size()) + " paths: " + juce::String(found.size()) +
                   " sound files in " + juce::String(juce::roundToInt(elapsed)) + " ms");
    return found;
}

} // namespace quorin_plugin
