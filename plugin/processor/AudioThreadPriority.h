#pragma once

#include <atomic>

namespace quorin_plugin {

// The real-time level the standalone program's audio callback asks for: above the worker and the engine
// pool (the lowest level), so that their hops never pre-empt the callback they serve, and well below the
// kernel's interrupt threads and sound servers (50 and up).
inline constexpr int kStandaloneAudioLevel = 10;

// The standalone program's audio callback runs on the framework's ALSA thread, which the framework
// starts as an ordinary thread. At the first block after each preparation that thread moves itself into
// the real-time class above the worker (quorin::thread_priority::riseAboveLowestRealtime at
// kStandaloneAudioLevel); the message thread logs the first refusal. In a plug-in the audio thread is the
// host's, which sets its class, and nothing happens.
class AudioThreadPriority {
public:
    // Construction, before any audio thread runs; no allocation.
    explicit AudioThreadPriority(bool standalone);

    // The host's preparing thread (no audio callback runs); no allocation. The next block asks again: a
    // device opened anew may call back on a new thread.
    void rearm();
    // Audio thread, every block; never allocates, waits or logs: one atomic read, and at the first block
    // after rearm() the system calls that change the thread's class (the C library guards its record of
    // the thread with a lock of that thread's own, which no other thread of ours takes).
    void onBlock();
    // Message thread; allocates and writes the log when it logs. Logs the first refusal only.
    void logRefusal();

private:
    enum class State : int { idle, asking, raised, refused };

    const bool standalone;
    std::atomic<State> state{State::idle};
    bool refusalLogged = false; // message thread
};

} // namespace quorin_plugin
