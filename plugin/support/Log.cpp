#include "support/Log.h"

#include "support/DataFolder.h"

#include <algorithm>
#include <array>
#include <new>

namespace quorin_plugin {

namespace {

// Never destroyed, so that a processor logging while the process shuts down still finds it. It lives
// in the module's own storage rather than on the heap: a host that unloads the plug-in leaks nothing.
juce::CriticalSection& logLock()
{
    alignas(juce::CriticalSection) static unsigned char storage[sizeof(juce::CriticalSection)];
    static auto* lock = new (storage) juce::CriticalSection();
    return *lock;
}

void rotateIfOversized(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() <= kLogRotationBytes)
        return;
    // Failures are ignored: the line then goes to the old file and rotation is tried again next time.
    const auto previous = file.getSiblingFile("Log.1.txt");
    previous.deleteFile();
    file.moveFileTo(previous);
}

// The messages logged once so far, by their hashes, in static storage like the lock; beyond its
// size, further messages are logged every time.
struct OnceLogged {
    std::array<juce::uint64, 64> hashes{};
    std::size_t count = 0;

    // Whether hash was not seen before; notes it.
    bool isNew(juce::uint64 hash)
    {
        const auto end = hashes.begin() + static_cast<std::ptrdiff_t>(count);
        if (std::find(hashes.begin(), end, hash) != end)
            return false;
        if (count < hashes.size())
            hashes[count++] = hash;
        return true;
    }
};

} // namespace

void logMessageOnce(const juce::String& message)
{
    static OnceLogged logged;
    // The lock is re-entrant: the line is written under it too.
    const juce::ScopedLock hold(logLock());
    if (logged.isNew(static_cast<juce::uint64>(message.hashCode64())))
        logMessage(message);
}

void logMessage(const juce::String& message)
{
    const juce::ScopedLock hold(logLock());
    const auto file = logFile();
    rotateIfOversized(file);

    const auto line = juce::Time::getCurrentTime().toString(true, true, true, true) + "  " + message + "\n";
    juce::FileOutputStream out(file, 16384);
    if (out.openedOk())
        out.writeText(line, false, false, "\r\n");
}

} // namespace quorin_plugin
