#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorin_test {

// Points HOME at a fresh empty folder for the life of the object, so that the per-user data folder
// (under $HOME/.config on Linux) starts empty and the user's real one is never touched.
class TempHome {
public:
    TempHome()
        : home(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("quorin-home", {}, false))
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~TempHome()
    {
        if (previous)
            setenv("HOME", previous->c_str(), 1);
        else
            unsetenv("HOME");
        home.deleteRecursively();
    }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const juce::File& folder() const { return home; }

private:
    juce::File home;
    std::optional<std::string> previous;
};

} // namespace quorin_test
