// The set-up's factory step (scripts/factory-corpus), run in a temporary root: it gives a factory
// sample folder whose links resolve to Debian's sonic-pi-samples, which the scan finds and the
// loader's decoder reads, and it repairs the folder after a package upgrade.
#include "TempHome.h"
#include "corpus/CorpusDecoding.h"
#include "corpus/CorpusScanning.h"
#include "corpus/FactoryCorpus.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using quorin_plugin::decodeWithJuce;
using quorin_plugin::scanForAudio;

const juce::File kStep{QUORIN_SCRIPTS_DIR "/factory-corpus"};

// Runs the factory step with the given arguments in a process group of its own, which is ended
// afterwards; returns its exit status, or -1 when it did not start or did not exit normally.
int runStep(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{kStep.getFullPathName().toStdString()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FactoryCorpusInstall : public testing::Test {
protected:
    juce::File root() const { return home.folder().getChildFile("root"); }
    juce::File folder() const { return root().getChildFile("opt/Orvelant/Orvelant Vimra/Factory Corpus"); }
    std::string rootPath() const { return root().getFullPathName().toStdString(); }

    quorin_test::TempHome home;
};

TEST_F(FactoryCorpusInstall, GivesAFolderOfAtLeastAHundredSoundFilesTheLoaderReads)
{
    ASSERT_TRUE(juce::File("/usr/share/sonic-pi/samples").isDirectory())
        << "scripts/install-deps installs the Debian package sonic-pi-samples";
    ASSERT_EQ(runStep({rootPath()}), 0);
    EXPECT_EQ(quorin_plugin::factoryCorpusDir(folder()), folder()) << "the machine-wide factory folder";

    const auto found = scanForAudio({folder().getFullPathName()});
    ASSERT_GE(found.size(), 100);
    juce::StringArray unread;
    for (const auto& path : found) {
        EXPECT_TRUE(juce::File(path).isSymbolicLink()) << path;
        EXPECT_TRUE(juce::File(path).getLinkedTarget().isAChildOf(juce::File("/usr/share/sonic-pi/samples")))
            << path;
        quorin::DecodedAudio audio;
        std::string error;
        if (!decodeWithJuce(path.toStdString(), audio, error) || audio.numFrames < 1 || audio.sampleRate < 1)
            unread.add(path + ": " + error);
    }
    EXPECT_TRUE(unread.isEmpty()) << unread.joinIntoString("\n");
}

TEST_F(FactoryCorpusInstall, CheckSaysWhetherTheFolderIsCompleteAndARunRepairsIt)
{
    EXPECT_EQ(runStep({"--check", rootPath()}), 1) << "no folder yet";
    ASSERT_EQ(runStep({rootPath()}), 0);
    EXPECT_EQ(runStep({"--check", rootPath()}), 0);
    const int linked = folder().getNumberOfChildFiles(juce::File::findFiles);

    // After an upgrade: one sound's link gone, one left dangling; the user's own file stays.
    const auto firstLink = folder().findChildFiles(juce::File::findFiles, false, "*.flac")[0];
    ASSERT_TRUE(firstLink.deleteFile());
    const auto dangling = folder().getChildFile("removed by an upgrade.flac");
    ASSERT_TRUE(root().getChildFile("gone.flac").createSymbolicLink(dangling, true));
    const auto own = folder().getChildFile("my own.wav");
    ASSERT_TRUE(own.replaceWithText("x"));
    EXPECT_EQ(runStep({"--check", rootPath()}), 1);

    ASSERT_EQ(runStep({rootPath()}), 0);
    EXPECT_EQ(runStep({"--check", rootPath()}), 0);
    EXPECT_TRUE(firstLink.isSymbolicLink());
    EXPECT_FALSE(dangling.isSymbolicLink());
    EXPECT_TRUE(own.existsAsFile());
    EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFiles), linked + 1);
}

} // namespace
