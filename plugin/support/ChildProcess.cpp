/*
 * Starts programs with posix_spawn and tracks them until they end. start first moves any low
 * source descriptor out of the way, then maps each source onto its index in the child and closes
 * everything above. It also resets signals, drops the loader variables from the environment and
 * opens a pidfd for the new process. Ending goes through reapIfEnded, a non-blocking waitpid that
 * waitForExit repeats between pidfd polls or short sleeps, and endWithin adds a SIGKILL between
 * two waits. startOnChannel wraps start with an eventfd and the closing of the channel ends, and
 * findProgramOnPath resolves a name against PATH.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// The process's environment array, read by environmentForPrograms.
extern char** environ;

namespace quorin_plugin {

namespace {

using Clock = std::chrono::steady_clock;

// Through the system calls themselves: the C library's wrappers are younger than some systems
// this runs on, and its header declares them without C linkage.
int openPidDescriptor(pid_t pid)
{
    // Gives -1 when the kernel has no pidfd_open, and the child is then polled instead.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void killThroughPidDescriptor(int pidDescriptor)
{
    ::syscall(SYS_pidfd_send_signal, pidDescriptor, SIGKILL, nullptr, 0);
}

// posix_spawn's file actions, released however start ends.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t attributes;
};

// Copies of the sources below count, high enough that no file action of the child overwrites a
// source before it is copied into place; closed again when start returns.
class HighSources {
public:
    explicit HighSources(const std::vector<int>& sources) : numbers(sources)
    {
        // Targets are 0 to n-1, so only a source below n can be overwritten by an earlier dup2.
        // For example, with descriptors {5, 0}, target 0 becomes a copy of 5 before target 1 reads
        // 0, so 0 is first copied to a number of at least 2. Sources of n or above are never
        // targets and are used as they are.
        const int lowest = static_cast<int>(sources.size());
        for (auto& fd : numbers) {
            if (fd == ChildProcess::kNullDevice || fd >= lowest)
                continue;
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
            if (fd < 0)
                failed = true;
            else
                copies.push_back(fd);
        }
    }
    ~HighSources()
    {
        for (const int fd : copies)
            ::close(fd);
    }
    HighSources(const HighSources&) = delete;
    HighSources& operator=(const HighSources&) = delete;

    std::vector<int> numbers;
    std::vector<int> copies;
    bool failed = false;
};

// This process's environment without the variables that would make the dynamic loader of the
// program load the host's libraries instead of the system's.
std::vector<char*> environmentForPrograms()
{
    std::vector<char*> kept;
    // The entries are pointed at, not copied. posix_spawn needs the final nullptr.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        // The '=' in the prefix keeps variables whose names only begin with these names.
        if (!entry.starts_with("LD_LIBRARY_PATH=") && !entry.starts_with("LD_PRELOAD="))
            kept.push_back(*variable);
    }
    kept.push_back(nullptr);
    return kept;
}

} // namespace

std::optional<ChildProcess> ChildProcess::start(const Options& options, int& error)
{
    HighSources sources(options.descriptors);
    if (sources.failed) {
        // errno here is the one left by the failed fcntl copy.
        error = errno;
        return std::nullopt;
    }
    FileActions files;
    for (std::size_t i = 0; i < sources.numbers.size(); ++i) {
        const int target = static_cast<int>(i);
        const int source = sources.numbers[i];
        if (source == kNullDevice)
            posix_spawn_file_actions_addopen(&files.actions, target, "/dev/null", O_RDWR, 0);
        else
            posix_spawn_file_actions_adddup2(&files.actions, source, target);
    }
    // Whatever this process holds without close-on-exec stays here.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, static_cast<int>(sources.numbers.size()));

    SpawnAttributes spawn;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask means nothing is blocked, and the full default set puts every changeable
    // signal back to its default action, whatever this process had ignored or blocked.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&spawn.attributes, flags);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);

    // argv needs writable strings, so the words are copied here and must outlive posix_spawn. The
    // program path doubles as argv[0].
    std::vector<std::string> words{options.program};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    auto environment = environmentForPrograms();
    // posix_spawn returns the error number instead of setting errno. It does not search PATH, so
    // the program must be a full path.
    error = posix_spawn(&pid, options.program.c_str(), &files.actions, &spawn.attributes, argv.data(),
                        environment.data());
    if (error != 0)
        return std::nullopt;
    // If no pidfd can be opened, the descriptor stays -1 and the child is waited for by polling.
    return ChildProcess(pid, openPidDescriptor(pid));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : processId(other.processId), pidDescriptor(other.pidDescriptor), ended(other.ended), status(other.status)
{
    // Marking the source as ended makes its kill and waits do nothing. The -1 descriptor means its
    // destructor closes nothing.
    other.processId = -1;
    other.pidDescriptor = -1;
    other.ended = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        if (pidDescriptor >= 0)
            ::close(pidDescriptor);
        processId = std::exchange(other.processId, -1);
        pidDescriptor = std::exchange(other.pidDescriptor, -1);
        ended = std::exchange(other.ended, true);
        status = other.status;
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (pidDescriptor >= 0)
        ::close(pidDescriptor);
}

bool ChildProcess::reapIfEnded()
{
    if (ended)
        return true;
    int waited = 0;
    // WNOHANG makes waitpid return 0 while the program still runs.
    const pid_t result = ::waitpid(processId, &waited, WNOHANG);
    if (result == processId)
        status = waited;
    // ECHILD: a host that ignores SIGCHLD, or reaps every child itself, already took it.
    ended = result == processId || (result < 0 && errno == ECHILD);
    return ended;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // The deadline is fixed once, so early wake-ups never extend the total wait.
    const auto deadline = Clock::now() + timeout;
    while (!reapIfEnded()) {
        // Truncating to whole milliseconds means 0.6 ms left counts as none and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (pidDescriptor >= 0) {
            // A pidfd becomes readable when the process exits. The poll result is not checked
            // because the loop asks waitpid again anyway.
            pollfd exited{pidDescriptor, POLLIN, 0};
            ::poll(&exited, 1, static_cast<int>(left.count()));
        } else {
            // Without a pidfd the loop checks again at least every 5 ms.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
    return true;
}

void ChildProcess::kill()
{
    if (ended)
        return;
    if (pidDescriptor >= 0)
        killThroughPidDescriptor(pidDescriptor);
    else
        ::kill(processId, SIGKILL);
}

bool ChildProcess::endWithin(std::chrono::milliseconds grace)
{
    if (waitForExit(grace))
        return true;
    kill();
    // A killed process ends at once unless the kernel holds it (uninterruptible I/O).
    return waitForExit(std::chrono::milliseconds(1000));
}

std::string programSearchPath()
{
    const char* variable = std::getenv("PATH");
    // Used when PATH is unset or empty.
    return variable != nullptr && *variable != '\0' ? variable : "/usr/local/bin:/usr/bin:/bin";
}

std::optional<std::string> findProgramOnPath(const std::string& name, const std::string& searchPath)
{
    std::size_t start = 0;
    // The "<=" also visits the part after the last colon. For "/a:/b" the folder "/a" is read up
    // to 2, then start becomes 3 and "/b" runs to the end (5), then start becomes 6 and the loop
    // stops.
    while (start <= searchPath.size()) {
        // find gives npos when no colon is left, and the clamp turns that into the end of the
        // string.
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string folder = searchPath.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        // stat follows symbolic links, and access checks execute permission for the real user.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<ChannelChild> startOnChannel(const ChildProcess::Options& options, int ours, int theirs,
                                           std::string& error)
{
    // errno is kept here so that an eventfd failure is still what error reports, since start then
    // never runs.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int startError = errno;
    std::optional<ChildProcess> child;
    if (wake >= 0)
        child = ChildProcess::start(options, startError);
    ::close(theirs);
    if (!child) {
        error = std::strerror(startError);
        ::close(ours);
        if (wake >= 0)
            ::close(wake);
        return std::nullopt;
    }
    return ChannelChild{std::move(*child), wake};
}

} // namespace quorin_plugin
