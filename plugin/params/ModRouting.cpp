#include "params/ModRouting.h"

#include <cmath>
#include <optional>

namespace quorin_plugin {

namespace {

// The source as the framework would convert it to an integer (a missing one reads 0), but only
// when that number lies in 0..9: checked before narrowing, so huge or non-finite values never wrap.
std::optional<int> sourceIndex(const juce::var& value)
{
    const double whole = std::trunc(static_cast<double>(value));
    if (!(whole >= 0.0 && whole < kNumModSources))
        return std::nullopt;
    return static_cast<int>(whole);
}

} // namespace

int modTargetIndex(const juce::String& parameterId)
{
    for (int i = 0; i < kNumModTargets; ++i)
        if (parameterId == kModTargetIds[(std::size_t)i])
            return i;
    return -1;
}

std::vector<ModRoute> readRouting(juce::ValueTree& parameterState)
{
    const auto routing = parameterState.getOrCreateChildWithName(tree::modRouting, nullptr);
    std::vector<ModRoute> routes;
    for (const auto& child : routing) {
        const auto source = sourceIndex(child.getProperty(tree::source));
        const int target = modTargetIndex(child.getProperty(tree::target).toString());
        if (!source || target < 0)
            continue;
        routes.push_back(
            {*source, target, static_cast<float>(static_cast<double>(child.getProperty(tree::amount)))});
    }
    return routes;
}

} // namespace quorin_plugin
