#pragma once

namespace quorin {

// The scheduling classes of the system's threads, as the pools and the plug-in's hop thread use them.
// Each call concerns the calling thread only; none allocates.
namespace thread_priority {

// Moves the calling thread into the real-time class (round robin) at `level`. False, leaving the thread
// as it was, when the system refuses (no privilege and no real-time limit that allows the level), and on
// systems without such a class.
bool enterRealtime(int level);

// enterRealtime at the lowest level: above every ordinary thread, below a host's audio thread and the
// kernel's own real-time threads.
bool enterLowestRealtime();

// Moves the calling thread into the real-time class above the lowest level, for a thread that other
// threads of the lowest level must never pre-empt: at `level`, or where the system's real-time limit
// stops short of it, at the highest level the limit allows. A thread already running in real time above
// the lowest level stays as it is. True when the thread runs above the lowest level afterwards.
bool riseAboveLowestRealtime(int level);

// Moves the calling thread back into the ordinary class, with the nice value it had there; needs no
// privilege. True when the thread is an ordinary one afterwards.
bool leaveRealtime();

// True when the calling thread runs in a real-time class (round robin or first in, first out). Asks the
// system (a system call) unless the thread remembered its class.
bool callerIsRealtime();

// Asks the system once whether the calling thread runs in real time, and answers callerIsRealtime() from
// that for the rest of the thread's life, without a system call: for a thread that never changes its
// class once it runs (the plug-in's hop worker), whose every loop on a pool asks. A later change of the
// thread's class goes unseen.
void rememberClass();

// Shifts the calling thread's nice value by delta within the range the system allows; raising priority
// needs a privilege, and without it the thread stays as it was. Linux only (elsewhere nothing).
void shiftNice(int delta);

// Makes the calling thread's nice value at least `nice` (a thread inherits its creator's, which may
// already be lower in priority). Linux only (elsewhere nothing).
void lowerToNice(int nice);

} // namespace thread_priority
} // namespace quorin
