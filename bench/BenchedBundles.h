#pragma once

#include "PluginBundle.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace quorin_bench {

// The bundles a benchmark of the hosted plug-in measures, by name: this build's and, when
// QUORIN_BENCH_BASELINE_BUNDLE names another build's, that one too, in the same run.
inline std::vector<std::pair<const char*, juce::File>> benchedBundles()
{
    std::vector<std::pair<const char*, juce::File>> bundles{{"this_build", quorin_test::pluginBundle()}};
    if (const char* baseline = std::getenv("QUORIN_BENCH_BASELINE_BUNDLE"))
        bundles.emplace_back("baseline", juce::File(baseline));
    return bundles;
}

} // namespace quorin_bench
