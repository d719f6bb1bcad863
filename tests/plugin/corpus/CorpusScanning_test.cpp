/*
 * Tests scanForAudio, which turns a list of given paths into audio file paths. The scan helper
 * converts std::string paths to a juce::StringArray and converts the result back. The touch helper
 * creates one-byte files, with their parent folders, inside a TempFolder. The cases cover walking
 * a folder with sorting and hidden-name skipping, keeping the given order for direct files and
 * repeats, inputs that yield nothing, and symbolic links that loop back or lead out of the tree.
 */
#include "TempFolder.h"
#include "corpus/CorpusScanning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using quorin_plugin::scanForAudio;
using quorin_test::TempFolder;
namespace fs = std::filesystem;

// Converts through JUCE strings so that expectations can be plain std::string vectors compared
// with EXPECT_EQ, in the order scanForAudio returns them.
std::vector<std::string> scan(const std::vector<std::string>& paths)
{
    juce::StringArray given;
    for (const auto& p : paths)
        given.add(juce::String::fromUTF8(p.c_str()));
    std::vector<std::string> found;
    for (const auto& p : scanForAudio(given))
        found.push_back(p.toStdString());
    return found;
}

void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    // Writes a single byte so the file exists and is not empty; its content is never decoded, so
    // only the name decides whether the scan keeps it.
    std::ofstream(path) << "x";
}

TEST(ScanForAudio, FolderGivesItsSoundFilesSortedIgnoringCaseWithHiddenNamesSkipped)
{
    TempFolder folder;
    const fs::path root = folder.path() / "samples";
    for (const char* name : {"b.wav", "A.wav", ".hidden.wav", "notes.txt", ".cache/c.flac", "sub/Song.MP3",
                             "sub/deeper/z.Ogg", "sub/x.aiff", "sub/y.wave", "sub/w.m4a", "noext", "dot."})
        touch(root / name);
    const std::string r = root.string();
    // The order ignores case across the whole path: "/.cache" sorts before "/A.wav" and "/b.wav",
    // and "sub/deeper/z.Ogg" comes before "sub/Song.MP3" because d precedes s. ".hidden.wav" is
    // left out, yet the file inside the hidden folder ".cache" is kept. "notes.txt", "noext" and
    // "dot." give nothing.
    const std::vector<std::string> expected = {r + "/.cache/c.flac",    r + "/A.wav",        r + "/b.wav",
                                               r + "/sub/deeper/z.Ogg", r + "/sub/Song.MP3", r + "/sub/w.m4a",
                                               r + "/sub/x.aiff",       r + "/sub/y.wave"};
    EXPECT_EQ(scan({r}), expected);
}

TEST(ScanForAudio, KeepsTheGivenOrderAndRepeatsAndTakesDirectFilesAsTheyAre)
{
    TempFolder folder;
    const fs::path root = folder.path();
    touch(root / "set/one.wav");
    touch(root / "set/two.flac");
    touch(root / ".x.wav");
    touch(root / "notes.txt");
    const std::string set = (root / "set").string();
    const std::vector<std::string> expected = {(root / ".x.wav").string(), set + "/one.wav",
                                               set + "/two.flac", set + "/one.wav", set + "/two.flac"};
    // Given paths are handled in order. The hidden file named directly is kept, the folder expands
    // to its sorted contents, notes.txt gives nothing, and the folder given a second time is
    // expanded again rather than merged with the first.
    EXPECT_EQ(scan({(root / ".x.wav").string(), set, (root / "notes.txt").string(), set}), expected);
}

TEST(ScanForAudio, MissingEmptyRelativeAndSoundlessPathsGiveNothing)
{
    TempFolder folder;
    fs::create_directories(folder.path() / "quiet");
    touch(folder.path() / "quiet/readme.txt");
    // None of these inputs raises an error or yields a path: a missing file, an empty string, a
    // relative path, a tilde path, a drive-letter path, and a folder holding only a non-sound
    // file.
    EXPECT_TRUE(scan({folder.file("missing.wav"), "", "relative/take.wav", "take.wav", "~/take.wav",
                      "C:\\samples\\take.wav", (folder.path() / "quiet").string()})
                    .empty());
}

TEST(ScanForAudio, LinksAreFollowedAndEveryRealFolderIsWalkedOnce)
{
    TempFolder folder;
    const fs::path root = folder.path() / "root";
    touch(root / "top.wav");
    touch(root / "a/inner.wav");
    touch(folder.path() / "outside/far.wav");
    // A link back up the tree, a chain of two links that also leads back up, and a link out of it.
    fs::create_directory_symlink("..", root / "a/up");
    fs::create_directory_symlink(root, folder.path() / "hop");
    fs::create_directory_symlink(folder.path() / "hop", root / "a/chain");
    fs::create_directory_symlink(folder.path() / "outside", root / "away");
    const std::string r = root.string();
    // Only three files come out. The upward link and the two-link chain resolve to folders already
    // walked, so they add nothing and do not loop. "away" reaches a folder not yet walked, and its
    // file is reported under the link's path rather than the target's.
    const std::vector<std::string> expected = {r + "/a/inner.wav", r + "/away/far.wav", r + "/top.wav"};
    EXPECT_EQ(scan({r}), expected);
}

} // namespace
