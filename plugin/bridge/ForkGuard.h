#pragma once

#include <cstdint>

namespace quorin_plugin {

// Keeps the page server's sockets out of processes forked from this one. The Linux web view forks
// when it is created, and inside a plug-in its child does not exec, so close-on-exec does not help:
// a child holding a copy of a listening or connected socket would keep the port accepting and a
// closed stream open until the child ends. A fork handler closes every watched socket in the child.
// It touches only a fixed table of atomics, so it is safe between fork and exec.

// Watches a socket bound to 127.0.0.1:localPort (a listening or an accepted one). Any thread.
void watchSocketAcrossFork(int fd, std::uint16_t localPort);

// Stops watching fd (before it is closed, or just after). Any thread.
void forgetSocketAcrossFork(int fd);

} // namespace quorin_plugin
