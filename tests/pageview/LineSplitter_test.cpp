/*
 * Checks that LineSplitter delivers only whole lines, however the input is cut, and drops
 * over-long lines without losing the ones after them.
 */
#include "LineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorin_plugin::LineSplitter;

// The lines a splitter with the given limit finds in the stream, fed in pieces of the given size.
std::vector<std::string> linesOf(const std::string& stream, std::size_t limit, std::size_t piece)
{
    LineSplitter splitter(limit);
    std::vector<std::string> lines;
    // The last piece may be shorter; substr stops at the end of the stream.
    for (std::size_t i = 0; i < stream.size(); i += piece)
        splitter.feed(std::string_view(stream).substr(i, piece),
                      [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

TEST(LineSplitterTest, LinesComeWholeHoweverThePipeCutsThem)
{
    // The empty line between two newlines is delivered, while the trailing "unfinished" never ends
    // and is never delivered.
    const std::string stream = "window 5\n\ndrop /a.wav /b.wav\nleave\nunfinished";
    const std::vector<std::string> expected{"window 5", "", "drop /a.wav /b.wav", "leave"};
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u})
        EXPECT_EQ(linesOf(stream, 100, piece), expected) << piece;
}

TEST(LineSplitterTest, ALineOverTheLimitIsDroppedWholeAndTheNextOnesStillArrive)
{
    const std::string longLine(25, 'x');
    // The 20-character line sits exactly at the limit of 20 and is kept; the 25-character lines
    // are dropped.
    const std::string stream = "first\n" + longLine + "\n" + std::string(20, 'y') + "\nlast\n" + longLine;
    const std::vector<std::string> expected{"first", std::string(20, 'y'), "last"};
    for (std::size_t piece : {1u, 4u, 30u, 1000u})
        EXPECT_EQ(linesOf(stream, 20, piece), expected) << piece;
}

} // namespace
