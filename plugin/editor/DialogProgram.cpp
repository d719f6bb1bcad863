#include "editor/DialogProgram.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorin_plugin {

namespace {

// How long a program that closed its output may take to end before it is killed.
constexpr std::chrono::milliseconds kEndGrace{1000};
constexpr std::chrono::milliseconds kEndPoll{20};
// More than any list of paths a person picks; the rest is not kept.
constexpr std::size_t kMaxOutputBytes = 4 << 20;

using Browser = juce::FileBrowserComponent;

bool choosesFolders(const ChooserRequest& request)
{
    return (request.flags & Browser::canSelectDirectories) != 0 &&
           (request.flags & Browser::canSelectFiles) == 0;
}

bool choosesSeveral(const ChooserRequest& request)
{
    return (request.flags & Browser::canSelectMultipleItems) != 0;
}

std::string patterns(const ChooserRequest& request)
{
    return request.filter.replaceCharacter(';', ' ').trim().toStdString();
}

std::vector<std::string> zenityArguments(const ChooserRequest& request)
{
    std::vector<std::string> arguments{"--file-selection", "--title=" + request.title.toStdString()};
    if (choosesFolders(request))
        arguments.emplace_back("--directory");
    if (choosesSeveral(request)) {
        arguments.emplace_back("--multiple");
        arguments.emplace_back("--separator=\n");
    }
    if (!patterns(request).empty())
        arguments.push_back("--file-filter=" + patterns(request));
    // A trailing slash opens a folder rather than selecting it.
    if (request.start.isDirectory())
        arguments.push_back("--filename=" + request.start.getFullPathName().toStdString() + "/");
    else if (request.start != juce::File())
        arguments.push_back("--filename=" + request.start.getFullPathName().toStdString());
    return arguments;
}

std::vector<std::string> kdialogArguments(const ChooserRequest& request)
{
    std::vector<std::string> arguments{"--title", request.title.toStdString()};
    if (choosesSeveral(request)) {
        arguments.emplace_back("--multiple");
        arguments.emplace_back("--separate-output");
    }
    arguments.emplace_back(choosesFolders(request) ? "--getexistingdirectory" : "--getopenfilename");
    const juce::File start = request.start != juce::File()
                                 ? request.start
                                 : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    arguments.push_back(start.getFullPathName().toStdString());
    if (!choosesFolders(request) && !patterns(request).empty())
        arguments.push_back(patterns(request));
    return arguments;
}

// The absolute paths among the lines of text.
juce::Array<juce::File> chosenPaths(const std::string& text)
{
    juce::Array<juce::File> chosen;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const auto line = juce::String::fromUTF8(text.data() + begin, static_cast<int>(end - begin));
        if (line.startsWithChar('/'))
            chosen.add(juce::File(line));
        begin = end + 1;
    }
    return chosen;
}

} // namespace

std::optional<ChildProcess::Options> dialogCommand(const ChooserRequest& request,
                                                   const std::string& searchPath, bool kdeSession)
{
    const auto zenity = findProgramOnPath("zenity", searchPath);
    const auto kdialog = findProgramOnPath("kdialog", searchPath);
    ChildProcess::Options options;
    if (kdialog && (kdeSession || !zenity)) {
        options.program = *kdialog;
        options.arguments = kdialogArguments(request);
    } else if (zenity) {
        options.program = *zenity;
        options.arguments = zenityArguments(request);
    } else {
        return std::nullopt;
    }
    return options;
}

// The result, taken from the message thread only: dropped there before the reader is stopped, so
// a delivery queued before the dialog went does nothing.
struct DialogProcess::Delivery {
    ChooserResult result;
    bool dropped = false;
};

std::unique_ptr<DialogProcess> DialogProcess::start(const ChildProcess::Options& command,
                                                    ChooserResult result, std::string& error)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    ChildProcess::Options options = command;
    options.descriptors = {ChildProcess::kNullDevice, ends[1], ChildProcess::kNullDevice};
    options.newSession = true;
    auto started = startOnChannel(options, ends[0], ends[1], error);
    if (!started)
        return nullptr;
    return std::unique_ptr<DialogProcess>(
        new DialogProcess(std::move(started->child), ends[0], started->wake, std::move(result)));
}

DialogProcess::DialogProcess(ChildProcess child, int outputToRead, int wakeToUse, ChooserResult result)
    : processId(child.pid()), output(outputToRead), wake(wakeToUse),
      delivery(std::make_shared<Delivery>(Delivery{std::move(result)}))
{
    reader = std::thread([this, started = std::move(child)]() mutable { read(std::move(started)); });
}

DialogProcess::~DialogProcess()
{
    delivery->dropped = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof(one));
    reader.join();
    ::close(output);
    ::close(wake);
}

// Reader thread: the output until its end or the wake, then the program's end, then the result
// posted to the message thread without waiting for it.
void DialogProcess::read(ChildProcess child)
{
    std::string text;
    bool woken = false;
    for (;;) {
        pollfd watched[2] = {{output, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents != 0) {
            woken = true;
            break;
        }
        char bytes[4096];
        const ssize_t count = ::read(output, bytes, sizeof(bytes));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        if (text.size() < kMaxOutputBytes)
            text.append(bytes, static_cast<std::size_t>(count));
    }
    // The program ends right after its output; one that stays is given a grace, which closing cuts short.
    bool ended = false;
    for (auto waited = std::chrono::milliseconds(0); !woken && !ended && waited < kEndGrace;
         waited += kEndPoll) {
        ended = child.waitForExit(std::chrono::milliseconds(0));
        pollfd closing{wake, POLLIN, 0};
        woken = !ended && ::poll(&closing, 1, static_cast<int>(kEndPoll.count())) > 0;
    }
    if (!ended) {
        // Whatever the program started goes with it; the group cannot be reused before it is reaped.
        ::kill(-processId, SIGKILL);
        child.endWithin(std::chrono::milliseconds(0));
    }
    if (woken)
        return;
    const auto status = child.waitStatus();
    const bool chosen = ended && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    juce::MessageManager::callAsync(
        [target = delivery, chosen = chosen ? chosenPaths(text) : juce::Array<juce::File>()] {
            if (!target->dropped)
                target->result(chosen);
        });
}

} // namespace quorin_plugin
