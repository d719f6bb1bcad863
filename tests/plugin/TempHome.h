#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorin_test {

// Points HOME at a fresh empty folder for the life of the object, so that the per-user data folder
// (under $HOME/.config on Linux) starts empty and the user's real one is never touched.
class TempHome {
public:
    TempHome() : home(makeUniqueFolder())
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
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
    // mkdtemp creates the folder atomically: test programs running in parallel never share (and then
    // delete) each other's home, as a check-then-create of a free name could.
    static juce::File makeUniqueFolder()
    {
        const auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getChildFile("quorin-home-XXXXXX")
                                 .getFullPathName()
                                 .toStdString();
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        if (mkdtemp(path.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary home folder");
        return juce::File(juce::String(path.data()));
    }

    juce::File home;
    std::optional<std::string> previous;
};

} // namespace quorin_test
