/*
 * Writes interleaved float samples as a 44-byte-header WAV file, either 16-bit PCM or 32-bit
 * float. layoutFor checks that every header field fits its width, headerFor packs the RIFF, fmt
 * and data chunks, and writeSamples streams the body. writeWavImpl validates, opens, writes header
 * then samples, flushes and closes, turning any failed step into false.
 */
#include "analysis/WavWriter.h"

#include "analysis/CorpusFile.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace quorin {

// Header integers are memcpy'd and float samples written as they lie in memory, so the file's
// little-endian layout holds only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::size_t kHeaderBytes = 44;
// Each converted piece holds 65536 samples, so at most 128 KiB of 16-bit output is alive at once.
constexpr std::size_t kPieceSamples = 65536;
constexpr std::uint16_t kPcmTag = 1;
constexpr std::uint16_t kFloatTag = 3;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct Layout {
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t sampleRate;
    std::uint16_t bitsPerSample;
    std::uint32_t dataBytes;
};

// Every header field must hold its value exactly; otherwise there is no honest header to write.
bool layoutFor(int channels, std::int64_t frames, int sampleRate, bool asFloat, Layout& layout)
{
    const std::uint64_t bytesPerSample = asFloat ? 4 : 2;
    std::uint64_t dataBytes = 0;
    // dataBytes must leave room for the 36 header bytes the RIFF size also counts: stereo float
    // frames (8 bytes each) may number at most (4294967295 - 36) / 8 = 536870907.
    if (channels < 1 || sampleRate < 1 || frames < 0 || channels * bytesPerSample > 0xffff ||
        __builtin_mul_overflow(static_cast<std::uint64_t>(frames), channels * bytesPerSample, &dataBytes) ||
        dataBytes > std::numeric_limits<std::uint32_t>::max() - (kHeaderBytes - 8) ||
        static_cast<std::uint64_t>(sampleRate) * channels * bytesPerSample >
            std::numeric_limits<std::uint32_t>::max())
        return false;
    layout = {asFloat ? kFloatTag : kPcmTag, static_cast<std::uint16_t>(channels),
              static_cast<std::uint32_t>(sampleRate), static_cast<std::uint16_t>(bytesPerSample * 8),
              static_cast<std::uint32_t>(dataBytes)};
    return true;
}

std::array<unsigned char, kHeaderBytes> headerFor(const Layout& layout)
{
    // Bytes per frame, e.g. 2 channels of 16 bits gives 4 and, at 48000 Hz, a byteRate of 192000;
    // layoutFor already proved neither overflows.
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(layout.channels * layout.bitsPerSample / 8);
    const std::uint32_t byteRate = layout.sampleRate * blockAlign;
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    const std::uint32_t riffBytes = static_cast<std::uint32_t>(kHeaderBytes - 8) + layout.dataBytes;
    const std::uint32_t fmtBytes = 16;
    std::array<unsigned char, kHeaderBytes> header{};
    unsigned char* out = header.data();
    const auto put = [&out](const void* value, std::size_t size) {
        std::memcpy(out, value, size);
        out += size;
    };
    put("RIFF", 4);
    put(&riffBytes, 4);
    put("WAVE", 4);
    put("fmt ", 4);
    put(&fmtBytes, 4);
    put(&layout.formatTag, 2);
    put(&layout.channels, 2);
    put(&layout.sampleRate, 4);
    put(&byteRate, 4);
    put(&blockAlign, 2);
    put(&layout.bitsPerSample, 2);
    put("data", 4);
    put(&layout.dataBytes, 4);
    return header;
}

bool writeSamples(std::FILE* file, const float* samples, std::size_t count, bool asFloat)
{
    if (asFloat)
        return std::fwrite(samples, sizeof(float), count, file) == count;
    // Converted piece by piece so a long file needs no full-size 16-bit copy.
    for (std::size_t start = 0; start < count; start += kPieceSamples) {
        const std::size_t end = std::min(count, start + kPieceSamples);
        // Each piece is first copied into a float vector for toInt16, and these allocations may
        // throw bad_alloc.
        const std::vector<std::int16_t> piece =
            CorpusFile::toInt16(std::vector<float>(samples + start, samples + end));
        if (std::fwrite(piece.data(), sizeof(std::int16_t), piece.size(), file) != piece.size())
            return false;
    }
    return true;
}

} // namespace

bool writeWavImpl(const std::string& path, const float* samples, int channels, std::int64_t frames,
                  int sampleRate, bool asFloat)
{
    Layout layout{};
    // Null samples are accepted only with zero frames, giving a header-only file; invalid input
    // fails before fopen, so an existing file at path is not truncated.
    if (!layoutFor(channels, frames, sampleRate, asFloat, layout) || (samples == nullptr && frames > 0))
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    const auto header = headerFor(layout);
    bool written = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    // An allocation failure while converting counts as a failed write, and the file is still
    // flushed and closed.
    try {
        written = written &&
                  writeSamples(file.get(), samples, static_cast<std::size_t>(frames) * channels, asFloat);
    } catch (const std::bad_alloc&) {
        written = false;
    }
    // The data reaches the file only at the flush and the close; either failing loses it.
    written = std::fflush(file.get()) == 0 && written;
    // release hands the handle to fclose so that its result can be checked and the deleter does
    // not close it a second time.
    return std::fclose(file.release()) == 0 && written;
}

bool writeWav16(const std::string& path, const float* samples, int channels, std::int64_t frames,
                int sampleRate)
{
    return writeWavImpl(path, samples, channels, frames, sampleRate, false);
}

bool writeWavFloat(const std::string& path, const float* samples, int channels, std::int64_t frames,
                   int sampleRate)
{
    return writeWavImpl(path, samples, channels, frames, sampleRate, true);
}

} // namespace quorin
