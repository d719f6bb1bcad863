#include "support/Log.h"

#include "support/DataFolder.h"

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

} // namespace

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
