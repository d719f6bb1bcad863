#pragma once

namespace quorin_plugin {

// Makes SIGTERM, SIGINT and SIGHUP ask the standalone program to quit as closing its window does, so
// that it saves its state first. The handler only writes to a pipe (all a signal handler may safely
// do); the message thread watches the pipe and passes the request on to the application. Message
// thread of the standalone program, once; allocates.
void quitOnTerminationSignals();

} // namespace quorin_plugin
