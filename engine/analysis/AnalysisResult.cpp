/*
 * Gives one file's analysis its per-frame arrays; assign discards earlier contents, so each row
 * comes back zeroed at its exact size.
 */
#include "analysis/AnalysisResult.h"

namespace quorin {

void AnalysisResult::allocate(int frames, int numSpecBins, int numMels)
{
    numFrames = frames;
    const auto rows = static_cast<std::size_t>(frames);
    spec.assign(rows * static_cast<std::size_t>(numSpecBins), 0);
    mel.assign(rows * static_cast<std::size_t>(numMels), 0.0f);
    quiet.assign(rows, 0);
}

} // namespace quorin
