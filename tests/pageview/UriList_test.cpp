/*
 * Checks that localPathsFromUriList turns a uri-list text into decoded local paths in their order,
 * skipping comments, blank lines and every entry that is not a local file URI.
 */
#include "UriList.h"

#include <gtest/gtest.h>

namespace {

using quorin_plugin::localPathsFromUriList;

TEST(UriListTest, LocalFileUrisBecomeDecodedPathsInOrder)
{
    // The scheme and localhost are matched in any case, CRLF and LF line ends both work, a
    // single-slash file: form is accepted, and %C3%A9 decodes as UTF-8 bytes.
    const std::string list = "# dragged from a file manager\r\n"
                             "file:///home/me/Samples/kick%201.wav\r\n"
                             "\r\n"
                             "FILE://localhost/home/me/Loops\r\n"
                             "file://LocalHost/tmp/d%C3%A9j%C3%A0%25.aif\n"
                             "file:/tmp/plain.flac";
    const std::vector<std::string> expected{"/home/me/Samples/kick 1.wav", "/home/me/Loops", "/tmp/déjà%.aif",
                                            "/tmp/plain.flac"};
    EXPECT_EQ(localPathsFromUriList(list), expected);
}

TEST(UriListTest, EntriesThatAreNotLocalFilesAreSkipped)
{
    const char* skipped[] = {
        "https://example.com/a.wav", "file://otherhost/share/a.wav",
        "file://localhostx/a.wav",   "file://",
        "file:relative/a.wav",       "file:///a.wav?x=1",
        "file:///a.wav#part",        "file:///a%2.wav",
        "file:///a%zz.wav",          "file:///a%00.wav",
        "/plain/path.wav",           "smb://server/a.wav",
    };
    for (const char* entry : skipped)
        EXPECT_TRUE(localPathsFromUriList(std::string(entry) + "\r\nfile:///kept.wav").size() == 1) << entry;
    EXPECT_TRUE(localPathsFromUriList("").empty());
    EXPECT_TRUE(localPathsFromUriList("\r\n#only a comment\r\n").empty());
}

} // namespace
