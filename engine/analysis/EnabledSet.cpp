/*
 * Builds the list of global frame indices that mute and solo leave selectable. A first pass checks
 * whether any file is soloed; a second pass includes each file that is not muted and is either
 * soloed or in a list with no solos. It appends each included file's frames as consecutive indices
 * from its fileFrameStart.
 */
#include "analysis/EnabledSet.h"

#include <algorithm>

namespace quorin {
namespace {

bool flagSet(const std::vector<std::uint8_t>& flags, std::size_t i)
{
    return i < flags.size() && flags[i] != 0;
}

} // namespace

std::shared_ptr<EnabledSet> buildEnabledSet(const Corpus& corpus, const std::vector<std::uint8_t>& muted,
                                            const std::vector<std::uint8_t>& solo)
{
    const std::size_t numFiles = corpus.files.size();
    bool anySolo = false;
    // A solo flag on any file, even a muted one, limits the set to soloed files.
    for (std::size_t i = 0; i < numFiles; ++i)
        anySolo = anySolo || flagSet(solo, i);

    auto set = std::make_shared<EnabledSet>();
    set->corpusId = corpus.id;
    set->fileEnabled.assign(numFiles, 0);
    for (std::size_t i = 0; i < numFiles; ++i) {
        // A negative frame count is treated as 0, so such a file is left out.
        const auto frameCount = static_cast<std::uint32_t>(std::max(corpus.files[i]->analysis.numFrames, 0));
        const bool in = !flagSet(muted, i) && (flagSet(solo, i) || !anySolo);
        if (!in || frameCount == 0)
            continue;
        set->fileEnabled[i] = 1;
        const std::uint32_t start = corpus.fileFrameStart[i];
        set->fileStarts.push_back(start);
        // Example: a file starting at 100 with 3 frames adds 100, 101 and 102.
        for (std::uint32_t k = 0; k < frameCount; ++k)
            set->frames.push_back(start + k);
    }
    return set;
}

} // namespace quorin
