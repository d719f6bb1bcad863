/*
 * Forwards each handed corpus straight away on the loading thread, and posts a coalesced
 * onFilesLoaded call to the message thread.
 */
#include "corpus/LoadNotifications.h"

namespace quorin_plugin {

void LoadNotifications::corpusReady(std::uint64_t listVersion, std::shared_ptr<const quorin::Corpus> corpus,
                                    std::shared_ptr<const quorin::EnabledSet> enabled, bool corpusChanged)
{
    if (onCorpusReady)
        onCorpusReady(std::move(corpus), std::move(enabled), corpusChanged);
    // Stored after the callback returns, so handed() turns true only once the engines hold this
    // corpus.
    handedVersion.store(listVersion);
    triggerAsyncUpdate();
}

void LoadNotifications::handleAsyncUpdate()
{
    if (onFilesLoaded)
        onFilesLoaded();
}

} // namespace quorin_plugin
