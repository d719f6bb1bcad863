#include "ProgramExit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace quorin_plugin {

namespace {

// The parent's process id from /proc/<pid>/stat (the field after the state, which follows the
// command name in brackets), or -1.
pid_t parentOf(const char* pid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%s/stat", pid);
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    char text[512];
    const ssize_t count = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    if (count <= 0)
        return -1;
    text[count] = '\0';
    const char* close = std::strrchr(text, ')');
    int parent = -1;
    char state = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return -1;
    return parent;
}

} // namespace

void exitWithChildren()
{
    const pid_t self = ::getpid();
    if (DIR* processes = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(processes)) {
            const char* name = entry->d_name;
            if (name[0] < '1' || name[0] > '9' || parentOf(name) != self)
                continue;
            // SIGKILL: a stopped process takes no other signal.
            ::kill(static_cast<pid_t>(std::strtol(name, nullptr, 10)), SIGKILL);
        }
        ::closedir(processes);
    }
    ::_exit(0);
}

} // namespace quorin_plugin
