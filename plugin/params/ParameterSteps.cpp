/*
 * Turns gestures made on the message thread into undo steps. gestureChanged stores the normalised
 * value when a gesture begins. When the gesture ends, it opens a transaction named after the
 * parameter and passes the before/after pair to recordParameterChanges. That function wraps the
 * pair in a ParameterAction, which the UndoManager then owns.
 */
#include "params/ParameterSteps.h"

namespace quorin_plugin {

namespace {

// Longest parameter name, in characters, used as a transaction name.
constexpr int kNameCharacters = 64;

class ParameterAction : public juce::UndoableAction {
public:
    explicit ParameterAction(std::vector<ParameterChange> list) : changes(std::move(list)) {}

    // Performed once when recorded, after the values were set: only a redo changes anything.
    bool perform() override
    {
        for (const auto& change : changes)
            setValue(*change.parameter, change.after);
        return true;
    }

    bool undo() override
    {
        // Reverse order, so a parameter listed twice ends on its earliest value: with (p, 0.2→0.4)
        // then (p, 0.4→0.6), undo sets 0.4 and then 0.2.
        for (auto change = changes.rbegin(); change != changes.rend(); ++change)
            setValue(*change->parameter, change->before);
        return true;
    }

private:
    static void setValue(juce::AudioProcessorParameter& parameter, float value)
    {
        // Skips setting a value that is already in place, so the host is not notified about a
        // parameter that would not change.
        if (parameter.getValue() != value)
            parameter.setValueNotifyingHost(value);
    }

    std::vector<ParameterChange> changes;
};

bool isMessageThread()
{
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

} // namespace

void recordParameterChanges(juce::UndoManager& undo, std::vector<ParameterChange> changes)
{
    if (!changes.empty())
        undo.perform(new ParameterAction(std::move(changes)));
}

ParameterSteps::ParameterSteps(const juce::Array<juce::AudioProcessorParameter*>& list,
                               juce::UndoManager& undo)
    : parameters(list), undoManager(undo)
{
}

void ParameterSteps::gestureChanged(int parameterIndex, bool starting)
{
    auto* parameter = parameters[parameterIndex];
    // juce::Array's operator[] gives nullptr for an index out of range, so an unknown index is
    // ignored.
    if (parameter == nullptr || !isMessageThread())
        return;
    if (starting) {
        // emplace keeps the first start value if a second start for the same index arrives before
        // an end.
        valuesAtStart.emplace(parameterIndex, parameter->getValue());
        return;
    }
    const auto started = valuesAtStart.find(parameterIndex);
    // An end with no start stored here, for example one whose start came from another thread,
    // records nothing.
    if (started == valuesAtStart.end())
        return;
    const float before = started->second;
    valuesAtStart.erase(started);
    const float after = parameter->getValue();
    if (after == before)
        return;
    undoManager.beginNewTransaction(parameter->getName(kNameCharacters));
    recordParameterChanges(undoManager, {{parameter, before, after}});
}

} // namespace quorin_plugin
