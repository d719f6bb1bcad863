#pragma once

#include "analysis/Corpus.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quorin {

// The frames of a corpus that may be chosen, after mute and solo. Immutable once built.
struct EnabledSet {
    std::vector<std::uint32_t> frames;     // global indices of every frame of the enabled files, ascending
    std::vector<std::uint32_t> fileStarts; // global index of the first frame of each enabled file
    std::vector<std::uint8_t> fileEnabled; // per corpus file: 1 when enabled and it has a frame
    std::uint64_t corpusId = 0;            // Corpus::id of the corpus it was built for; fits no other
};

// Loading thread; allocates. Muting wins over soloing, and a muted solo still silences the
// unsoloed files. Flags beyond the corpus's files are ignored; missing flags count as 0.
std::shared_ptr<EnabledSet> buildEnabledSet(const Corpus& corpus, const std::vector<std::uint8_t>& muted,
                                            const std::vector<std::uint8_t>& solo);

} // namespace quorin
