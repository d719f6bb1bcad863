/*
 * Describes each of the editor's file dialogs as a ChooserRequest, turns a dialog's chosen files
 * into one usable file or folder, and opens the dialog. Opening looks for zenity or kdialog on the
 * search path and runs the one found as a DialogProcess. When neither is there, it logs that and
 * falls back to the framework's own non-native FileChooser. A program that fails to start gives
 * the caller null after logging the reason.
 */
#include "editor/FileChoosers.h"

#include "corpus/CorpusDecoding.h"
#include "editor/DialogProgram.h"
#include "support/Log.h"

#include <cstdlib>

namespace quorin_plugin {

juce::String soundFileFilter()
{
    juce::StringArray patterns;
    // With extensions "wav" and "aif" this yields "*.wav;*.aif".
    for (const auto& extension : audioExtensions())
        patterns.add("*." + extension);
    return patterns.joinIntoString(";");
}

ChooserRequest addSamplesRequest(bool folder)
{
    using Browser = juce::FileBrowserComponent;
    // Folder mode leaves out canSelectMultipleItems, so one folder is picked; file mode allows
    // several files at once.
    if (folder)
        return {"Add a folder of samples", {}, {}, Browser::openMode | Browser::canSelectDirectories};
    return {"Add samples",
            {},
            soundFileFilter(),
            Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems};
}

ChooserRequest cacheFolderRequest(const juce::File& folderInUse)
{
    using Browser = juce::FileBrowserComponent;
    return {"Choose the analysis cache folder",
            folderInUse,
            {},
            Browser::openMode | Browser::canSelectDirectories};
}

std::optional<ChooserRequest> locateRequest(const juce::String& samplePath)
{
    if (samplePath.isEmpty())
        return std::nullopt;
    using Browser = juce::FileBrowserComponent;
    const juce::String name = samplePath.fromLastOccurrenceOf("/", false, false);
    const juce::String folder = samplePath.upToLastOccurrenceOf("/", false, false);
    // For "/a/b/kick.WAV": the name is "kick.WAV", the folder is "/a/b", the extension is ".WAV"
    // including its dot, and the filter is "*.WAV". A name without a dot gives the filter "*".
    const juce::String extension = name.containsChar('.') ? name.fromLastOccurrenceOf(".", true, false) : "";
    // A folder that is not an absolute path would be taken relative to the working folder.
    const juce::File start = juce::File::isAbsolutePath(folder) ? juce::File(folder) : juce::File();
    return ChooserRequest{"Locate " + name, start, "*" + extension,
                          Browser::openMode | Browser::canSelectFiles};
}

std::optional<juce::File> chosenFolder(const juce::Array<juce::File>& chosen)
{
    // An empty path is refused before isDirectory is asked, and so is anything that is not an
    // existing folder.
    if (chosen.isEmpty() || chosen.getFirst().getFullPathName().isEmpty() || !chosen.getFirst().isDirectory())
        return std::nullopt;
    return chosen.getFirst();
}

std::optional<juce::File> chosenFile(const juce::Array<juce::File>& chosen)
{
    // Only an existing regular file passes; a folder or a vanished file gives none.
    if (chosen.isEmpty() || chosen.getFirst().getFullPathName().isEmpty() ||
        !chosen.getFirst().existsAsFile())
        return std::nullopt;
    return chosen.getFirst();
}

namespace {

// The framework's own dialog, drawn by the host itself: never its native one, whose Linux code
// forks the host.
struct FrameworkDialog final : OpenDialog {
    FrameworkDialog(const ChooserRequest& request, ChooserResult result)
        : chooser(request.title, request.start, request.filter, false, false, nullptr)
    {
        // launchAsync returns at once; the result gets whatever getResults holds when the dialog
        // closes.
        chooser.launchAsync(request.flags, [result = std::move(result)](const juce::FileChooser& closed) {
            result(closed.getResults());
        });
    }
    juce::FileChooser chooser;
};

bool isKdeSession()
{
    const char* full = std::getenv("KDE_FULL_SESSION");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // Either a KDE_FULL_SESSION of exactly "true" or an XDG_CURRENT_DESKTOP containing "KDE" in
    // any case counts as a KDE session.
    return (full != nullptr && juce::String(full) == "true") ||
           (desktop != nullptr && juce::String(desktop).containsIgnoreCase("KDE"));
}

} // namespace

std::unique_ptr<OpenDialog> openNativeChooser(const ChooserRequest& request, ChooserResult result)
{
    return openDialogProgram(request, std::move(result), programSearchPath(), isKdeSession());
}

std::unique_ptr<OpenDialog> openDialogProgram(const ChooserRequest& request, ChooserResult result,
                                              const std::string& searchPath, bool kdeSession)
{
    const auto command = dialogCommand(request, searchPath, kdeSession);
    // No program found means the framework dialog, which is never null.
    if (!command) {
        logMessage(kNoDialogProgram);
        return std::make_unique<FrameworkDialog>(request, std::move(result));
    }
    std::string error;
    auto dialog = DialogProcess::start(*command, std::move(result), error);
    if (dialog == nullptr)
        logMessage("file dialog " + juce::String(command->program) + " not started: " + juce::String(error));
    return dialog;
}

} // namespace quorin_plugin
