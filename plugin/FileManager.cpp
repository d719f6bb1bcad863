#include "FileManager.h"

#include "ChildProcess.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// How long a call waits for xdg-open, which normally hands the folder on and ends at once.
constexpr std::chrono::milliseconds kOpenerWait{1000};

// Openers that outlived their wait, reaped as soon as they have ended: by a later call, or when
// this library is unloaded.
class LingeringOpeners {
public:
    ~LingeringOpeners() { reapEnded(); }

    void add(ChildProcess opener)
    {
        const std::lock_guard lock(mutex);
        openers.push_back(std::move(opener));
    }

    void reapEnded()
    {
        const std::lock_guard lock(mutex);
        std::erase_if(openers,
                      [](ChildProcess& opener) { return opener.waitForExit(std::chrono::milliseconds(0)); });
    }

private:
    std::mutex mutex;
    std::vector<ChildProcess> openers;
};

LingeringOpeners lingering;

} // namespace

bool showFolderInFileManager(const juce::File& folder)
{
    const std::string target = folder.getFullPathName().toStdString();
    if (target.empty() || target.front() != '/' || !folder.isDirectory())
        return false;
    const std::string program = findOnPath(kOpener);
    if (program.empty())
        return false;

    lingering.reapEnded();
    int error = 0;
    auto opener = ChildProcess::start(
        {program,
         {target},
         {ChildProcess::kNullDevice, ChildProcess::kNullDevice, ChildProcess::kNullDevice},
         true},
        error);
    if (!opener)
        return false;
    if (!opener->waitForExit(kOpenerWait))
        lingering.add(std::move(*opener));
    return true;
}

} // namespace quorin_plugin
