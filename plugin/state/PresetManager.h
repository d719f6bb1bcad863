#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace quorin_plugin {

// Largest preset file read; anything bigger is refused unread.
inline constexpr juce::int64 kMaxPresetFileBytes = 4 * 1024 * 1024;
// Deepest nesting of brackets a preset document may have.
inline constexpr int kMaxPresetDepth = 64;

// A preset name made fit for a file name: trimmed, without the characters file names may not hold,
// at most 80 characters; empty (no name) when it would begin with a dot, as "." and ".." do, since
// such a file would be hidden and never listed. Any thread; allocates.
juce::String sanitisePresetName(const juce::String& name);

// The format of preset documents this build writes and reads in full.
inline constexpr int kPresetFormatVersion = 1;

// How a save ended (the page's words for it follow this order, PageEvents.cpp).
enum class PresetSave {
    saved,
    // The name sanitises to no name.
    badName,
    // A factory preset has the name: a user file of that name could never be loaded or deleted.
    factoryName,
    // A user preset has the name and the save was not asked to replace it.
    exists,
    // The file could not be written; any previous file of the name is whole.
    failed,
};

// Loads, saves and deletes preset documents: the values of every parameter but "bypass", the
// modulation routes and optionally the sample list, which it reaches only through the two sample
// callbacks. User presets live in presetsDir, factory presets in its "Factory" child, which wins
// over a user preset of the same name. A load is one undo step. Message thread only; every call
// allocates and touches the disk.
class PresetManager {
public:
    // Creates presetsDir when missing.
    PresetManager(juce::AudioProcessorValueTreeState& parameters, juce::UndoManager& undo, juce::File folder);

    // Called after a successful load, save or removal.
    std::function<void()> onChanged;
    // Gives the "samples" array to save (an empty array leaves the key out).
    std::function<juce::var()> collectSamples;
    // Takes the "samples" array of a loaded preset as an undoable change joining its load.
    std::function<void(const juce::var&)> applySamples;

    // True when the "Factory" folder holds a file of this name.
    bool isFactoryPreset(const juce::String& name) const;

    // True when a user preset file of this name exists.
    bool isUserPreset(const juce::String& name) const;

    // Applies the named preset as one undo transaction "Load preset <name>". A preset that is
    // missing, unreadable, oversized, too deep or not a JSON object changes nothing at all. Every
    // parameter but "bypass" the preset gives no finite number for takes its default, so a preset
    // sounds the same whatever was loaded before. A document of a newer format is applied in what
    // it shares with this one, and the log says so.
    void load(const juce::String& name);

    // Writes the current parameters, routes and samples under the sanitised name, through a temporary
    // file so that a failed write leaves any previous file whole. Refuses a name that sanitises to no
    // name or names a factory preset, and the name of an existing user preset unless replaceExisting.
    PresetSave save(const juce::String& name, bool replaceExisting);

    // Deletes the user preset of that name; factory presets are never deleted.
    void remove(const juce::String& name);

    // Where user presets live; factory presets are in its "Factory" child.
    const juce::File presetsDir;
    // The last preset loaded or saved; "Default" until then. The saved state restores it.
    juce::String currentName{"Default"};

private:
    juce::File factoryDir() const { return presetsDir.getChildFile("Factory"); }
    juce::var buildDocument(const juce::String& name) const;

    juce::AudioProcessorValueTreeState* apvts;
    juce::UndoManager* undoManager;
};

} // namespace quorin_plugin
