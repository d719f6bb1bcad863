/*
 * Tests decodeWithJuce and formatManager by writing audio files into a TempFolder with the fixture
 * writers, decoding them by path and checking the result. decode gathers the call's return value
 * and its two out-parameters into a Decoded. expectFixture compares the interleaved samples with
 * fixtureSample for each frame and channel. The tests cover lossless and lossy formats, a raised
 * cancel flag, crafted WAV headers that must fail with fixed messages, decodes on several threads
 * at once, and format registration checked in a separate death-test process.
 */
#include "AudioFixtures.h"
#include "TempFolder.h"
#include "corpus/CorpusDecoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using quorin_plugin::decodeWithJuce;
using quorin_plugin::formatManager;
using quorin_test::fixtureSample;
using quorin_test::TempFolder;

// Gathers the return value and both out-parameters of decodeWithJuce so each case can keep one
// value.
struct Decoded {
    bool ok = false;
    quorin::DecodedAudio audio;
    std::string error;
};

Decoded decode(const std::string& path)
{
    Decoded result;
    // ok comes from the return value; audio and error are filled through the references.
    result.ok = decodeWithJuce(path, result.audio, result.error);
    return result;
}

juce::File fileIn(const TempFolder& folder, const std::string& name)
{
    // Converts the folder's std::string path through UTF-8 into the juce::File that the writer
    // helpers take.
    return juce::File(juce::String::fromUTF8(folder.file(name).c_str()));
}

// Checks every value of a decode of the fixture signal (within tolerance) and its layout.
void expectFixture(const quorin::DecodedAudio& audio, int channels, juce::int64 frames, int rate,
                   float tolerance)
{
    ASSERT_EQ(audio.sampleRate, rate);
    ASSERT_EQ(audio.numChannels, channels);
    ASSERT_EQ(audio.numFrames, frames);
    // These are ASSERTs, so a short buffer ends the helper before the loop indexes samples as i *
    // channels + c.
    ASSERT_EQ(audio.samples.size(), static_cast<std::size_t>(frames * channels));
    // Counting mismatches keeps a bad decode to one failure instead of up to frames × channels
    // failures. In stereo, frame 3 channel 1 sits at index 3 * 2 + 1 = 7.
    int wrong = 0;
    for (juce::int64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            if (std::abs(audio.samples[static_cast<std::size_t>(i * channels + c)] -
                         fixtureSample(c, i, rate)) > tolerance)
                ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST(DecodeWithJuce, FloatWavKeepsEveryValueInterleavedAcrossBlocks)
{
    TempFolder folder;
    // 100000 frames are read as blocks of 65536 and 34464; six channels all stay.
    const struct {
        int channels;
        int frames;
        int rate;
    } cases[] = {{2, 1000, 44100}, {6, 2000, 48000}, {1, 100000, 22050}, {2, 100000, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
        const auto file = fileIn(folder, "take.wav");
        ASSERT_TRUE(quorin_test::writeFloatWav(file, c.channels, c.frames, c.rate));
        const Decoded result = decode(file.getFullPathName().toStdString());
        ASSERT_TRUE(result.ok) << result.error;
        expectFixture(result.audio, c.channels, c.frames, c.rate, 0.0f);
    }
}

TEST(DecodeWithJuce, EveryWrittenFormatDecodesByItsExtension)
{
    TempFolder folder;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::WavAudioFormat wav;
    constexpr int kFrames = 70000;
    constexpr int kRate = 44100;
    const auto audio = quorin_test::fixtureAudio(2, kFrames, kRate);
    // Each tolerance is one quantisation step of the written depth: 1/32768 for 16 bits, 1/8388608
    // (2^-23) for 24 bits. The mixed-case extensions ".AIF" and ".WAV" require matching that
    // ignores case.
    const struct {
        const char* name;
        juce::AudioFormat* format;
        int bits;
        float tolerance;
    } cases[] = {
        {"a.aiff", &aiff, 16, 1.0f / 32768.0f},
        {"b.AIF", &aiff, 24, 1.0f / 8388608.0f},
        {"c.flac", &flac, 16, 1.0f / 32768.0f},
        {"d.WAV", &wav, 16, 1.0f / 32768.0f},
        // ".wave" is claimed by no reader: it is read as the WAV file it is.
        {"e.wave", &wav, 16, 1.0f / 32768.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = fileIn(folder, c.name);
        ASSERT_TRUE(quorin_test::writeAudioFile(file, *c.format, audio, kRate, c.bits));
        const Decoded result = decode(file.getFullPathName().toStdString());
        ASSERT_TRUE(result.ok) << result.error;
        expectFixture(result.audio, 2, kFrames, kRate, c.tolerance);
    }

    // Vorbis is lossy: the length and layout are exact, the signal is close.
    const auto oggFile = fileIn(folder, "f.ogg");
    ASSERT_TRUE(quorin_test::writeAudioFile(oggFile, ogg, audio, kRate, 32, 8));
    const Decoded result = decode(oggFile.getFullPathName().toStdString());
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.audio.numChannels, 2);
    ASSERT_EQ(result.audio.numFrames, kFrames);
    // Relative error energy is the sum of squared differences over the sum of squared expected
    // values. A bound of 1e-3 keeps the noise at least 30 dB below the signal.
    double error = 0.0;
    double signal = 0.0;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < 2; ++c) {
            const double expected = fixtureSample(c, i, kRate);
            error += std::pow(result.audio.samples[static_cast<std::size_t>(i * 2 + c)] - expected, 2.0);
            signal += expected * expected;
        }
    EXPECT_LT(error / signal, 1e-3);
}

TEST(DecodeWithJuce, ARaisedCancelStopsTheDecodeWithNothingOfTheFileKept)
{
    TempFolder folder;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::WavAudioFormat wav;
    const auto audio = quorin_test::fixtureAudio(2, 70000, 44100);
    const struct {
        const char* name;
        juce::AudioFormat* format;
        int bits;
    } cases[] = {{"a.wav", &wav, 16}, {"b.flac", &flac, 16}, {"c.ogg", &ogg, 32}};
    // The flag is already true before every call, so each format's decode must stop at its first
    // check of it.
    const std::atomic<bool> cancelled{true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = fileIn(folder, c.name);
        ASSERT_TRUE(quorin_test::writeAudioFile(file, *c.format, audio, 44100, c.bits));
        quorin::DecodedAudio out;
        std::string error;
        EXPECT_FALSE(decodeWithJuce(file.getFullPathName().toStdString(), out, error, cancelled));
        EXPECT_EQ(error, "cancelled");
        EXPECT_TRUE(out.samples.empty());
        // A capacity of zero means no sample memory is left behind, not just that the size is
        // zero.
        EXPECT_EQ(out.samples.capacity(), 0u);
    }
}

// Bytes of a WAV header (RIFF, or RF64 with its 64-bit sizes) followed by payload zero bytes.
std::vector<unsigned char> craftedWav(bool rf64, int channels, int rate, int bits, std::uint64_t dataBytes,
                                      int payload)
{
    // tag appends four ASCII bytes. le appends the low width bytes of v, low byte first, so le(16,
    // 4) gives 10 00 00 00.
    std::vector<unsigned char> bytes;
    const auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(t[i]));
    };
    const auto le = [&](std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // blockAlign is bytes per frame, e.g. 2 channels × 16 bits / 8 = 4.
    const int blockAlign = channels * bits / 8;
    tag(rf64 ? "RF64" : "RIFF");
    // The RIFF size covers everything after its own 8 bytes: "WAVE" (4) + fmt chunk (24) + data
    // header (8) = 36, plus the data. RF64 sets the field to 0xffffffff and gives the real sizes
    // in ds64.
    le(rf64 ? 0xffffffffu : 36 + static_cast<std::uint32_t>(dataBytes), 4);
    tag("WAVE");
    if (rf64) {
        tag("ds64");
        le(28, 4);
        // RF64 size = 36 + the 36-byte ds64 chunk (8-byte header + 28) + dataBytes. It is followed
        // by the data size, the frame count and an empty table.
        le(dataBytes + 36 + 36, 8);
        le(dataBytes, 8);
        le(dataBytes / static_cast<std::uint64_t>(blockAlign), 8);
        le(0, 4);
    }
    tag("fmt ");
    le(16, 4);
    // Format tag 1 is integer PCM, with a 16-byte fmt body.
    le(1, 2);
    le(static_cast<std::uint64_t>(channels), 2);
    le(static_cast<std::uint64_t>(rate), 4);
    le(static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(blockAlign), 4);
    le(static_cast<std::uint64_t>(blockAlign), 2);
    le(static_cast<std::uint64_t>(bits), 2);
    tag("data");
    le(rf64 ? 0xffffffffu : dataBytes, 4);
    // Only payload zero bytes follow, however large dataBytes claims to be, so a decoder that
    // trusted the header would read past the end or reserve huge memory.
    bytes.insert(bytes.end(), static_cast<std::size_t>(payload), 0);
    return bytes;
}

TEST(DecodeWithJuce, FailuresGiveTheirMessagesWithoutReadingAbsurdHeaders)
{
    TempFolder folder;
    const std::string unsupported = "unsupported or unreadable audio file";
    const std::uint64_t twoTo31 = std::uint64_t{1} << 31;
    juce::WavAudioFormat wav;
    const auto audio = quorin_test::fixtureAudio(1, 100, 44100);
    ASSERT_TRUE(quorin_test::writeAudioFile(fileIn(folder, "sound.xyz"), wav, audio, 44100, 16));
    ASSERT_TRUE(quorin_test::writeAudioFile(fileIn(folder, "sound.m4a"), wav, audio, 44100, 16));
    folder.write("text.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
    // A data chunk of zero bytes gives the "empty audio file" message.
    folder.write("empty.wav", craftedWav(false, 2, 44100, 16, 0, 0));
    // 2000 bytes at 100 channels × 2 bytes is 10 frames, and it must be refused. The 64-channel
    // file (1280 / 128 = 10 frames) must decode.
    folder.write("hundred.wav", craftedWav(false, 100, 44100, 16, 2000, 2000));
    folder.write("sixtyfour.wav", craftedWav(false, 64, 44100, 16, 1280, 1280));
    // 8 channels of 2^31 frames: within the frame limit, far beyond the limit of values, in 1 KB.
    folder.write("huge.wav", craftedWav(true, 8, 44100, 16, twoTo31 * 16, 900));
    // (2^31 + 1) × 2 bytes of mono 16-bit is 2^31 + 1 frames, one past the frame count that
    // huge.wav stays within.
    folder.write("long.wav", craftedWav(true, 1, 44100, 16, (twoTo31 + 1) * 2, 900));
    std::filesystem::create_directory(folder.path() / "folder.wav");
    ASSERT_EQ(::mkfifo(folder.file("pipe.wav").c_str(), 0600), 0);

    const struct {
        std::string path;
        bool ok;
        std::string error;
    } cases[] = {
        {folder.file("text.wav"), false, unsupported},
        {folder.file("sound.xyz"), false, unsupported},
        // No reader here claims ".m4a": it fails like any unknown file.
        {folder.file("sound.m4a"), false, unsupported},
        {folder.file("missing.wav"), false, unsupported},
        {folder.file("folder.wav"), false, unsupported},
        // A FIFO is never opened, so nothing waits for a writer.
        {folder.file("pipe.wav"), false, unsupported},
        // Relative or foreign paths name nothing here.
        {"sound.wav", false, unsupported},
        {"C:\\samples\\sound.wav", false, unsupported},
        {"", false, unsupported},
        {folder.file("empty.wav"), false, "empty audio file"},
        {folder.file("hundred.wav"), false, unsupported},
        {folder.file("sixtyfour.wav"), true, ""},
        {folder.file("huge.wav"), false, "file too long"},
        {folder.file("long.wav"), false, "file too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        quorin::DecodedAudio out;
        // Starting from "untouched" proves that a successful decode leaves the error string alone.
        std::string error = "untouched";
        EXPECT_EQ(decodeWithJuce(c.path, out, error), c.ok);
        EXPECT_EQ(error, c.ok ? "untouched" : c.error);
        if (!c.ok) {
            // Every failure must leave samples empty, including the crafted headers that claim
            // gigabytes.
            EXPECT_TRUE(out.samples.empty()) << "memory was reserved for a file that cannot be read";
        }
    }
}

TEST(DecodeWithJuce, ManyThreadsDecodeAtOnce)
{
    TempFolder folder;
    constexpr int kFiles = 8;
    for (int f = 0; f < kFiles; ++f)
        ASSERT_TRUE(
            quorin_test::writeFloatWav(fileIn(folder, std::to_string(f) + ".wav"), 2, 5000 + f, 44100));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int f = 0; f < kFiles; ++f)
        threads.emplace_back([&, f] {
            const Decoded result = decode(folder.file(std::to_string(f) + ".wav"));
            // samples[3] is frame 1, channel 1 of the stereo interleave (1 * 2 + 1).
            if (result.ok && result.audio.numFrames == 5000 + f &&
                result.audio.samples[3] == fixtureSample(1, 1, 44100))
                ++good;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good, kFiles);
}

// The formats must be registered exactly once however many threads ask first, so the check runs in a
// fresh process where nothing has asked yet.
TEST(FormatManagerDeathTest, FirstUseFromEightThreadsRegistersEachFormatOnce)
{
    // With the threadsafe style the child re-executes the test binary, so formatManager's first
    // use happens inside the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            std::vector<juce::AudioFormatManager*> seen(8);
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&, t] {
                    // The threads spin until go is set, so all eight call formatManager as close
                    // together as possible.
                    while (!go) {
                    }
                    seen[static_cast<std::size_t>(t)] = &formatManager();
                });
            go = true;
            for (auto& t : threads)
                t.join();
            auto& manager = formatManager();
            juce::StringArray names;
            for (int i = 0; i < manager.getNumKnownFormats(); ++i)
                names.add(manager.getKnownFormat(i)->getFormatName());
            const bool oneManager =
                std::all_of(seen.begin(), seen.end(), [&](auto* m) { return m == &manager; });
            const bool once =
                names.joinIntoString(",") == "WAV file,AIFF file,FLAC file,Ogg-Vorbis file,MP3 file";
            std::exit(oneManager && once && manager.getDefaultFormat() == manager.getKnownFormat(0) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
