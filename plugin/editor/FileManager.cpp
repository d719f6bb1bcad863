#include "editor/FileManager.h"

#include "support/ChildProcess.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace quorin_plugin {

namespace {

constexpr const char* kOpener = "xdg-open";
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
    const auto program = findProgramOnPath(kOpener, programSearchPath());
    if (!program)
        return false;

    lingering.reapEnded();
    int error = 0;
    auto opener = ChildProcess::start(
        {*program,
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
