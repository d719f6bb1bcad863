#pragma once

#include "editor/FileChoosers.h"
#include "support/ChildProcess.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quorin_plugin {

// The desktop's file dialog programs (zenity, kdialog) run as programs of their own. The framework's
// Linux chooser forks the host to run `which` and the dialog, and can hold the message thread for
// a minute; here the program is found on PATH without running anything, started with posix_spawn
// in a session of its own holding only /dev/null and its output and error pipes, and read by a
// thread of the dialog's own, so the message thread never waits for it.

// Said (in the log) when neither program is installed; the framework's own dialog is shown instead.
inline constexpr const char* kNoDialogProgram = "no dialog program: install zenity or kdialog for the "
                                                "desktop's file dialogs";

// The program and arguments that show the request's dialog and print the chosen paths one per
// line: zenity when found on searchPath, else kdialog (kdialog first in a KDE session); none when
// neither is there. Any thread; allocates.
std::optional<ChildProcess::Options> dialogCommand(const ChooserRequest& request,
                                                   const std::string& searchPath, bool kdeSession);

// One running dialog program. Its result reaches the message thread once it ends: the absolute
// paths it printed when it exited with status 0, none when it was cancelled or failed. A failure
// (anything but status 0, or status 1 with nothing on its error output but the toolkit's notices,
// which is how zenity and kdialog say cancel) is written to the log with its reason.
class DialogProcess final : public OpenDialog {
public:
    // Starts the command with its output and error output on pipes and a reader thread. Null with
    // the reason in error when it could not start. Message thread; allocates.
    static std::unique_ptr<DialogProcess> start(const ChildProcess::Options& command, ChooserResult result,
                                                std::string& error);

    // Ends the program and its process group, reaps it and drops its result. Message thread;
    // waits only for the kill and the reaping (at most a second, for a process the kernel holds).
    ~DialogProcess() override;

    DialogProcess(const DialogProcess&) = delete;
    DialogProcess& operator=(const DialogProcess&) = delete;

    pid_t pid() const { return processId; }

private:
    struct Delivery;
    DialogProcess(ChildProcess child, const std::string& program, int output, int errors, int wake,
                  ChooserResult result);
    void read(ChildProcess child);

    const pid_t processId;
    const std::string program;
    const int output;
    const int errors;
    const int wake;
    std::shared_ptr<Delivery> delivery;
    std::thread reader;
};

} // namespace quorin_plugin
