#pragma once

#include <cstdint>

namespace quorin {

// One analysis frame of a corpus: which file, and which frame within it.
struct FrameRef {
    std::uint32_t file = 0;  // index into the corpus's files
    std::uint32_t frame = 0; // analysis frame within that file

    bool operator==(const FrameRef&) const = default;
};

static_assert(sizeof(FrameRef) == 8);

} // namespace quorin
