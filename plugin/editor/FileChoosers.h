#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorin_plugin {

// The editor's file choosers: what each is opened with, and what is taken from its result. The
// dialog itself is opened through an opener, which tests replace with one that records the request
// and answers with files of their own, so no test ever opens a real dialog.

struct ChooserRequest {
    juce::String title;
    // The file or folder the dialog starts at; none when it does not exist.
    juce::File start;
    // Patterns separated by ";"; empty for all files.
    juce::String filter;
    // juce::FileBrowserComponent flags.
    int flags = 0;
};

// An open file dialog, kept by the caller while it is open: destroying it dismisses the dialog and
// drops its result. Message thread.
class OpenDialog {
public:
    virtual ~OpenDialog() = default;
};

// Receives the chosen files when the dialog closes, none when it was cancelled. Message thread.
using ChooserResult = std::function<void(const juce::Array<juce::File>& chosen)>;

// Opens a dialog for the request, which calls result once it closes, and returns the dialog that
// the caller keeps while it is open (null when nothing needs keeping). Message thread.
using ChooserOpener =
    std::function<std::unique_ptr<OpenDialog>(const ChooserRequest& request, ChooserResult result)>;

// "*.wav;*.wave;..." over the accepted sound-file extensions. Any thread; allocates.
juce::String soundFileFilter();

// "Add samples" (several sound files) or "Add a folder of samples" (one folder). Allocates.
ChooserRequest addSamplesRequest(bool folder);

// "Choose the analysis cache folder", starting at the folder in use. Allocates.
ChooserRequest cacheFolderRequest(const juce::File& folderInUse);

// "Locate <file name>" for a sample's path, starting at its folder and showing only files with its
// extension; none for an empty path. Allocates.
std::optional<ChooserRequest> locateRequest(const juce::String& samplePath);

// The first chosen file when it is an existing folder / an existing file that is not a folder.
// Message thread; allocates.
std::optional<juce::File> chosenFolder(const juce::Array<juce::File>& chosen);
std::optional<juce::File> chosenFile(const juce::Array<juce::File>& chosen);

// Opens the desktop's dialog program (zenity or kdialog, see DialogProgram.h) and returns it; when
// neither is installed, says so in the log and opens the framework's own dialog. Null when the
// program could not start (said in the log). Message thread; allocates.
std::unique_ptr<OpenDialog> openNativeChooser(const ChooserRequest& request, ChooserResult result);

// The same with the dialog program looked for on searchPath (PATH's form), kdialog first in a KDE
// session. Message thread; allocates.
std::unique_ptr<OpenDialog> openDialogProgram(const ChooserRequest& request, ChooserResult result,
                                              const std::string& searchPath, bool kdeSession);

} // namespace quorin_plugin
