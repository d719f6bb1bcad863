#pragma once

#include "PageViewProtocol.h"
#include "support/ChildProcess.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorin_plugin {

// The page program (see PageViewProtocol.h) as the editor runs it: started with posix_spawn and
// one socket, read by a thread of its own that blocks in poll without a time-out on the socket and
// a wake descriptor, and hands every event to the message thread asynchronously, never waiting for
// it. Events still on their way when the object is destroyed are dropped. Message thread.
class PageViewProcess {
public:
    // Receives the program's events in order; then, once, pageViewEnded() when its socket closed
    // (the program ended, or is ending). Message thread.
    struct Listener {
        virtual ~Listener() = default;
        virtual void pageViewEvent(const PageViewEvent& event) = 0;
        virtual void pageViewEnded() = 0;
    };

    // Starts program for the page at root ("http://127.0.0.1:<port>/"). None when it could not be
    // started, with the reason in error. Allocates.
    static std::unique_ptr<PageViewProcess> start(const std::string& program, const std::string& root,
                                                  Listener& listener, std::string& error);

    // Closes our side of the socket (the program ends on its end-of-file), stops the reader, waits at
    // most about 1 s for the program to end, then kills and reaps it; a program that has not said
    // anything yet (still loading its libraries, it cannot hear the end-of-file) or was given up is
    // killed at once.
    // Blocks at most about 2 s, and only as long as the program takes to end, which it does at once
    // unless it hangs.
    ~PageViewProcess();

    // Sends one command line; dropped when the program has not taken the previous ones (the
    // socket is full) or has ended. Never blocks.
    void send(const std::string& line);

    // Makes the destructor kill the program at once instead of giving it time to end: it no
    // longer answers.
    void giveUp() { answering = false; }

    pid_t pid() const { return child.pid(); }

    PageViewProcess(const PageViewProcess&) = delete;
    PageViewProcess& operator=(const PageViewProcess&) = delete;

private:
    struct Inbox;
    PageViewProcess(ChildProcess child, int socket, int wake, Listener& listener);
    void readEvents(const std::weak_ptr<Inbox>& target);

    ChildProcess child;
    const int socket;
    const int wake;
    // Set by the reader once the program has written anything; read after the reader has stopped.
    bool spoke = false;
    bool answering = true;
    // Set once a command could not be sent whole: the program no longer reads, and no later line
    // may follow a torn one.
    bool sendFailed = false;
    // Owned here and reached from posted events through a weak pointer, so that events posted
    // before destruction and delivered after it find nothing.
    std::shared_ptr<Inbox> inbox;
    std::thread reader;
};

} // namespace quorin_plugin
