/*
 * Lets the standalone program's audio thread ask once per preparation for a real-time level: rearm
 * arms the request, the next onBlock makes it on the audio thread and records the answer in the
 * shared atomic state, and logRefusal reports a refusal from the message thread.
 */
#include "processor/AudioThreadPriority.h"

#include "support/Log.h"

#include "analysis/ThreadPriority.h"

namespace quorin_plugin {

AudioThreadPriority::AudioThreadPriority(bool isStandalone) : standalone(isStandalone) {}

void AudioThreadPriority::rearm()
{
    // Outside standalone the state stays idle, so onBlock never changes the host's thread.
    if (standalone)
        state.store(State::asking);
}

void AudioThreadPriority::onBlock()
{
    if (state.load(std::memory_order_relaxed) != State::asking)
        return;
    // Either outcome leaves asking, so later blocks stop at the relaxed load.
    state.store(quorin::thread_priority::riseAboveLowestRealtime(kStandaloneAudioLevel) ? State::raised
                                                                                        : State::refused);
}

void AudioThreadPriority::logRefusal()
{
    // refusalLogged is never cleared, so a refusal after a later rearm is not logged again.
    if (refusalLogged || state.load() != State::refused)
        return;
    refusalLogged = true;
    logMessage("audio thread: real-time refused, the hops of the worker may pre-empt it");
}

} // namespace quorin_plugin
