#include "page/LoopbackWebView.h"

#include "editor/WindowText.h"
#include "support/Log.h"

#include <cstdlib>

namespace quorin_plugin {

namespace {

// How often a view not yet on screen checks whether it is: a parent made visible tells no child.
constexpr int kShowingCheckMs = 100;
// How often the running program is pinged, and how many pings in a row it may leave unanswered
// before it counts as hung and is replaced: its main loop answers at once unless it hangs, but
// before its first word it is still starting, which a loaded machine can make slow. Pings, not
// time, are counted, so a host that was itself stopped for a while takes no program for hung.
constexpr int kPingMs = 1000;
constexpr int kUnansweredPingsWhileRunning = 10;
constexpr int kUnansweredPingsWhileStarting = 30;

// A text of the program's for the log or the window. The program reports addresses without their
// fragment; this holds for any text that reaches it from elsewhere (the dynamic loader, WebKit).
juce::String secretFree(const std::string& text)
{
    return juce::String::fromUTF8(withoutFragments(text).c_str());
}

juce::StringArray filesOf(const PageViewEvent& event)
{
    juce::StringArray files;
    for (const auto& path : event.paths)
        files.add(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
    return files;
}

} // namespace

LoopbackWebView::LoopbackWebView(const juce::File& programFile, const juce::String& rootAddress)
    : program(programFile), root(rootAddress.toStdString())
{
    setOpaque(true);
    startTimer(kShowingCheckMs);
}

LoopbackWebView::~LoopbackWebView()
{
    // The program's window leaves the editor's before the program ends, so it never shows alone.
    removeEmbeddedWindow();
    process.reset();
}

void LoopbackWebView::load(const juce::String& addressToShow)
{
    address = addressToShow;
    if (process != nullptr)
        process->send(pageViewLoadLine(address.toStdString()));
    else
        startWhenShowing();
}

pid_t LoopbackWebView::programProcessId() const
{
    return process != nullptr ? process->pid() : -1;
}

void LoopbackWebView::paint(juce::Graphics& g)
{
    paintWindowText(g, getLocalBounds(), failure);
}

void LoopbackWebView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds(getLocalBounds());
}

void LoopbackWebView::visibilityChanged()
{
    startWhenShowing();
}

void LoopbackWebView::parentHierarchyChanged()
{
    startWhenShowing();
}

void LoopbackWebView::timerCallback()
{
    if (process == nullptr)
        startWhenShowing();
    else
        pingProgram();
}

void LoopbackWebView::pingProgram()
{
    const int limit = programSpoke ? kUnansweredPingsWhileRunning : kUnansweredPingsWhileStarting;
    if (unansweredPings >= limit) {
        replaceHungProgram();
        return;
    }
    ++unansweredPings;
    process->send(pageViewPingLine());
}

void LoopbackWebView::replaceHungProgram()
{
    logMessage("page view: the page program stopped answering; a new one is started");
    removeEmbeddedWindow();
    process->giveUp();
    process.reset();
    startTimer(kShowingCheckMs);
    startWhenShowing();
}

void LoopbackWebView::startWhenShowing()
{
    if (process != nullptr || address.isEmpty() || !isShowing())
        return;
    stopTimer();
    lastError.clear();
    std::string reason;
    process = PageViewProcess::start(program.getFullPathName().toStdString(), root, *this, reason);
    if (process == nullptr) {
        failure = pageViewFailureText("The page program could not be started: " + juce::String(reason) + ".");
        logMessageOnce("page view not started: " + program.getFullPathName() + ": " + juce::String(reason));
        repaint();
        return;
    }
    programSpoke = false;
    unansweredPings = 0;
    startTimer(kPingMs);
    process->send(pageViewLoadLine(address.toStdString()));
}

void LoopbackWebView::pageViewEvent(const PageViewEvent& event)
{
    programSpoke = true;
    unansweredPings = 0;
    switch (event.kind) {
    case PageViewEvent::Kind::window:
        embed(event.window);
        break;
    case PageViewEvent::Kind::drag:
    case PageViewEvent::Kind::leave:
    case PageViewEvent::Kind::drop:
        routeFileDrag(event);
        break;
    case PageViewEvent::Kind::pong:
        break;
    case PageViewEvent::Kind::log:
        logMessage("page view: " + secretFree(event.text));
        break;
    case PageViewEvent::Kind::error:
    case PageViewEvent::Kind::other:
        lastError = secretFree(event.text);
        break;
    }
}

void LoopbackWebView::pageViewEnded()
{
    const bool wasShown = embedded != nullptr;
    stopTimer();
    removeEmbeddedWindow();
    process.reset();
    if (!wasShown) {
        failure = pageViewFailureText(pageViewEndReason(lastError));
        logMessage("page view ended before showing the page: " + lastError);
    } else {
        logMessage("page view ended");
    }
    repaint();
}

void LoopbackWebView::embed(std::uint64_t window)
{
    if (embedded != nullptr)
        return;
    failure.clear();
    embedded = std::make_unique<juce::XEmbedComponent>(static_cast<unsigned long>(window), true, false);
    addAndMakeVisible(embedded.get());
    embedded->setBounds(getLocalBounds());
    placement = std::make_unique<EmbeddedWindowPlacement>(*embedded);
}

void LoopbackWebView::removeEmbeddedWindow()
{
    if (embedded == nullptr)
        return;
    placement.reset();
    embedded->removeClient();
    removeChildComponent(embedded.get());
    // The framework answers a configure event of the embedded window with an asynchronous call that
    // holds the embedding component's address: the component goes only after the calls already
    // queued have run.
    juce::MessageManager::callAsync([gone = std::shared_ptr<juce::XEmbedComponent>(embedded.release())] {});
}

void LoopbackWebView::routeFileDrag(const PageViewEvent& event)
{
    auto* target = findParentComponentOfClass<juce::FileDragAndDropTarget>();
    if (target == nullptr)
        return;
    if (event.kind == PageViewEvent::Kind::leave) {
        if (!draggedFiles.isEmpty())
            target->fileDragExit(draggedFiles);
        draggedFiles.clear();
        return;
    }
    const auto files = filesOf(event);
    if (files.isEmpty() || !target->isInterestedInFileDrag(files))
        return;
    if (event.kind == PageViewEvent::Kind::drag) {
        draggedFiles = files;
        target->fileDragEnter(files, 0, 0);
    } else {
        draggedFiles.clear();
        target->filesDropped(files, 0, 0);
    }
}

bool hasX11Display()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}

juce::String pageViewFailureText(const juce::String& reason)
{
    return juce::StringArray{"ORVELANT VIMRA'S INTERFACE COULD NOT START", "", reason,
                             "Then reopen the plugin. Audio processing is unaffected."}
        .joinIntoString("\n");
}

juce::String pageViewEndReason(const juce::String& lastError)
{
    // "<program>: error while loading shared libraries: <library>: cannot open shared object file: ..."
    const juce::String marker = "error while loading shared libraries: ";
    if (lastError.contains(marker)) {
        const auto library =
            lastError.fromFirstOccurrenceOf(marker, false, false).upToFirstOccurrenceOf(":", false, false);
        struct Known {
            const char* prefix;
            const char* what;
            const char* package;
        };
        const Known known[] = {
            {"libwebkit2gtk-4.0", "The WebKitGTK library ", "libwebkit2gtk-4.0-37"},
            {"libjavascriptcoregtk-4.0", "The WebKitGTK library ", "libjavascriptcoregtk-4.0-18"},
            {"libgtk-3", "The GTK library ", "libgtk-3-0"},
            {"libgdk-3", "The GTK library ", "libgtk-3-0"},
        };
        for (const auto& entry : known)
            if (library.startsWith(entry.prefix))
                return entry.what + library + " could not be loaded: install the Debian package " +
                       entry.package + ".";
        return "The library " + library + " that the page program needs could not be loaded.";
    }
    if (lastError.isNotEmpty())
        return "The page could not be shown: " + lastError + ".";
    return "The page program ended before it showed the page.";
}

} // namespace quorin_plugin
