#pragma once

#include "ProcessorFixture.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <optional>

namespace quorin_test {

// A fake "xdg-open" first on PATH that appends each argument it gets, one per line, to a record file,
// and a working folder of its own in which an injected command would leave a file behind.
class FakeOpener {
public:
    FakeOpener()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("opener", {}, false)),
          bin(root.getChildFile("bin")), record(root.getChildFile("record.txt")),
          work(root.getChildFile("work"))
    {
        bin.createDirectory();
        work.createDirectory();
        const auto script = bin.getChildFile("xdg-open");
        script.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                   record.getFullPathName() + "'; done\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        path.emplace("PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8());
        previous = juce::File::getCurrentWorkingDirectory();
        work.setAsCurrentWorkingDirectory();
    }
    ~FakeOpener()
    {
        previous.setAsCurrentWorkingDirectory();
        root.deleteRecursively();
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // The arguments recorded once the fake has run, as lines.
    juce::StringArray recorded() const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (!record.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep(5);
        juce::Thread::sleep(50);
        return juce::StringArray::fromLines(record.loadFileAsString().trimEnd());
    }

    // Whether anything was created where an injected "touch x" would have run.
    bool injectedFileExists(const juce::File& hostileFolder) const
    {
        return work.getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                          juce::File::ignoreHiddenFiles) > 0 ||
               root.getChildFile("x").exists() || hostileFolder.getChildFile("x").exists();
    }

    juce::File root, bin, record, work, previous;
    std::optional<ScopedEnvironment> path;
};

} // namespace quorin_test
