// The editor's file choosers and file drags: sound files for the sample list, a new path for a
// missing sample, a folder for the analysis cache.
#include "editor/PluginEditor.h"

#include "editor/PageEvents.h"
#include "processor/PluginProcessor.h"

namespace quorin_plugin {

void QuorinEditor::openChooser(const ChooserRequest& request, ChosenAction action)
{
    // The dialog may close after the editor is gone; the safe pointer then reads null.
    juce::Component::SafePointer<QuorinEditor> editor(this);
    auto onResult = [editor, action = std::move(action)](const juce::Array<juce::File>& chosen) {
        if (editor != nullptr && !editor->closing.load())
            action(*editor, chosen);
    };
    // The previous chooser goes first, so only one dialog is ever open.
    chooser.reset();
    chooser = environment.openChooser(request, std::move(onResult));
}

void QuorinEditor::chooseFiles(bool folder)
{
    openChooser(addSamplesRequest(folder),
                [folder](QuorinEditor& editor, const juce::Array<juce::File>& chosen) {
                    if (folder) {
                        if (const auto picked = chosenFolder(chosen))
                            editor.addSoundFiles(juce::StringArray(picked->getFullPathName()));
                        return;
                    }
                    juce::StringArray paths;
                    for (const auto& file : chosen)
                        paths.add(file.getFullPathName());
                    editor.addSoundFiles(paths);
                });
}

void QuorinEditor::chooseCacheFolder()
{
    const juce::String inUse = processor.cacheFolder();
    const juce::File start = juce::File::isAbsolutePath(inUse) ? juce::File(inUse) : juce::File();
    openChooser(cacheFolderRequest(start), [](QuorinEditor& editor, const juce::Array<juce::File>& chosen) {
        const auto picked = chosenFolder(chosen);
        if (!picked)
            return;
        editor.processor.setCacheFolder(*picked);
        editor.sendSettings();
    });
}

// The chosen file goes to the entry the dialog was opened for, found again by its path when the
// dialog closes: the list may have changed meanwhile.
void QuorinEditor::locateFile(int index)
{
    const juce::String path = processor.corpusLoader().getEntry(index).path;
    const auto request = locateRequest(path);
    if (!request)
        return;
    openChooser(*request, [index, path](QuorinEditor& editor, const juce::Array<juce::File>& chosen) {
        const auto picked = chosenFile(chosen);
        if (picked &&
            editor.processor.corpusLocate(index, path, picked->getFullPathName()) == LocateResult::listed)
            editor.emit("locateRefused", locateRefusedObject(*picked));
    });
}

bool QuorinEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    const auto& extensions = audioExtensions();
    for (const auto& path : files) {
        const juce::File file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
        const juce::String name = path.fromLastOccurrenceOf("/", false, false);
        if (file.isDirectory() ||
            (name.containsChar('.') &&
             extensions.contains(name.fromLastOccurrenceOf(".", false, false).toLowerCase())))
            return true;
    }
    return false;
}

void QuorinEditor::fileDragEnter(const juce::StringArray&, int, int)
{
    sendDropState(true);
}

void QuorinEditor::fileDragExit(const juce::StringArray&)
{
    sendDropState(false);
}

void QuorinEditor::filesDropped(const juce::StringArray& files, int, int)
{
    sendDropState(false);
    if (!closing.load())
        addSoundFiles(files);
}

} // namespace quorin_plugin
