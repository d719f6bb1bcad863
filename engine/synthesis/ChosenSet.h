#pragma once

#include "synthesis/FilterLimits.h"

#include <array>
#include <cstdint>

namespace quorin {

// The frames chosen for one hop and the linear gain of each one's grain. An entry with gain 0
// does not sound.
struct ChosenSet {
    static constexpr int kMaxEntries = kFilterMaxVoices;

    struct Entry {
        std::uint32_t frame = 0; // global corpus frame index
        float gain = 0.0f;
    };

    std::int32_t count = 0; // valid entries, 0..16
    std::array<Entry, kMaxEntries> entries{};
};

} // namespace quorin
