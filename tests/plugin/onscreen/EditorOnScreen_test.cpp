// The editor on a real display with its real page program: created, shown, loaded and destroyed
// in random order and at random moments, as hosts and validators do.
#include "ContentWindow.h"
#include "EditorFixture.h"
#include "MessageLoop.h"
#include "ProcessInspection.h"
#include "ScreenSampler.h"
#include "TempFolder.h"
#include "XErrorTolerance.h"
#include "page/LoopbackWebView.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quorin_plugin;
using quorin_test::pumpMessages;
using quorin_test::pumpMessagesUntil;
using Clock = std::chrono::steady_clock;

// Ends the whole program, saying where it stood, when no step was reported for the time given: a
// hang fails the test instead of stopping it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit(limit), thread([this] { run(); }) {}
    ~Watchdog()
    {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void step(std::string what)
    {
        {
            const std::lock_guard lock(mutex);
            current = std::move(what);
            ++steps;
        }
        wake.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex);
        while (!done) {
            const auto seen = steps;
            if (!wake.wait_for(lock, limit, [&] { return done || steps != seen; })) {
                std::fprintf(stderr, "WATCHDOG: no progress for %lld s at: %s\n",
                             static_cast<long long>(limit.count()), current.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const std::chrono::seconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::string current = "start";
    long steps = 0;
    bool done = false;
    std::thread thread;
};

LoopbackWebView* pageViewOf(juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* view = dynamic_cast<LoopbackWebView*>(child))
            return view;
    return nullptr;
}

bool embedsProgramWindow(LoopbackWebView& view)
{
    for (auto* child : view.getChildren())
        if (dynamic_cast<juce::XEmbedComponent*>(child) != nullptr)
            return true;
    return false;
}

std::string commandOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(file, command);
    return command;
}

// The running web process (the kernel cuts its command name to 15 characters) that the page
// program started, or -1.
pid_t webProcessOf(pid_t program)
{
    if (program <= 0)
        return -1;
    for (const pid_t child : quorin_test::descendantsOf(program))
        if (commandOf(child).rfind("WebKitWebProces", 0) == 0 && quorin_test::isRunning(child))
            return child;
    return -1;
}

// Stops a process (SIGSTOP) as if it hung, and kills it when the object goes if it is still there.
// Signals go through a pidfd, so a process id the system has reused meanwhile is never signalled.
class HungProcess {
public:
    explicit HungProcess(pid_t pid)
        : handle(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1), id(pid)
    {
        send(SIGSTOP);
    }
    ~HungProcess()
    {
        send(SIGKILL);
        if (handle >= 0)
            ::close(handle);
    }
    HungProcess(const HungProcess&) = delete;
    HungProcess& operator=(const HungProcess&) = delete;

    bool hangs() const { return handle >= 0; }
    pid_t pid() const { return id; }

private:
    void send(int signal)
    {
        if (handle >= 0)
            ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
    }

    const int handle;
    const pid_t id;
};

// The page programs and WebKit processes of this process's group that have not ended.
std::vector<std::string> pageProcessesLeft()
{
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        const auto fields = quorin_test::statFields(pid);
        const auto command = commandOf(pid);
        if (fields.size() > 2 && quorin_test::isRunning(pid) && fields[2] == std::to_string(::getpgrp()) &&
            (command == kPageViewProgramName || command.rfind("WebKit", 0) == 0))
            left.push_back(name + " " + command);
    }
    return left;
}

class EditorOnScreenTest : public quorin_test::ProcessorTest {
protected:
    static void SetUpTestSuite() { quorin_test::tolerateXErrors(); }

    std::unique_ptr<QuorinEditor> createEditor()
    {
        return std::make_unique<QuorinEditor>(
            *processor, QuorinEditor::loopbackEnvironment(LoopbackPageHost::Mode::webView,
                                                          juce::File(QUORIN_PAGE_VIEW_PROGRAM)));
    }
};

// Each round creates an editor and then, after random pauses of message-thread work, shows it or
// not, and destroys it while its page program starts, once the program's window is embedded, or
// once the page has said "ready". Most rounds end early, where the races are. A program the editor
// started never holds a descriptor of this process, and is gone once the editor is; an editor never
// shown starts none; destroying never takes long.
TEST_F(EditorOnScreenTest, CreateShowLoadAndDestroyAtRandomMomentsTwoHundredTimes)
{
    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    std::printf("seed %u\n", seed);
    Watchdog watchdog(std::chrono::seconds(60));
    const auto pause = [&](int most) { pumpMessages(std::uniform_int_distribution<int>(0, most)(random)); };
    int shownRounds = 0, embeddedRounds = 0, readyRounds = 0;
    for (int round = 0; round < 200; ++round) {
        const auto at = [round](const char* step) { return "round " + std::to_string(round) + ": " + step; };
        watchdog.step(at("create"));
        const int plan = std::uniform_int_distribution<int>(0, 99)(random);
        auto editor = createEditor();
        auto window = std::make_unique<quorin_test::ContentWindow>(*editor, false);
        auto* view = pageViewOf(*editor);
        ASSERT_NE(view, nullptr);
        pause(20);
        pid_t program = -1;
        if (plan < 15) {
            EXPECT_EQ(view->programProcessId(), -1) << at("an editor never shown starts no program");
            EXPECT_TRUE(quorin_test::descendantsOf(::getpid()).empty()) << at("never shown");
        } else {
            watchdog.step(at("show"));
            ++shownRounds;
            window->setVisible(true);
            if (plan >= 90) {
                watchdog.step(at("wait for the page program's window"));
                ASSERT_TRUE(pumpMessagesUntil([&] { return embedsProgramWindow(*view); }, 30000))
                    << at("window");
                ++embeddedRounds;
            }
            if (plan >= 98) {
                watchdog.step(at("wait for ready"));
                ASSERT_TRUE(
                    pumpMessagesUntil([&] { return QuorinEditorTestAccess::pageReady(*editor); }, 30000))
                    << at("ready");
                ++readyRounds;
            }
            pause(plan >= 90 ? 300 : 60);
            program = view->programProcessId();
            if (program > 0) {
                EXPECT_TRUE(quorin_test::descriptorsSharedWithThisProcess(program).empty())
                    << at("descriptors");
            }
        }
        watchdog.step(at("destroy"));
        const auto closing = Clock::now();
        window.reset();
        editor.reset();
        EXPECT_LT(Clock::now() - closing, std::chrono::milliseconds(2500)) << at("destroy");
        if (program > 0) {
            EXPECT_FALSE(quorin_test::isRunning(program)) << at("the program outlived its editor");
        }
        pause(10);
    }
    watchdog.step("after the rounds");
    pumpMessages(100);
    EXPECT_TRUE(quorin_test::descendantsOf(::getpid()).empty());
    // WebKit's own processes end once the program that started them has: give them 2 s.
    std::vector<std::string> left;
    for (int i = 0; i < 40 && !(left = pageProcessesLeft()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(left.empty()) << left.front();
    std::printf("shown %d, with the page program's window %d, ready %d\n", shownRounds, embeddedRounds,
                readyRounds);
}

// A page of one colour, #112233 (a style element: the page's policy refuses style attributes).
constexpr std::uint32_t kPlainPageColour = 0x112233;
std::optional<PageResource> plainPage(const std::string& path)
{
    if (path == "/")
        return PageResource{"<!DOCTYPE html><style>html { background: #123 }</style>", "text/html"};
    return std::nullopt;
}

// The page host of the window with a page program and a page of the test's choice, in a window of
// its own.
class ShownPageHost {
public:
    explicit ShownPageHost(const juce::File& program, PageResourceProvider page = plainPage,
                           bool loadNow = true)
        : host(
              LoopbackPageHost::Mode::webView, std::move(page), [](const juce::var&) {}, {}, program),
          window(*host.view())
    {
        if (loadNow)
            host.navigateToRoot();
    }
    LoopbackWebView& view() { return *dynamic_cast<LoopbackWebView*>(host.view()); }

    LoopbackPageHost host;
    quorin_test::ContentWindow window;
};

// A page program that crashed leaves the window empty until the next load starts a new one.
TEST_F(EditorOnScreenTest, APageProgramThatDiesIsStartedAgainByTheNextLoad)
{
    ShownPageHost shown{juce::File(QUORIN_PAGE_VIEW_PROGRAM)};
    auto& view = shown.view();
    ASSERT_TRUE(pumpMessagesUntil([&] { return embedsProgramWindow(view); }, 30000));
    const pid_t first = view.programProcessId();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(pumpMessagesUntil([&] { return view.programProcessId() == -1 && !embedsProgramWindow(view); },
                                  10000));
    EXPECT_FALSE(quorin_test::isRunning(first));
    EXPECT_TRUE(view.failureText().isEmpty()) << "it had shown the page";

    shown.host.navigateToRoot();
    ASSERT_TRUE(pumpMessagesUntil([&] { return embedsProgramWindow(view); }, 30000));
    EXPECT_NE(view.programProcessId(), first);
}

// A page program whose libraries are missing ends at once; the window says which package to install.
TEST_F(EditorOnScreenTest, APageProgramThatCannotLoadItsLibrariesLeavesTheWindowsText)
{
    quorin_test::TempFolder folder;
    const auto program = folder.file("vimra-page-view");
    std::ofstream(program) << "#!/bin/sh\necho \"$0: error while loading shared libraries: "
                              "libwebkit2gtk-4.0.so.37: cannot open shared object file\" >&2\nexit 127\n";
    ::chmod(program.c_str(), 0700);
    ShownPageHost shown{juce::File(program)};
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown.view().failureText().isNotEmpty(); }, 30000));
    EXPECT_TRUE(shown.view().failureText().contains("install the Debian package libwebkit2gtk-4.0-37"))
        << shown.view().failureText();
    EXPECT_EQ(shown.view().programProcessId(), -1);
}

// The window goes from dark to the page, never through a light colour (GTK's window colour before
// WebKit has drawn): the screen is read over and over from the moment the page program starts until
// the page has drawn, at the first opening and again when a new program replaces one that died.
TEST_F(EditorOnScreenTest, ThePageOpensFromDarkWithoutALightFlash)
{
    ShownPageHost shown{juce::File(QUORIN_PAGE_VIEW_PROGRAM), plainPage, false};
    auto& view = shown.view();
    const auto bounds = view.getScreenBounds();
    const quorin_test::ScreenSampler::Area area{bounds.getX(), bounds.getY(), bounds.getWidth(),
                                                bounds.getHeight()};
    for (const char* opening : {"first opening", "after a restart"}) {
        if (view.programProcessId() > 0) {
            ::kill(view.programProcessId(), SIGKILL);
            ASSERT_TRUE(pumpMessagesUntil([&] { return view.programProcessId() == -1; }, 10000)) << opening;
        }
        {
            // Before the program starts, the view draws the window's own dark colour.
            quorin_test::ScreenSampler before(area, kPlainPageColour);
            ASSERT_TRUE(pumpMessagesUntil([&] { return before.showsDark(); }, 30000)) << opening;
        }
        quorin_test::ScreenSampler screen(area, kPlainPageColour);
        shown.host.navigateToRoot();
        // The page counts as drawn once the screen showed it a number of times.
        ASSERT_TRUE(pumpMessagesUntil([&] { return screen.pageReads() >= 20; }, 60000))
            << opening << ": the page was never drawn (" << screen.reads() << " reads, the last #" << std::hex
            << screen.lastCentre() << std::dec << ")";
        EXPECT_EQ(screen.lightReads(), 0)
            << opening << ": " << screen.lightReads() << " of " << screen.reads()
            << " reads showed a light colour, first #" << std::hex << screen.firstLight();
    }
}

// When the page is slow to come and a reload cancels its first load, the page program reports the
// cancelled load; no line of the log carries the address's fragment, whose token would let any
// reader of the log drive the page's bridge.
TEST_F(EditorOnScreenTest, ALoadCancelledByAReloadLeavesNoTokenInTheLog)
{
    std::atomic<int> requests{0};
    ShownPageHost shown{juce::File(QUORIN_PAGE_VIEW_PROGRAM), [&requests](const std::string& path) {
                            // The first load stays in flight until the reload has cancelled it.
                            if (path == "/" && requests.fetch_add(1) == 0)
                                std::this_thread::sleep_for(std::chrono::seconds(3));
                            return plainPage(path);
                        }};
    ASSERT_TRUE(pumpMessagesUntil([&] { return requests.load() > 0; }, 60000));
    shown.host.navigateToRoot();
    const auto failedLoads = [] {
        return quorin_test::logMessagesStartingWith("page view: page load failed");
    };
    ASSERT_TRUE(pumpMessagesUntil([&] { return !failedLoads().isEmpty(); }, 30000))
        << quorin_test::logMessages().joinIntoString("\n");
    EXPECT_TRUE(failedLoads()[0].contains("http://127.0.0.1:" + juce::String(shown.host.port()) + "/"))
        << failedLoads()[0];
    const auto token = shown.host.rootUrl().fromFirstOccurrenceOf("#token=", false, false);
    ASSERT_EQ(token.length(), 64);
    for (const auto& line : quorin_test::logMessages()) {
        EXPECT_FALSE(line.contains("#")) << line;
        EXPECT_FALSE(line.contains(token)) << line;
    }
}

// Whatever a page program says reaches the log and the window without an address's fragment, also
// when the program itself reports one.
TEST_F(EditorOnScreenTest, NoFragmentAProgramReportsReachesTheLogOrTheWindow)
{
    quorin_test::TempFolder folder;
    const auto program = folder.file("vimra-page-view");
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo 'log page%20load%20failed%20(http://127.0.0.1:9/#token=secret)' >&3\n"
                              "echo 'error no%20page%20at%20http://127.0.0.1:9/?dbg#token=secret' >&3\n"
                              "exit 1\n";
    ::chmod(program.c_str(), 0700);
    ShownPageHost shown{juce::File(program)};
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown.view().failureText().isNotEmpty(); }, 30000));
    const auto failure = shown.view().failureText();
    EXPECT_TRUE(failure.contains("no page at http://127.0.0.1:9/?dbg")) << failure;
    EXPECT_FALSE(failure.contains("#") || failure.contains("secret")) << failure;
    const auto logged = quorin_test::logMessages();
    EXPECT_TRUE(logged.contains("page view: page load failed (http://127.0.0.1:9/)"))
        << logged.joinIntoString("\n");
    for (const auto& line : logged)
        EXPECT_FALSE(line.contains("#") || line.contains("secret")) << line;
}

// A web process that hangs (stopped, not crashed) is replaced: the watchdog's reloads find it no
// longer answering, the page program ends it, and the page comes back in a new one.
TEST_F(EditorOnScreenTest, AHungWebProcessIsReplacedAndThePageComesBack)
{
    auto editor = createEditor();
    quorin_test::ContentWindow window(*editor);
    const auto ready = [&] { return QuorinEditorTestAccess::pageReady(*editor); };
    ASSERT_TRUE(pumpMessagesUntil(ready, 60000));
    auto& view = *pageViewOf(*editor);
    const pid_t program = view.programProcessId();
    HungProcess hung(webProcessOf(program));
    ASSERT_TRUE(hung.hangs());

    ASSERT_TRUE(pumpMessagesUntil([&] { return !ready(); }, 30000)) << "the silent page was not reloaded";
    ASSERT_TRUE(pumpMessagesUntil(ready, 120000)) << quorin_test::logMessages().joinIntoString("\n");
    EXPECT_EQ(view.programProcessId(), program) << "the page program itself was kept";
    EXPECT_FALSE(quorin_test::isRunning(hung.pid()));
    EXPECT_GT(webProcessOf(program), 0);
}

// A page program that hangs is noticed by its silence and replaced by a new one, which shows the
// page again; the hung program and its WebKit processes end.
TEST_F(EditorOnScreenTest, AHungPageProgramIsReplacedByANewOne)
{
    ShownPageHost shown{juce::File(QUORIN_PAGE_VIEW_PROGRAM)};
    auto& view = shown.view();
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return embedsProgramWindow(view) && webProcessOf(view.programProcessId()) > 0; }, 60000));
    const pid_t first = view.programProcessId();
    const auto itsProcesses = quorin_test::descendantsOf(first);
    HungProcess hung(first);
    ASSERT_TRUE(hung.hangs());

    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            return view.programProcessId() > 0 && view.programProcessId() != first &&
                   embedsProgramWindow(view);
        },
        120000));
    EXPECT_FALSE(quorin_test::isRunning(first));
    const auto ended = [&] {
        return std::none_of(itsProcesses.begin(), itsProcesses.end(), quorin_test::isRunning);
    };
    EXPECT_TRUE(pumpMessagesUntil(ended, 10000)) << "a WebKit process of the hung program outlived it";
    EXPECT_EQ(quorin_test::logMessagesStartingWith("page view: the page program stopped answering").size(),
              1);
}

// Closing the window ends the page program and every WebKit process it started, also a web process
// that hangs and so would never notice that its program has gone.
TEST_F(EditorOnScreenTest, ClosingTheWindowEndsAHungWebProcessToo)
{
    auto shown = std::make_unique<ShownPageHost>(juce::File(QUORIN_PAGE_VIEW_PROGRAM));
    ASSERT_TRUE(pumpMessagesUntil([&] { return webProcessOf(shown->view().programProcessId()) > 0; }, 60000));
    const pid_t program = shown->view().programProcessId();
    const auto itsProcesses = quorin_test::descendantsOf(program);
    HungProcess hung(webProcessOf(program));
    ASSERT_TRUE(hung.hangs());

    shown.reset();
    EXPECT_FALSE(quorin_test::isRunning(program));
    const auto ended = [&] {
        return std::none_of(itsProcesses.begin(), itsProcesses.end(), quorin_test::isRunning);
    };
    EXPECT_TRUE(pumpMessagesUntil(ended, 10000)) << "a WebKit process outlived the window";
}

// The page program ends with the process that started it, not with the thread: a host may open
// the window from any thread, and that thread may end while the window stays.
TEST_F(EditorOnScreenTest, ThePageProgramLivesOnWhenTheThreadThatStartedItEnds)
{
    struct Events final : PageViewProcess::Listener {
        void pageViewEvent(const PageViewEvent& event) override
        {
            shown = shown || event.kind == PageViewEvent::Kind::window;
        }
        void pageViewEnded() override { ended = true; }
        bool shown = false;
        bool ended = false;
    } events;
    std::unique_ptr<PageViewProcess> process;
    std::string error;
    std::atomic<bool> release{false};
    // The thread stays until the program has set itself up and shown its window.
    std::thread starter([&] {
        process = PageViewProcess::start(QUORIN_PAGE_VIEW_PROGRAM, "http://127.0.0.1:9/", events, error);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const bool shown = pumpMessagesUntil([&] { return events.shown; }, 30000);
    release = true;
    starter.join();
    ASSERT_NE(process, nullptr) << error;
    ASSERT_TRUE(shown);
    const pid_t program = process->pid();

    // A program killed with its thread would have said its end by now.
    pumpMessagesUntil([&] { return events.ended; }, 2000);
    EXPECT_FALSE(events.ended);
    EXPECT_TRUE(quorin_test::isRunning(program));
    process.reset();
    EXPECT_FALSE(quorin_test::isRunning(program));
}

// Stands in for the standalone program's window content: the framework's wrapper shows a 30 px
// bar above the editor while audio input is muted, and when the bar comes or goes it moves the
// editor within the window, without resizing it, and the window grows or shrinks by the bar.
class MutedInputBar final : public juce::Component {
public:
    static constexpr int kHeight = 30;

    explicit MutedInputBar(juce::Component& editorToHold) : editor(editorToHold)
    {
        addAndMakeVisible(editor);
        show(true);
    }
    void show(bool shown)
    {
        barShown = shown;
        setSize(editor.getWidth(), editor.getHeight() + (shown ? kHeight : 0));
    }
    void resized() override { editor.setTopLeftPosition(0, barShown ? kHeight : 0); }

private:
    juce::Component& editor;
    bool barShown = false;
};

// Where the X server shows the window embedded in the top-level window of component, on the
// screen: the framework's XEmbed host window is a child of the top-level window, and the page
// program's window the host window's child. None while there is none.
std::optional<juce::Rectangle<int>> embeddedWindowOnScreen(Display* display, juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    const auto children = [display](Window window) {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> found;
        if (XQueryTree(display, window, &root, &parent, &list, &count) != 0 && list != nullptr) {
            found.assign(list, list + count);
            XFree(list);
        }
        return found;
    };
    for (const Window host : children(reinterpret_cast<Window>(peer->getNativeHandle())))
        for (const Window embedded : children(host)) {
            XWindowAttributes attributes{};
            int x = 0, y = 0;
            Window ignored = 0;
            if (XGetWindowAttributes(display, embedded, &attributes) != 0 &&
                XTranslateCoordinates(display, embedded, attributes.root, 0, 0, &x, &y, &ignored) != 0)
                return juce::Rectangle<int>(x, y, attributes.width, attributes.height);
        }
    return std::nullopt;
}

// The page's window follows the editor when its parent moves it without resizing it, as the
// standalone's muted-input bar does when it comes or goes: on the display it covers the editor.
TEST_F(EditorOnScreenTest, ThePageFollowsTheEditorWhenTheMutedInputBarComesOrGoes)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto editor = createEditor();
    auto content = std::make_unique<MutedInputBar>(*editor);
    auto window = std::make_unique<quorin_test::ContentWindow>(*content);
    const auto placed = [&] {
        const auto shown = embeddedWindowOnScreen(display, *editor);
        return shown && *shown == editor->getScreenBounds();
    };
    const auto where = [&] {
        const auto shown = embeddedWindowOnScreen(display, *editor);
        return "the page at " + (shown ? shown->toString() : juce::String("nowhere")) + ", the editor at " +
               editor->getScreenBounds().toString();
    };
    ASSERT_TRUE(pumpMessagesUntil(placed, 30000)) << where();
    for (const bool bar : {false, true, false}) {
        content->show(bar);
        ASSERT_EQ(editor->getY(), bar ? MutedInputBar::kHeight : 0);
        EXPECT_TRUE(pumpMessagesUntil(placed, 5000)) << (bar ? "bar shown: " : "bar gone: ") << where();
    }
    window.reset();
    content.reset();
    editor.reset();
    XCloseDisplay(display);
}

// A page program that cannot be run leaves the window's text and one line in the log, however
// often the page is loaded again.
TEST_F(EditorOnScreenTest, APageProgramThatCannotBeRunIsSaidInTheWindowAndOnceInTheLog)
{
    quorin_test::TempFolder folder;
    const auto program = folder.file("vimra-page-view");
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    ::chmod(program.c_str(), 0600);
    ShownPageHost shown{juce::File(program)};
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown.view().failureText().isNotEmpty(); }, 30000));
    EXPECT_TRUE(shown.view().failureText().contains("could not be started: Permission denied"))
        << shown.view().failureText();
    for (int load = 0; load < 3; ++load)
        shown.host.navigateToRoot();
    pumpMessages(50);
    EXPECT_EQ(quorin_test::logMessagesStartingWith("page view "),
              juce::StringArray("page view not started: " + juce::String(program) + ": Permission denied"));
}

} // namespace
