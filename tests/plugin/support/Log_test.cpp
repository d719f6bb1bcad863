/*
 * Checks logMessage and logFile: where the data folder is made, the stamp and CR LF ending of each
 * physical line, rotation into Log.1.txt, whole lines under concurrent writers, and a failed open
 * that neither writes nor blocks. Each test starts in a fresh TempHome and reads the log back as
 * raw bytes.
 */
#include "TempHome.h"
#include "support/DataFolder.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::appDataDirectory;
using quorin_plugin::kLogRotationBytes;
using quorin_plugin::logFile;
using quorin_plugin::logMessage;

// messageOf accepts a month only if it is found in this list and is three letters long, so a
// fragment such as "an" is refused.
const std::string kMonths = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";

// Pads the way the stamp writes minutes and seconds: 7 gives "07", and 42 stays "42".
std::string twoDigits(int n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The file's lines without their CR LF ends; fails the test on a line not ended by CR LF.
std::vector<std::string> crlfLines(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A trailing fragment without CR LF is reported once and left out, so "a\r\nb" gives just "a".
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF end: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The message after "<day> <Mon> <year> <h>:<mm>:<ss>  " (no leading zeros on day and hour).
std::string messageOf(const std::string& line)
{
    int day = 0, year = 0, hour = -1, minute = -1, second = -1;
    char month[4] = {};
    // The stamp is parsed loosely, then rebuilt in its exact form and compared as a prefix, so a
    // leading zero on day or hour, or a single space before the message, fails.
    if (std::sscanf(line.c_str(), "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) == 6 &&
        day >= 1 && day <= 31 && kMonths.find(month) != std::string::npos && std::string(month).size() == 3 &&
        year >= 1000 && year <= 9999 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
        second >= 0 && second <= 59) {
        const auto stamp = std::to_string(day) + " " + month + " " + std::to_string(year) + " " +
                           std::to_string(hour) + ":" + twoDigits(minute) + ":" + twoDigits(second) + "  ";
        if (line.compare(0, stamp.size(), stamp) == 0)
            return line.substr(stamp.size());
    }
    ADD_FAILURE() << "not a stamped log line: " << line;
    return {};
}

void writeFileOfSize(const juce::File& file, juce::int64 size, char fill)
{
    file.replaceWithData(std::string((std::size_t)size, fill).data(), (std::size_t)size);
}

class LogTest : public testing::Test {
protected:
    quorin_test::TempHome home;
};

TEST_F(LogTest, DataFolderIsCreatedUnderTheUsersConfigFolderOnLookup)
{
    // Looking up the data folder creates it; the log itself appears only with the first message.
    const auto expected = home.folder().getChildFile(".config/Orvelant/Orvelant Vimra");
    EXPECT_FALSE(expected.exists());
    EXPECT_EQ(appDataDirectory(), expected);
    EXPECT_TRUE(expected.isDirectory());
    EXPECT_EQ(logFile(), expected.getChildFile("Log.txt"));
    EXPECT_FALSE(logFile().exists());
}

TEST_F(LogTest, EachMessageBecomesOneStampedLineEndedByCrLf)
{
    logMessage("first");
    logMessage(juce::String::fromUTF8("zweite \xc3\xa4nderung"));
    // A newline splits a message into physical lines and only the first is stamped; an embedded CR
    // LF does the same, so four messages make six lines.
    logMessage("two\nlines");
    logMessage("already\r\nwindows");

    const auto lines = crlfLines(logFile());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(messageOf(lines[0]), "first");
    EXPECT_EQ(messageOf(lines[1]), "zweite \xc3\xa4nderung");
    EXPECT_EQ(messageOf(lines[2]), "two");
    EXPECT_EQ(lines[3], "lines"); // only the first physical line carries the time
    EXPECT_EQ(messageOf(lines[4]), "already");
    EXPECT_EQ(lines[5], "windows");

    juce::MemoryBlock bytes;
    logFile().loadFileAsData(bytes);
    // 0xEF is the first byte of a UTF-8 byte-order mark.
    EXPECT_NE(static_cast<const unsigned char*>(bytes.getData())[0], 0xEF) << "no byte-order mark";
}

TEST_F(LogTest, RotatesOnlyOnceTheLogExceedsTheLimit)
{
    const auto log = logFile();
    const auto previous = log.getSiblingFile("Log.1.txt");
    previous.replaceWithText("older generation");
    // A log of exactly kLogRotationBytes is not over the limit, so the next message is appended
    // and the older generation stays.
    writeFileOfSize(log, kLogRotationBytes, 'a');

    logMessage("at the limit");
    EXPECT_EQ(previous.loadFileAsString(), "older generation");
    const auto grown = log.getSize();
    EXPECT_GT(grown, kLogRotationBytes);

    // Now over the limit, the log is rotated before writing: its grown content replaces Log.1.txt
    // and the new line starts a fresh log.
    logMessage("after the limit");
    EXPECT_EQ(previous.getSize(), grown) << "the oversized log replaced the older generation";
    const auto lines = crlfLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "after the limit");
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines)
{
    // The writers produce 400 distinct long messages; an interleaved or lost write shows as an
    // unparsable line, a missing message or a count other than one.
    constexpr int kThreads = 8, kLinesEach = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i)
                logMessage("writer " + juce::String(t) + " line " + juce::String(i) + " " +
                           juce::String::repeatedString("x", 200));
        });
    for (auto& w : writers)
        w.join();

    std::map<std::string, int> seen;
    for (const auto& line : crlfLines(logFile()))
        ++seen[messageOf(line)];
    ASSERT_EQ(seen.size(), (std::size_t)kThreads * kLinesEach);
    for (const auto& [message, count] : seen)
        EXPECT_EQ(count, 1) << message;
}

TEST_F(LogTest, AnUnopenableLogDropsTheLineAndFreesTheLock)
{
    // A folder in the log's place cannot be opened for writing, whoever runs the test.
    const auto log = logFile();
    ASSERT_TRUE(log.createDirectory());
    // The line is dropped and the folder is left in place.
    logMessage("dropped");
    EXPECT_TRUE(log.isDirectory());
    ASSERT_TRUE(log.deleteRecursively());

    // The lock is recursive, so only another thread shows that it was released.
    auto other = std::async(std::launch::async, [] { logMessage("written"); });
    // If the failed write had kept the lock, this thread would block and the wait would time out.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto lines = crlfLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "written");
}

} // namespace
