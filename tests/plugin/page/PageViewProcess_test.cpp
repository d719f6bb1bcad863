// The editor's side of the page program, against stand-in programs (shell scripts) that speak its
// protocol on descriptor 3, misbehave, or fail as the dynamic loader does.
#include "MessageLoop.h"
#include "ProcessInspection.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "page/PageViewProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace quorin_plugin;
using Kind = PageViewEvent::Kind;
using quorin_test::pumpMessages;
using quorin_test::pumpMessagesUntil;

// Records each event, checking that it comes on the message thread and never after pageViewEnded.
// It also counts the ends, so tests can see the end arrives once.
struct Received final : PageViewProcess::Listener {
    void pageViewEvent(const PageViewEvent& event) override
    {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        EXPECT_EQ(ends, 0) << "an event after the end";
        events.push_back(event);
    }
    void pageViewEnded() override { ++ends; }
    std::vector<PageViewEvent> events;
    int ends = 0;
};

class PageViewProcessTest : public testing::Test {
protected:
    std::unique_ptr<PageViewProcess> start(const std::string& script)
    {
        const auto program = folder.file("program");
        // Written as a shell script and then made executable for the owner alone (0700), so start
        // can run it as the program.
        std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
        ::chmod(program.c_str(), 0700);
        std::string error;
        auto process = PageViewProcess::start(program, "http://127.0.0.1:9/", received, error);
        // A helper that returns a value cannot ASSERT, so it only expects and each test asserts on
        // the result.
        EXPECT_NE(process, nullptr) << error;
        return process;
    }

    quorin_test::TempFolder folder;
    Received received;
};

TEST_F(PageViewProcessTest, EventsArriveInOrderOnTheMessageThreadThenTheEndOnce)
{
    // Answers the load with its own arguments; a malformed line and a lone "leave" come between.
    auto process = start("echo 'window 77' >&3\n"
                         "read -r line <&3\n"
                         "printf 'log %s\\n' \"$(echo \"$line\" | sed 's/ /%20/g')\" >&3\n"
                         "printf 'log pid=%s%%20root=%s\\n' \"$1\" \"$2\" >&3\n"
                         "echo 'drop /a%20b.wav relative.wav' >&3\n"
                         "echo 'leave' >&3\n"
                         "printf 'drop /x.wav /y' >&3; printf '.aif\\n' >&3");
    ASSERT_NE(process, nullptr);
    // The script echoes the load line back as a log with spaces written as %20. The log arrives
    // decoded, so events[1] reads "load ..." with a real space.
    process->send(pageViewLoadLine("http://127.0.0.1:9/#token=t"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return received.ends > 0; }, 20000));
    pumpMessages(50);
    EXPECT_EQ(received.ends, 1);
    ASSERT_EQ(received.events.size(), 6u);
    EXPECT_EQ(received.events[0].kind, Kind::window);
    EXPECT_EQ(received.events[0].window, 77u);
    EXPECT_EQ(received.events[1].text, "load http://127.0.0.1:9/#token=t");
    // The program receives this process's pid as $1 and the root URL given to start as $2.
    EXPECT_EQ(received.events[2].text, "pid=" + std::to_string(::getpid()) + " root=http://127.0.0.1:9/");
    // The drop naming relative.wav arrives as other.
    EXPECT_EQ(received.events[3].kind, Kind::other);
    EXPECT_EQ(received.events[4].kind, Kind::leave);
    // The last drop was written in two pieces, yet it arrives as one event holding both paths.
    EXPECT_EQ(received.events[5].kind, Kind::drop);
    EXPECT_EQ(received.events[5].paths, (std::vector<std::string>{"/x.wav", "/y.aif"}));
}

TEST_F(PageViewProcessTest, TheProgramHoldsOnlyItsSocket)
{
    // Opened without O_CLOEXEC; the program must still not hold it.
    const int inheritable = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    auto process = start("echo 'window 1' >&3\nexec sleep 60");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !received.events.empty(); }, 20000));
    const pid_t pid = process->pid();
    std::map<int, std::string> open;
    // Retries for up to 5 s, 500 tries 10 ms apart, until exactly four descriptors show, since the
    // shell may hold others before it becomes sleep.
    for (int i = 0; i < 500 && open.size() != 4; ++i, ::usleep(10000))
        open = quorin_test::openDescriptors(pid);
    ASSERT_EQ(open.size(), 4u);
    EXPECT_EQ(open[0], "/dev/null");
    EXPECT_EQ(open[1], "/dev/null");
    EXPECT_TRUE(open[3].starts_with("socket:")) << open[3];
    // Standard error shares the socket on descriptor 3, which is how the loader's error line in a
    // later test reaches the listener.
    EXPECT_TRUE(quorin_test::sameOpenFile(pid, 2, pid, 3));
    EXPECT_TRUE(quorin_test::descriptorsSharedWithThisProcess(pid).empty());
    ::close(inheritable);
}

TEST_F(PageViewProcessTest, ClosingEndsAProgramThatEndsOnItsEndOfFileWithoutWaitingLonger)
{
    auto process = start("echo 'window 1' >&3\nwhile read -r line <&3; do :; done");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !received.events.empty(); }, 20000));
    const pid_t pid = process->pid();
    const auto before = std::chrono::steady_clock::now();
    process.reset();
    // The script leaves on end of file, so closing must not wait the full grace period that the
    // next test measures.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    EXPECT_FALSE(quorin_test::isRunning(pid));
    pumpMessages(50);
    EXPECT_EQ(received.ends, 0) << "nothing reaches the listener once the process object is gone";
}

TEST_F(PageViewProcessTest, AProgramThatIgnoresItsEndIsKilledAfterAboutASecond)
{
    // The trap ignores the polite signals, so only a kill ends this program.
    auto process = start("trap '' TERM HUP INT\necho 'window 1' >&3\nexec sleep 60");
    ASSERT_NE(process, nullptr);
    // Waits for the first event so the program is running before it is flooded.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !received.events.empty(); }, 20000));
    const pid_t pid = process->pid();
    // Its socket full, sending still returns at once.
    const std::string line = pageViewLoadLine("http://127.0.0.1:9/" + std::string(200, 'x'));
    const auto sending = std::chrono::steady_clock::now();
    // 20000 lines of over 200 bytes each go to a program that never reads, filling its socket, yet
    // all are sent within 5 s.
    for (int i = 0; i < 20000; ++i)
        process->send(line);
    EXPECT_LT(std::chrono::steady_clock::now() - sending, std::chrono::seconds(5));

    const auto closing = std::chrono::steady_clock::now();
    process.reset();
    const auto took = std::chrono::steady_clock::now() - closing;
    // Between about one and 2.5 seconds: the wait before the kill.
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_FALSE(quorin_test::isRunning(pid));
}

TEST_F(PageViewProcessTest, AProgramGivenUpAsHungIsKilledWithoutWaiting)
{
    auto process = start("trap '' TERM HUP INT\necho 'window 1' >&3\nexec sleep 60");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !received.events.empty(); }, 20000));
    const pid_t pid = process->pid();
    // After giveUp, closing skips the wait that the previous test measures.
    process->giveUp();
    const auto closing = std::chrono::steady_clock::now();
    process.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(900));
    EXPECT_FALSE(quorin_test::isRunning(pid));
}

TEST_F(PageViewProcessTest, ClosingWhileEventsPourInNeitherWaitsForTheMessageThreadNorDeliversLater)
{
    // Stays until its end of file once it has written, so an end could only come from closing.
    auto process = start("i=0; while [ $i -lt 100000 ]; do echo \"log n$i\"; i=$((i+1)); done >&3\n"
                         "while read -r line <&3; do :; done");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return received.events.size() > 10; }, 20000));
    const auto seen = received.events.size();
    process.reset();
    pumpMessages(200);
    // Events already queued may still arrive, but fewer than 2000 more, and no end.
    EXPECT_LT(received.events.size(), seen + 2000u);
    EXPECT_EQ(received.ends, 0);
}

TEST_F(PageViewProcessTest, AFailureOfTheDynamicLoaderArrivesAsItsLineThenTheEnd)
{
    auto process = start("echo \"$0: error while loading shared libraries: libgtk-3.so.0: cannot open shared "
                         "object file: No such file or directory\" >&2\nexit 127");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return received.ends > 0; }, 20000));
    // A single other event carries the standard-error line, then the end follows.
    ASSERT_EQ(received.events.size(), 1u);
    EXPECT_EQ(received.events[0].kind, Kind::other);
    EXPECT_NE(received.events[0].text.find("libgtk-3.so.0: cannot open"), std::string::npos);
}

// WebKitGTK loaded against a host's own libraries can fail: the program never sees them.
TEST_F(PageViewProcessTest, TheProgramStartsWithoutTheHostsDynamicLoaderVariables)
{
    quorin_test::ScopedEnvironment path("LD_LIBRARY_PATH", folder.path().c_str());
    quorin_test::ScopedEnvironment preload("LD_PRELOAD", folder.file("libhost.so").c_str());
    auto process = start("printf 'log %s%%20%s\\n' \"${LD_LIBRARY_PATH-unset}\" \"${LD_PRELOAD-unset}\" >&3");
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return received.ends > 0; }, 20000));
    ASSERT_EQ(received.events.size(), 1u);
    // ${VAR-unset} prints unset only for an unset variable, so both variables are removed, not
    // merely emptied.
    EXPECT_EQ(received.events[0].text, "unset unset");
}

TEST_F(PageViewProcessTest, AProgramThatCannotBeStartedSaysWhy)
{
    std::string error;
    EXPECT_EQ(PageViewProcess::start(folder.file("missing"), "http://127.0.0.1:9/", received, error),
              nullptr);
    // A missing program gives null and a non-empty reason.
    EXPECT_FALSE(error.empty());
}

} // namespace
