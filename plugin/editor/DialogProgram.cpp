#include "editor/DialogProgram.h"

#include "support/Log.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string_view>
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
// Enough to say why a program failed.
constexpr std::size_t kMaxErrorBytes = 4096;
// zenity and kdialog end with this status when the user cancels.
constexpr int kCancelled = 1;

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

// Reads once from fd, which has something to read or has ended, into text up to limit bytes (the
// rest is dropped). False once fd has ended.
bool readSome(int fd, std::string& text, std::size_t limit)
{
    char bytes[4096];
    const ssize_t count = ::read(fd, bytes, sizeof(bytes));
    if (count < 0 && errno == EINTR)
        return true;
    if (count <= 0)
        return false;
    text.append(bytes, std::min(static_cast<std::size_t>(count), limit - std::min(limit, text.size())));
    return true;
}

// GLib's lines of its message, info and debug levels ("Gtk-Message: ...", "(zenity:42):
// Gtk-DEBUG: ..."), which GTK programs write whatever happens.
bool isNotice(std::string_view line)
{
    if (line.starts_with('(') && line.find("): ") != std::string_view::npos)
        line.remove_prefix(line.find("): ") + 3);
    const std::string_view word = line.substr(0, line.find(": "));
    if (word.size() == line.size() || word.find(' ') != std::string_view::npos)
        return false;
    const std::string_view level = word.substr(word.rfind('-') + 1);
    return level == "Message" || level == "INFO" || level == "DEBUG";
}

// The lines of a program's error output that say something, joined by " / ".
std::string errorLines(const std::string& errorOutput)
{
    std::string lines;
    std::istringstream text(errorOutput);
    for (std::string line; std::getline(text, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos || isNotice(line))
            continue;
        lines += (lines.empty() ? "" : " / ") + line;
    }
    return lines;
}

// Why a dialog program that ended with waitStatus (none: not known) after writing errorOutput
// failed; none when it was chosen from (status 0) or cancelled (status 1 with nothing on its error
// output but the toolkit's notices), as zenity and kdialog end.
std::optional<std::string> dialogFailure(std::optional<int> waitStatus, const std::string& errorOutput)
{
    if (!waitStatus)
        return "its end is unknown: something else in this process reaped it";
    const std::string errors = errorLines(errorOutput);
    const std::string said = errors.empty() ? "" : ": " + errors;
    if (WIFSIGNALED(*waitStatus))
        return "killed by signal " + std::to_string(WTERMSIG(*waitStatus)) + said;
    const int code = WEXITSTATUS(*waitStatus);
    if (code == 0 || (code == kCancelled && errors.empty()))
        return std::nullopt;
    return "exit status " + std::to_string(code) + said;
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
    int output[2];
    int errors[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return nullptr;
    }
    ChildProcess::Options options = command;
    options.descriptors = {ChildProcess::kNullDevice, output[1], errors[1]};
    options.newSession = true;
    auto started = startOnChannel(options, output[0], output[1], error);
    ::close(errors[1]);
    if (!started) {
        ::close(errors[0]);
        return nullptr;
    }
    return std::unique_ptr<DialogProcess>(new DialogProcess(
        std::move(started->child), command.program, output[0], errors[0], started->wake, std::move(result)));
}

DialogProcess::DialogProcess(ChildProcess child, const std::string& programPath, int outputToRead,
                             int errorsToRead, int wakeToUse, ChooserResult result)
    : processId(child.pid()), program(programPath), output(outputToRead), errors(errorsToRead),
      wake(wakeToUse), delivery(std::make_shared<Delivery>(Delivery{std::move(result)}))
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
    ::close(errors);
    ::close(wake);
}

// Reader thread: the output (and the error output beside it) until the output's end or the wake,
// then the program's end, then the result posted to the message thread without waiting for it.
void DialogProcess::read(ChildProcess child)
{
    std::string text;
    std::string errorText;
    bool errorsOpen = true;
    bool woken = false;
    for (;;) {
        pollfd watched[3] = {{output, POLLIN, 0}, {wake, POLLIN, 0}, {errorsOpen ? errors : -1, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents != 0) {
            woken = true;
            break;
        }
        if (watched[2].revents != 0)
            errorsOpen = readSome(errors, errorText, kMaxErrorBytes);
        if (watched[0].revents != 0 && !readSome(output, text, kMaxOutputBytes))
            break;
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
    // What the error output still holds, without waiting for more.
    for (pollfd pending{errors, POLLIN, 0};
         errorsOpen && errorText.size() < kMaxErrorBytes && ::poll(&pending, 1, 0) > 0;)
        errorsOpen = readSome(errors, errorText, kMaxErrorBytes);

    const auto status = child.waitStatus();
    const auto failure = ended ? dialogFailure(status, errorText)
                               : std::optional<std::string>("it stayed after closing its output");
    if (failure)
        logMessage("file dialog " + juce::String(program) + " failed: " + juce::String(*failure));
    const bool chosen = !failure && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    juce::MessageManager::callAsync(
        [target = delivery, chosen = chosen ? chosenPaths(text) : juce::Array<juce::File>()] {
            if (!target->dropped)
                target->result(chosen);
        });
}

} // namespace quorin_plugin
