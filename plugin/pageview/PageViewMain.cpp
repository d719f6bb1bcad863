// The page program: shows the plug-in's page in a window of its own that the editor embeds. See
// PageViewProtocol.h for how it is started and how it talks to the editor.
#include "EventSocket.h"
#include "LineSplitter.h"
#include "PageViewProtocol.h"
#include "PageWindow.h"
#include "ProgramExit.h"

#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace quorin_plugin;

// Every way out: the editor is gone or asks the program to end. Nothing is torn down, and WebKit's
// processes end with the program.
[[noreturn]] void endNow()
{
    exitWithChildren();
}

gboolean onEndSignal(gpointer)
{
    endNow();
}

// Ends the program as soon as the editor shuts or closes its side of the socket, whatever the main
// loop is doing: starting GTK and WebKit takes a second or more, and the editor may be gone by then.
void endWithTheEditor()
{
    std::thread([] {
        pollfd watched{kPageViewSocketDescriptor, POLLRDHUP, 0};
        while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
        }
        endNow();
    }).detach();
}

// The socket is the program's only link to the editor; WebKit's processes must not inherit it,
// and from here on nothing but the protocol is written to it.
void keepSocketToThisProcess()
{
    ::fcntl(kPageViewSocketDescriptor, F_SETFD, FD_CLOEXEC);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDERR_FILENO);
        ::close(nothing);
    }
}

struct CommandReader {
    PageWindow& window;
    LineSplitter lines{kMaxPageViewLineBytes};
};

// From the main loop, so that a loop that hangs goes unanswered.
void answerPing()
{
    PageViewEvent pong;
    pong.kind = PageViewEvent::Kind::pong;
    sendEventToEditor(pong);
}

gboolean onCommands(gint socket, GIOCondition, gpointer state)
{
    auto& reader = *static_cast<CommandReader*>(state);
    char buffer[4096];
    const ssize_t count = ::read(socket, buffer, sizeof(buffer));
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;
    if (count <= 0)
        endNow();
    reader.lines.feed({buffer, static_cast<std::size_t>(count)}, [&reader](std::string_view line) {
        if (isPageViewPing(line))
            answerPing();
        else if (const auto address = parsePageViewLoad(line))
            reader.window.load(*address);
    });
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // An editor's process that ended first. Later, its socket's end tells (endWithTheEditor): a
    // parent-death signal would follow the thread that started the program, which may end first.
    if (::getppid() != static_cast<pid_t>(std::strtol(argv[1], nullptr, 10)))
        return 0;
    keepSocketToThisProcess();
    std::signal(SIGPIPE, SIG_IGN);
    endWithTheEditor();

    // GtkPlug needs X11; WebKitGTK under Wayland cannot be embedded in an X11 window.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        PageViewEvent failed;
        failed.kind = PageViewEvent::Kind::error;
        failed.text = "the page program could not open the X11 display";
        sendEventToEditor(failed);
        return 1;
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, onEndSignal, nullptr);

    PageWindow window(argv[2]);
    CommandReader reader{window};
    g_unix_fd_add(kPageViewSocketDescriptor, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                  onCommands, &reader);
    gtk_main();
    return 0;
}
