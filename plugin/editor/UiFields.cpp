/*
 * Reads fields of the page's "ui" messages: each reader looks its key up through findField, and
 * the two number readers share numberField, so absent and malformed numbers are told apart alike.
 */
#include "editor/UiFields.h"

#include "params/NumberValue.h"

#include <cmath>

namespace quorin_plugin {

namespace {

const juce::var* findField(const juce::var& message, const juce::Identifier& key)
{
    // A message that is not an object (an array, a number, void) has no fields, so every reader
    // sees all its fields as absent.
    auto* object = message.getDynamicObject();
    if (object == nullptr)
        return nullptr;
    return object->getProperties().getVarPointer(key);
}

// The field as a finite double: 0 when absent, none when present but not a finite number.
std::optional<double> numberField(const juce::var& message, const juce::Identifier& key)
{
    const juce::var* field = findField(message, key);
    if (field == nullptr)
        return 0.0;
    // A boolean is refused here, so true never counts as 1.
    if (!(field->isInt() || field->isInt64() || field->isDouble()))
        return std::nullopt;
    const double value = *field;
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

juce::String stringField(const juce::var& message, const juce::Identifier& key)
{
    const juce::var* field = findField(message, key);
    return field == nullptr ? juce::String() : field->toString();
}

bool boolField(const juce::var& message, const juce::Identifier& key)
{
    const juce::var* field = findField(message, key);
    return field != nullptr && static_cast<bool>(*field);
}

std::optional<double> valueField(const juce::var& message)
{
    return numberField(message, "value");
}

std::optional<int> indexField(const juce::var& message)
{
    const auto number = numberField(message, "index");
    // 2.7 gives 2 and -1.5 gives -1; an absent index stays 0.
    return number ? truncatedInt(*number) : std::nullopt;
}

} // namespace quorin_plugin
