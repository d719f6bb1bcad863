// Programs started with posix_spawn: exactly the descriptors given, default signals, bounded ends.
#include "ProcessInspection.h"
#include "ProcessorFixture.h"
#include "TempFolder.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace quorin_plugin;
using namespace std::chrono_literals;

// A shell script in a temporary folder, run as a program.
class Script {
public:
    explicit Script(const std::string& body) : path(folder.file("program"))
    {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
    }
    quorin_test::TempFolder folder;
    std::string path;
};

ChildProcess startOrFail(ChildProcess::Options options)
{
    int error = 0;
    auto child = ChildProcess::start(options, error);
    EXPECT_TRUE(child.has_value()) << std::strerror(error);
    if (!child)
        std::abort();
    return std::move(*child);
}

// The line of /proc/<pid>/status that starts with key, without the key.
std::string statusLine(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    return {};
}

TEST(ChildProcessTest, TheProgramHoldsExactlyTheDescriptorsGivenAndNoneOfThisProcess)
{
    // Descriptors a careless host leaves open across exec.
    const int inheritable = ::open("/dev/zero", O_RDONLY);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_GE(inheritable, 0);

    Script waits("exec sleep 30");
    auto child = startOrFail(
        {waits.path, {}, {ChildProcess::kNullDevice, ChildProcess::kNullDevice, pipeEnds[1]}, false});
    // The shell has replaced itself with sleep once the script's own descriptor is gone.
    std::map<int, std::string> open;
    for (int i = 0; i < 500 && open.size() != 3; ++i, ::usleep(10000))
        open = quorin_test::openDescriptors(child.pid());
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0], "/dev/null");
    EXPECT_EQ(open[1], "/dev/null");
    EXPECT_TRUE(quorin_test::sameOpenFile(child.pid(), 2, ::getpid(), pipeEnds[1]));
    EXPECT_EQ(quorin_test::descriptorsSharedWithThisProcess(child.pid()), std::vector<int>{2});

    EXPECT_TRUE(child.endWithin(100ms));
    ASSERT_TRUE(child.waitStatus());
    EXPECT_TRUE(WIFSIGNALED(*child.waitStatus()));
    EXPECT_FALSE(quorin_test::isRunning(child.pid()));
    for (const int fd : {inheritable, pipeEnds[0], pipeEnds[1]})
        ::close(fd);
}

TEST(ChildProcessTest, SignalsStartAtTheirDefaultsWhateverThisThreadBlocksOrIgnores)
{
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const auto oldHangUp = std::signal(SIGHUP, SIG_IGN);

    Script waits("exec sleep 30");
    auto child = startOrFail({waits.path, {}, {ChildProcess::kNullDevice}, false});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::signal(SIGHUP, oldHangUp);

    // The C library keeps two real-time signals (32 and 33) for itself; all others count.
    const auto mask = [&](const char* key) {
        return std::stoull(statusLine(child.pid(), key), nullptr, 16) & ~0x180000000ull;
    };
    EXPECT_EQ(mask("SigBlk:\t"), 0u);
    EXPECT_EQ(mask("SigIgn:\t"), 0u);
    ::kill(child.pid(), SIGTERM);
    EXPECT_TRUE(child.waitForExit(10s));
    ASSERT_TRUE(child.waitStatus());
    EXPECT_EQ(WTERMSIG(*child.waitStatus()), SIGTERM);
}

TEST(ChildProcessTest, ASessionOfItsOwnWhenAsked)
{
    Script waits("exec sleep 30");
    for (const bool newSession : {false, true}) {
        auto child = startOrFail({waits.path, {}, {ChildProcess::kNullDevice}, newSession});
        const auto fields = quorin_test::statFields(child.pid());
        ASSERT_GT(fields.size(), 4u);
        // state, parent, process group, session
        EXPECT_EQ(fields[3] == std::to_string(child.pid()), newSession) << fields[3];
        EXPECT_EQ(fields[1], std::to_string(::getpid()));
        EXPECT_TRUE(child.endWithin(1s));
    }
}

TEST(ChildProcessTest, ExitStatusArgumentsAndAProgramThatCannotStart)
{
    Script exits("test \"$1\" = 'one two' && test \"$2\" = '' && exit 3; exit 9");
    auto child = startOrFail({exits.path, {"one two", ""}, {}, false});
    EXPECT_TRUE(child.waitForExit(10s));
    ASSERT_TRUE(child.waitStatus());
    EXPECT_EQ(WEXITSTATUS(*child.waitStatus()), 3);
    EXPECT_TRUE(child.waitForExit(0ms));

    int error = 0;
    EXPECT_FALSE(ChildProcess::start({exits.folder.file("missing"), {}, {}, false}, error));
    EXPECT_EQ(error, ENOENT);
}

// A host that sets the dynamic loader's variables for its own libraries (a DAW's bundled ones) must
// not hand them to the programs it starts; everything else of its environment goes along.
TEST(ChildProcessTest, TheProgramGetsThisEnvironmentWithoutTheDynamicLoadersVariables)
{
    quorin_test::TempFolder libraries;
    quorin_test::ScopedEnvironment path("LD_LIBRARY_PATH", libraries.path().c_str());
    quorin_test::ScopedEnvironment preload("LD_PRELOAD", libraries.file("libhost.so").c_str());
    quorin_test::ScopedEnvironment own("QUORIN_TEST_VARIABLE", "kept as it is");
    Script reports("env > \"$1\"");
    const auto report = reports.folder.file("environment");
    auto child = startOrFail({reports.path, {report}, {ChildProcess::kNullDevice}, false});
    ASSERT_TRUE(child.waitForExit(10s));

    std::map<std::string, std::string> environment;
    std::ifstream lines(report);
    for (std::string line; std::getline(lines, line);)
        environment[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    EXPECT_FALSE(environment.contains("LD_LIBRARY_PATH")) << environment["LD_LIBRARY_PATH"];
    EXPECT_FALSE(environment.contains("LD_PRELOAD")) << environment["LD_PRELOAD"];
    EXPECT_EQ(environment["QUORIN_TEST_VARIABLE"], "kept as it is");
    EXPECT_EQ(environment["PATH"], std::getenv("PATH"));
    EXPECT_EQ(environment["HOME"], std::getenv("HOME"));
}

TEST(ChildProcessTest, AChildReapedElsewhereCountsAsEnded)
{
    // A host that ignores SIGCHLD has every child reaped by the kernel.
    const auto old = std::signal(SIGCHLD, SIG_IGN);
    Script exits("exit 0");
    auto child = startOrFail({exits.path, {}, {}, false});
    EXPECT_TRUE(child.waitForExit(10s));
    EXPECT_FALSE(child.waitStatus());
    std::signal(SIGCHLD, old);
}

} // namespace
