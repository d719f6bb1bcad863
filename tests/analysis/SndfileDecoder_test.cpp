/*
 * Checks decodeWithSndfile and sndfileSupports, which choose a format by the path's extension and
 * fill a DecodedAudio with interleaved float samples plus rate, channel and frame counts. Fixtures
 * come from the project's WAV writer or, for FLAC and MP3, from libsndfile's encoder through
 * encode. Every failure must report a fixed reason and leave the output fully emptied, which
 * prefilled makes visible. A cancel flag that is already raised must also fail without keeping any
 * sample memory.
 */
#include "analysis/SndfileDecoder.h"
#include "analysis/WavWriter.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

namespace {

using quorin::DecodedAudio;
using quorin_test::TempFolder;

// The two channels are interleaved at 440 Hz, with a 0.5 sine on the left and a 0.25 cosine on the
// right, so swapped or mixed channels would show.
std::vector<float> stereoSine(int frames, int rate)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * 440.0 * i / rate;
        samples.push_back(0.5f * static_cast<float>(std::sin(phase)));
        samples.push_back(0.25f * static_cast<float>(std::cos(phase)));
    }
    return samples;
}

// Writes a fixture through the library's own encoder (FLAC or MP3).
bool encode(const std::string& path, int format, const std::vector<float>& samples, int channels, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    // Because samples are interleaved, frames are the sample count divided by channels, and a
    // short write counts as failure.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    // The file is closed even after a short write; success needs both the full write and a clean
    // close.
    return sf_close(file) == 0 && written;
}

// Every field is non-zero, so a failed decode that forgets to reset any one of them is caught.
DecodedAudio prefilled()
{
    DecodedAudio audio;
    audio.sampleRate = 1;
    audio.numChannels = 1;
    audio.numFrames = 1;
    audio.samples = {1.0f};
    return audio;
}

TEST(SndfileDecoder, SupportsWavFlacAndMp3ByExtension)
{
    // Extensions match case-insensitively and .wave counts as WAV; a bare "wav" has no extension,
    // and in dir.wav/x the .wav belongs to a folder, not the file.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"x.WAVE", true},  {"a.wav", true},  {"b.Flac", true}, {"c.MP3", true},
        {"x.aiff", false}, {"x.ogg", false}, {"wav", false},   {"dir.wav/x", false},
    };
    for (const auto& [path, supported] : cases)
        EXPECT_EQ(quorin::sndfileSupports(path), supported) << path;
}

TEST(SndfileDecoder, RefusesWithTheReasonAndEmptiesTheOutput)
{
    TempFolder folder;
    const std::string fifo = folder.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.file("folder.wav"));
    const std::vector<unsigned char> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    // A real FLAC stream under a .wav name must be refused as WAV, so the extension decides the
    // format, not the content.
    const std::string flacInside = folder.file("flac-inside.wav");
    ASSERT_TRUE(encode(flacInside, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, stereoSine(100, 8000), 2, 8000));
    std::vector<unsigned char> riffHeaderOnly(12);
    std::memcpy(riffHeaderOnly.data(), "RIFF\x04\x00\x00\x00WAVE", 12);

    // Each reason names the type its extension selected; with no extension, the reported suffix is
    // only a dot.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder.file("x.ogg"), "unsupported file type: .ogg"},
        {folder.file("noextension"), "unsupported file type: ."},
        {folder.file("missing.wav"), "not a readable WAV file"},
        {folder.file("missing.flac"), "not a readable FLAC file"},
        {folder.file("missing.mp3"), "not a readable MP3 file"},
        {fifo, "not a readable WAV file"}, // must not wait for a writer
        {folder.file("folder.wav"), "not a readable WAV file"},
        {folder.write("text.wav", text), "not a readable WAV file"},
        {folder.write("text.flac", text), "not a readable FLAC file"},
        {folder.write("empty.mp3", {}), "not a readable MP3 file"},
        {folder.write("riff-only.wav", riffHeaderOnly), "not a readable WAV file"},
        {flacInside, "not a readable WAV file"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        DecodedAudio out = prefilled();
        std::string error;
        EXPECT_FALSE(quorin::decodeWithSndfile(path, out, error));
        EXPECT_EQ(error, message);
        // Each field must be reset to zero even though prefilled set it to one.
        EXPECT_EQ(out.numFrames, 0);
        EXPECT_EQ(out.numChannels, 0);
        EXPECT_EQ(out.sampleRate, 0);
        EXPECT_TRUE(out.samples.empty());
    }
}

TEST(SndfileDecoder, WrittenWavFilesDecodeBack)
{
    TempFolder folder;
    const std::vector<float> samples = stereoSine(1000, 22050);
    struct Case {
        const char* name;
        bool asFloat;
        float tolerance;
    };
    // The 16-bit file may be off by one quantisation step of 1/32767, but the float file must
    // decode bit for bit.
    for (const Case& c : {Case{"16.wav", false, 1.0f / 32767}, Case{"float.wave", true, 0.0f}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(quorin::writeWavImpl(path, samples.data(), 2, 1000, 22050, c.asFloat));
        DecodedAudio out;
        std::string error = "untouched";
        ASSERT_TRUE(quorin::decodeWithSndfile(path, out, error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(out.sampleRate, 22050);
        EXPECT_EQ(out.numChannels, 2);
        EXPECT_EQ(out.numFrames, 1000);
        ASSERT_EQ(out.samples.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(out.samples[i], samples[i], c.tolerance) << i;
    }
    // A zero-frame WAV is valid and must decode to no samples, not count as unreadable.
    ASSERT_TRUE(quorin::writeWav16(folder.file("empty.wav"), nullptr, 1, 0, 44100));
    DecodedAudio out;
    std::string error;
    EXPECT_TRUE(quorin::decodeWithSndfile(folder.file("empty.wav"), out, error));
    EXPECT_EQ(out.numFrames, 0);
    EXPECT_TRUE(out.samples.empty());
}

TEST(SndfileDecoder, AWavAnnouncingMoreThanItHoldsGivesWhatItHolds)
{
    TempFolder folder;
    const std::vector<float> samples = stereoSine(100, 8000);
    const std::string path = folder.file("short.wav");
    ASSERT_TRUE(quorin::writeWav16(path, samples.data(), 2, 100, 8000));
    // Each value claims more data than the 400 bytes held by 100 16-bit stereo frames; 0xfffffff0
    // + 36 wraps in 32-bit unsigned arithmetic, so that case also gives a RIFF size far below the
    // data size.
    for (const std::uint32_t announcedBytes : {4000u, 0xfffffff0u}) {
        SCOPED_TRACE(announcedBytes);
        std::vector<unsigned char> bytes = TempFolder::read(path);
        const std::uint32_t riffBytes = announcedBytes + 36;
        // In the standard 44-byte WAV header, offset 4 is the RIFF chunk size and offset 40 is the
        // data chunk size.
        std::memcpy(bytes.data() + 4, &riffBytes, 4);
        std::memcpy(bytes.data() + 40, &announcedBytes, 4);
        const std::string lying = folder.write("lying.wav", bytes);
        DecodedAudio out;
        std::string error;
        ASSERT_TRUE(quorin::decodeWithSndfile(lying, out, error)) << error;
        // The decoder must return the 100 frames that are actually present, without failing or
        // padding to the announced size.
        EXPECT_EQ(out.numFrames, 100);
        EXPECT_EQ(out.samples.size(), 200u);
    }
}

TEST(SndfileDecoder, GeneratedFlacAndMp3FilesDecode)
{
    TempFolder folder;
    const int frames = 44100;
    const std::vector<float> samples = stereoSine(frames, 44100);
    struct Case {
        const char* name;
        int format;
        float tolerance;
    };
    const Case cases[] = {
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0f / 32767},
        {"tone.MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(encode(path, c.format, samples, 2, 44100));
        DecodedAudio out;
        std::string error;
        ASSERT_TRUE(quorin::decodeWithSndfile(path, out, error)) << error;
        EXPECT_EQ(out.sampleRate, 44100);
        EXPECT_EQ(out.numChannels, 2);
        EXPECT_EQ(out.numFrames, frames);
        ASSERT_EQ(out.samples.size(), samples.size());
        // The lossy codec is compared away from its start-up.
        double worst = 0.0;
        // The first 4096 interleaved values skipped here are the first 2048 stereo frames.
        for (std::size_t i = 4096; i < samples.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(out.samples[i] - samples[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(SndfileDecoder, ARaisedCancelStopsTheDecodeWithNothingOfTheFileKept)
{
    TempFolder folder;
    const std::vector<float> samples = stereoSine(70000, 44100);
    const std::string wav = folder.file("tone.wav");
    ASSERT_TRUE(quorin::writeWav16(wav, samples.data(), 2, 70000, 44100));
    const std::string flac = folder.file("tone.flac");
    ASSERT_TRUE(encode(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, samples, 2, 44100));
    // The flag is raised before the call, so each decode must stop and report "cancelled" instead
    // of finishing.
    const std::atomic<bool> cancelled{true};
    for (const std::string& path : {wav, flac}) {
        SCOPED_TRACE(path);
        DecodedAudio out;
        std::string error;
        EXPECT_FALSE(quorin::decodeWithSndfile(path, out, error, cancelled));
        EXPECT_EQ(error, "cancelled");
        EXPECT_EQ(out.numFrames, 0);
        // Capacity as well as size must be zero, so the memory for any samples already read is
        // released too.
        EXPECT_EQ(out.samples.capacity(), 0u);
    }
}

} // namespace
