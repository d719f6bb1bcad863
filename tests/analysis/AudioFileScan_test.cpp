/*
 * Checks the recursive audio-file scan on a small tree of files, folders, a hidden file, a hidden
 * folder and a link.
 */
#include "analysis/AudioFileScan.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using quorin_test::TempFolder;

TEST(AudioFileScan, ListsMatchingFilesRecursivelySortedByByteValue)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.file("sub"));
    std::filesystem::create_directories(folder.file(".hidden"));
    std::filesystem::create_directories(folder.file("folder.wav"));
    for (const char* name :
         {"b.wav", "a.WAV", "B.flac", ".c.wav", "d.txt", "sub/e.flac", ".hidden/f.wav", "noext"})
        folder.write(name, {1});
    std::filesystem::create_symlink(folder.file("b.wav"), folder.file("link.wav"));

    const std::string root = folder.path().string();
    // Extensions match without regard to case. The hidden file ".c.wav" is left out, but the
    // hidden folder is entered. The folder "folder.wav" and "noext" are skipped, and the link is
    // listed under its own name. Byte order puts ".", then upper case, before lower case.
    EXPECT_EQ(quorin::scanAudioFiles(root, {"wav", "flac"}),
              (std::vector<std::string>{root + "/.hidden/f.wav", root + "/B.flac", root + "/a.WAV",
                                        root + "/b.wav", root + "/link.wav", root + "/sub/e.flac"}));
    EXPECT_EQ(quorin::scanAudioFiles(root, {"txt"}), std::vector<std::string>{root + "/d.txt"});
    EXPECT_TRUE(quorin::scanAudioFiles(root, {}).empty());
    // A file as root is taken whatever its extension; anything else gives nothing.
    EXPECT_EQ(quorin::scanAudioFiles(folder.file("d.txt"), {"wav"}),
              std::vector<std::string>{folder.file("d.txt")});
    EXPECT_TRUE(quorin::scanAudioFiles(folder.file("missing"), {"wav"}).empty());
}

} // namespace
