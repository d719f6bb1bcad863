/*
 * Gives the per-user data folder under the platform's application data location, and the log file
 * inside it.
 */
#include "support/DataFolder.h"

namespace quorin_plugin {

juce::File appDataDirectory()
{
    auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    // On macOS, JUCE's user application data location is ~/Library itself.
    folder = folder.getChildFile("Application Support");
#endif
    folder = folder.getChildFile("Orvelant").getChildFile("Orvelant Vimra");
    folder.createDirectory();
    return folder;
}

juce::File logFile()
{
    return appDataDirectory().getChildFile("Log.txt");
}

} // namespace quorin_plugin
