#pragma once

#include "page/EmbeddedWindowPlacement.h"
#include "page/PageViewProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace quorin_plugin {

// The page as the window shows it on Linux: the window of the page program (PageViewProcess, a
// process of our own running WebKitGTK) embedded through XEmbed. The program starts only once the
// view is on screen, so a host that creates and drops the window unseen starts nothing; it runs
// until the view goes, and a load after it ended starts it again; one that stops answering pings is
// replaced by a new one. File drags on the page reach the nearest parent that is a
// juce::FileDragAndDropTarget (the editor) as the framework's own drags would. When the program
// ends before showing the page, the view draws why. Message thread.
class LoopbackWebView final : public juce::Component, private PageViewProcess::Listener, private juce::Timer {
public:
    // program: the page program's file; root: "http://127.0.0.1:<port>/". Allocates; starts nothing.
    LoopbackWebView(const juce::File& program, const juce::String& root);
    // Ends the program (PageViewProcess: at most about 1 s, then it is killed).
    ~LoopbackWebView() override;

    // Shows address (the root with a query or a fragment): at once when the program runs,
    // otherwise as soon as it has started. Allocates.
    void load(const juce::String& address);

    // The running page program's process id, or -1.
    pid_t programProcessId() const;

    // What the view draws in place of the page; empty while there is nothing to say.
    const juce::String& failureText() const { return failure; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;
    void startWhenShowing();
    void pingProgram();
    void replaceHungProgram();
    void pageViewEvent(const PageViewEvent& event) override;
    void pageViewEnded() override;
    void embed(std::uint64_t window);
    void removeEmbeddedWindow();
    void routeFileDrag(const PageViewEvent& event);

    const juce::File program;
    const std::string root;
    juce::String address;
    std::unique_ptr<PageViewProcess> process;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    // Whether the running program has said anything, and the pings it has left unanswered since.
    bool programSpoke = false;
    int unansweredPings = 0;
    std::unique_ptr<EmbeddedWindowPlacement> placement;
    // The program's error event or unrecognised line (the dynamic loader's), kept until it ends.
    juce::String lastError;
    juce::String failure;
    // The files of the drag the editor accepted, until it leaves or drops.
    juce::StringArray draggedFiles;
};

// Whether this process can show windows: an X11 display is named.
bool hasX11Display();

// The window's text when the page cannot be shown: the reason between the title line and the
// line saying to reopen the plug-in and that audio is unaffected.
juce::String pageViewFailureText(const juce::String& reason);

// The reason to show for a page program that ended before showing the page, from its error event
// or the dynamic loader's line: a missing GTK or WebKitGTK library names its Debian package.
juce::String pageViewEndReason(const juce::String& lastError);

} // namespace quorin_plugin
