#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorin_plugin {

// A program started by this process with posix_spawn, never by a fork of it (this may be a host
// with many threads and hundreds of descriptors). The program gets exactly the descriptors given
// and no other, every signal at its default disposition and none blocked, and this process's
// environment without the dynamic loader's LD_LIBRARY_PATH and LD_PRELOAD: a host sets those for
// its own libraries, and the system's programs we start (GTK, WebKitGTK) break on them. Nothing
// is waited for or killed implicitly: the destructor only lets go of the child (a child not
// waited for stays a zombie until this process ends). Not thread-safe; one thread owns it.
class ChildProcess {
public:
    // Stands for /dev/null in the descriptor list.
    static constexpr int kNullDevice = -1;

    struct Options {
        // Absolute path of the program; it is also the program's argv[0].
        std::string program;
        std::vector<std::string> arguments;
        // Descriptor i of the program is a copy of descriptors[i] of this process, or /dev/null
        // for kNullDevice; every descriptor from descriptors.size() on is closed.
        std::vector<int> descriptors;
        // A session (and process group) of its own, so no terminal signal of ours reaches it.
        bool newSession = false;
    };

    // The started program, or none with errno-style error set. Allocates.
    static std::optional<ChildProcess> start(const Options& options, int& error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return processId; }

    // Waits at most timeout for the program to end and reaps it. True once it has ended (also
    // when something else of this process reaped it). Blocks at most timeout.
    bool waitForExit(std::chrono::milliseconds timeout);

    // Ends the program: waits at most grace for it to end by itself, then kills it (SIGKILL) and
    // reaps it, waiting at most a second more. True once it has ended.
    bool endWithin(std::chrono::milliseconds grace);

    // The wait status once reaped here; none before, or when something else reaped it.
    std::optional<int> waitStatus() const { return status; }

private:
    ChildProcess(pid_t pid, int pidDescriptor) : processId(pid), pidDescriptor(pidDescriptor) {}
    bool reapIfEnded();
    void kill();

    pid_t processId = -1;
    // A pidfd for waiting and signalling without any race with a reused pid; -1 on kernels
    // without one, which are polled instead.
    int pidDescriptor = -1;
    bool ended = false;
    std::optional<int> status;
};

// A program started on one end of a channel this process made (a pipe or a socket pair), and a
// wake descriptor for the thread that reads the other end.
struct ChannelChild {
    ChildProcess child;
    int wake;
};

// Starts the program of options, whose descriptors name theirs, and closes theirs here either way.
// Gives the child and a non-blocking wake descriptor (an eventfd); on failure closes ours too and
// says why in error. Any thread; allocates.
std::optional<ChannelChild> startOnChannel(const ChildProcess::Options& options, int ours, int theirs,
                                           std::string& error);

// PATH of this process, or the usual program folders when it is unset or empty. Allocates.
std::string programSearchPath();

// The first executable regular file called name in the absolute folders of searchPath (PATH's
// form); empty and relative entries, which would run whatever lies in the working folder, are
// skipped. None when there is none. Any thread; allocates; runs nothing.
std::optional<std::string> findProgramOnPath(const std::string& name, const std::string& searchPath);

} // namespace quorin_plugin
