#pragma once

#include "ToneFiles.h"
#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace quorin_test {

// The files as a sample list, every entry enabled.
inline std::vector<quorin_plugin::CorpusLoaderThread::Entry> sampleList(const std::vector<std::string>& paths)
{
    std::vector<quorin_plugin::CorpusLoaderThread::Entry> entries;
    for (const auto& path : paths) {
        quorin_plugin::CorpusLoaderThread::Entry entry;
        entry.path = juce::String(path);
        entries.push_back(entry);
    }
    return entries;
}

// Gives the processor's loading thread the files and waits until both engines hold the corpus it
// built from them. Message thread.
inline bool loadIntoEngines(quorin_plugin::QuorinProcessor& processor, const std::vector<std::string>& paths,
                            int timeoutMs = 60000)
{
    processor.corpusLoader().setEntries(sampleList(paths));
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < deadline) {
        const auto first = processor.engineSwap()[0].currentCorpus();
        const auto second = processor.engineSwap()[1].currentCorpus();
        if (first != nullptr && first == second && first->files.size() == paths.size())
            return true;
        juce::Thread::sleep(5);
    }
    return false;
}

} // namespace quorin_test
