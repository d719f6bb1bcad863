/*
 * Checks the WAV writers byte for byte against a header built here, and checks that every bad
 * argument or unwritable path returns false. expectedFile assembles the 44-byte mono RIFF layout
 * from le, the little-endian encoder. Each case therefore supplies only the format tag, byte rate,
 * block align, sample width and data bytes.
 */
#include "analysis/WavWriter.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using quorin_test::TempFolder;
using Bytes = std::vector<unsigned char>;

// Emits width bytes, least significant first: le(0x8001, 2) gives {0x01, 0x80}.
Bytes le(std::uint32_t value, int width)
{
    Bytes out;
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

Bytes expectedFile(std::uint16_t tag, std::uint32_t byteRate, std::uint16_t blockAlign, std::uint16_t bits,
                   const Bytes& data)
{
    Bytes out = {'R', 'I', 'F', 'F'};
    const auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    // The RIFF size counts everything after its own field, which is 36 further header bytes plus
    // the data, so 4 bytes of 16-bit data give 40.
    append(le(36 + static_cast<std::uint32_t>(data.size()), 4));
    append({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt chunk body is 16 bytes, the plain form with no extension size.
    append(le(16, 4));
    // The tag is 1 for integer PCM and 3 for IEEE float, as the cases below pass.
    append(le(tag, 2));
    append(le(1, 2)); // one channel
    append(le(44100, 4));
    // Byte rate is sample rate times block align: 44100 x 2 = 88200 for 16-bit mono, and 44100 x 4
    // = 176400 for float.
    append(le(byteRate, 4));
    append(le(blockAlign, 2));
    append(le(bits, 2));
    append({'d', 'a', 't', 'a'});
    append(le(static_cast<std::uint32_t>(data.size()), 4));
    append(data);
    return out;
}

TEST(WavWriter, WritesTheFortyFourByteLayout)
{
    TempFolder folder;
    const float samples[] = {0.5f, -2.0f};
    // The float case expects the samples' own bytes, copied as the host stores them.
    Bytes floatData(8);
    std::memcpy(floatData.data(), samples, 8);
    struct Case {
        const char* name;
        bool asFloat;
        Bytes expected;
    };
    // 16384 is 0x4000 and -32767 is 0x8001, so the 16-bit data reads 00 40 01 80 with the low byte
    // first.
    const Case cases[] = {
        // 0.5 x 32767 = 16383.5 rounds to even 16384; -2 clamps to -32767.
        {"16-bit", false, expectedFile(1, 88200, 2, 16, {0x00, 0x40, 0x01, 0x80})},
        {"float", true, expectedFile(3, 176400, 4, 32, floatData)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(quorin::writeWavImpl(path, samples, 1, 2, 44100, c.asFloat));
        EXPECT_EQ(TempFolder::read(path), c.expected);
    }
    ASSERT_TRUE(quorin::writeWav16(folder.file("a.wav"), samples, 1, 2, 44100));
    // The size is the header plus the data: 44 + 2 x 2 = 48 bytes for 16-bit, and 44 + 2 x 4 = 52
    // for float.
    EXPECT_EQ(TempFolder::read(folder.file("a.wav")).size(), 48u);
    ASSERT_TRUE(quorin::writeWavFloat(folder.file("b.wav"), samples, 1, 2, 44100));
    EXPECT_EQ(TempFolder::read(folder.file("b.wav")).size(), 52u);
    // Zero frames still produce a complete header, with both size fields counting no data.
    ASSERT_TRUE(quorin::writeWav16(folder.file("empty.wav"), samples, 1, 0, 44100));
    EXPECT_EQ(TempFolder::read(folder.file("empty.wav")), expectedFile(1, 88200, 2, 16, {}));
}

TEST(WavWriter, ReportsEveryFailure)
{
    TempFolder folder;
    const float samples[] = {0.1f, 0.2f, 0.3f, 0.4f};
    struct Case {
        const char* name;
        std::string path;
        int channels;
        std::int64_t frames;
        int rate;
    };
    // In the too-large case, 2^31 frames x 2 channels x 2 bytes is 2^33 bytes of data, beyond what
    // a 32-bit RIFF size field can hold.
    const std::vector<Case> cases = {
        {"no channels", folder.file("a.wav"), 0, 2, 44100},
        {"negative channels", folder.file("a.wav"), -1, 2, 44100},
        {"rate 0", folder.file("a.wav"), 1, 2, 0},
        {"negative frames", folder.file("a.wav"), 1, -1, 44100},
        {"more than a RIFF file holds", folder.file("a.wav"), 2, 1LL << 31, 44100},
        {"missing folder", folder.file("no/such/a.wav"), 1, 2, 44100},
        {"a folder in the way", folder.path().string(), 1, 2, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both writers must reject every case, not only the 16-bit one.
        EXPECT_FALSE(quorin::writeWav16(c.path, samples, c.channels, c.frames, c.rate));
        EXPECT_FALSE(quorin::writeWavFloat(c.path, samples, c.channels, c.frames, c.rate));
    }
    // None of the failing calls, rejected arguments included, may leave a.wav behind.
    EXPECT_FALSE(std::filesystem::exists(folder.file("a.wav")));
    // A full device accepts the buffered writes and fails only when they are flushed.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(quorin::writeWav16("/dev/full", samples, 2, 2, 44100));
    }
}

} // namespace
