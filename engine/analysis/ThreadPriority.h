#pragma once

namespace quorin {

// The scheduling classes of the system's threads, as the pools and the plug-in's hop thread use them.
// Each call concerns the calling thread only; none allocates.
namespace thread_priority {

// Moves the calling thread into the real-time class (round robin) at its lowest level: above every
// ordinary thread, below a host's audio thread and the kernel's own real-time threads. False, leaving the
// thread as it was, when the system refuses (no privilege and no real-time limit that allows it), and
// on systems without such a class.
bool enterLowestRealtime();

// True when the calling thread runs in a real-time class (round robin or first in, first out).
bool callerIsRealtime();

// Shifts the calling thread's nice value by delta within the range the system allows; raising priority
// needs a privilege, and without it the thread stays as it was. Linux only (elsewhere nothing).
void shiftNice(int delta);

// Makes the calling thread's nice value at least `nice` (a thread inherits its creator's, which may
// already be lower in priority). Linux only (elsewhere nothing).
void lowerToNice(int nice);

} // namespace thread_priority
} // namespace quorin
