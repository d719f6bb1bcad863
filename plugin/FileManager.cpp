#include "FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorin_plugin {

namespace {

constexpr const char* kOpener = "xdg-open";
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The first executable regular file named program in a folder of PATH; empty entries (the working
// folder) are skipped. Empty when there is none.
std::string findOnPath(const std::string& program)
{
    const char* variable = std::getenv("PATH");
    const std::string folders = variable != nullptr && *variable != '\0' ? variable : kDefaultSearchPath;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = folder + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs in the forked child, where only async-signal-safe calls may be made: starts the opener in a
// grandchild of its own session with standard input and output on /dev/null, and exits.
[[noreturn]] void startDetached(const char* program, char* const argv[])
{
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
        ::setsid();
        const int nothing = ::open("/dev/null", O_RDWR);
        if (nothing >= 0) {
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(nothing, STDOUT_FILENO);
            if (nothing > STDERR_FILENO)
                ::close(nothing);
        }
        ::execve(program, argv, environ);
        ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
}

} // namespace

bool showFolderInFileManager(const juce::File& folder)
{
    const std::string target = folder.getFullPathName().toStdString();
    if (target.empty() || target.front() != '/' || !folder.isDirectory())
        return false;
    const std::string program = findOnPath(kOpener);
    if (program.empty())
        return false;

    std::string name = kOpener;
    std::string argument = target;
    char* const argv[] = {name.data(), argument.data(), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        startDetached(program.c_str(), argv);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace quorin_plugin
