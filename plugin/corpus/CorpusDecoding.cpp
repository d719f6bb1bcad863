// Decoding sound files through the framework's audio-format readers, for the corpus loader.
#include "corpus/CorpusDecoding.h"
#include "corpus/RegularFileInputStream.h"

#include "analysis/FileExtension.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace quorin_plugin {

namespace {

const char* const kUnsupportedMessage = "unsupported or unreadable audio file";
const char* const kEmptyMessage = "empty audio file";
const char* const kTooLongMessage = "file too long";
const char* const kReadErrorMessage = "read error";

constexpr juce::int64 kBlockFrames = 65536;
constexpr juce::int64 kMaxFrames = juce::int64{1} << 31;
// Bounds the decoded size whatever a header claims: frames times channels, in float values.
constexpr juce::int64 kMaxValues = juce::int64{1} << 31;
constexpr unsigned int kMaxChannels = 64;
// The rate is rounded to a 32-bit whole number; anything from here up does not fit.
constexpr double kRateLimit = 2147483647.5;

using ReaderPtr = std::unique_ptr<juce::AudioFormatReader>;

// A reader from the first format that accepts the file's extension and can read its stream; each
// try gets a fresh stream. Paths are absolute: one made elsewhere (relative, or another platform's)
// names nothing here and is never resolved against the working folder.
ReaderPtr openReader(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return nullptr;
    auto& manager = formatManager();
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    const auto tryFormat = [&](juce::AudioFormat* format) -> ReaderPtr {
        auto stream = RegularFileInputStream::open(path);
        if (stream == nullptr)
            return nullptr;
        // The format takes the stream over, and deletes it when it cannot read it.
        return ReaderPtr(format->createReaderFor(stream.release(), true));
    };
    for (int i = 0; i < manager.getNumKnownFormats(); ++i) {
        auto* format = manager.getKnownFormat(i);
        if (format->canHandleFile(file))
            if (auto reader = tryFormat(format))
                return reader;
    }
    // ".wave" is a WAV file by another name that no reader claims.
    if (quorin::fileExtensionLower(path) == "wave")
        if (auto* wav = manager.findFormatForFileExtension("wav"))
            return tryFormat(wav);
    return nullptr;
}

// The message for a header that cannot be decoded as it stands, or null when it can.
const char* headerProblem(const juce::AudioFormatReader& reader)
{
    const juce::int64 frames = reader.lengthInSamples;
    const unsigned int channels = reader.numChannels;
    const double rate = reader.sampleRate;
    if (channels < 1 || frames < 1 || !(rate > 0.0))
        return kEmptyMessage;
    if (channels > kMaxChannels || !(rate < kRateLimit))
        return kUnsupportedMessage;
    if (frames > kMaxFrames || frames > kMaxValues / static_cast<juce::int64>(channels))
        return kTooLongMessage;
    return nullptr;
}

enum class ReadResult { Complete, Failed, Cancelled };

// Reads every frame in blocks into out.samples, interleaved. The output is reserved once and grows
// block by block, so each value is written while its block is still in the cache, not zeroed first.
// A block takes milliseconds however long the file, so a raised cancel is seen that soon.
ReadResult readInterleaved(juce::AudioFormatReader& reader, quorin::DecodedAudio& out,
                           const std::atomic<bool>& cancel)
{
    const int channels = out.numChannels;
    const juce::int64 frames = out.numFrames;
    out.samples.clear();
    out.samples.reserve(static_cast<std::size_t>(frames * channels));
    juce::AudioBuffer<float> block(channels, static_cast<int>(std::min(kBlockFrames, frames)));
    for (juce::int64 start = 0; start < frames; start += kBlockFrames) {
        if (cancel.load(std::memory_order_relaxed))
            return ReadResult::Cancelled;
        const int n = static_cast<int>(std::min(kBlockFrames, frames - start));
        if (!reader.read(block.getArrayOfWritePointers(), channels, start, n))
            return ReadResult::Failed;
        const std::size_t at = out.samples.size();
        out.samples.resize(at + static_cast<std::size_t>(n) * static_cast<std::size_t>(channels));
        float* destination = out.samples.data() + at;
        for (int c = 0; c < channels; ++c) {
            const float* source = block.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                destination[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + c] = source[i];
        }
    }
    return ReadResult::Complete;
}

bool decode(const std::string& path, quorin::DecodedAudio& out, std::string& error,
            const std::atomic<bool>& cancel)
{
    ReaderPtr reader;
    try {
        reader = openReader(path);
    } catch (...) {
        reader = nullptr;
    }
    if (reader == nullptr) {
        error = kUnsupportedMessage;
        return false;
    }
    if (const char* problem = headerProblem(*reader)) {
        error = problem;
        return false;
    }
    out.sampleRate = static_cast<std::int32_t>(std::lround(reader->sampleRate));
    out.numChannels = static_cast<std::int32_t>(reader->numChannels);
    out.numFrames = reader->lengthInSamples;
    ReadResult read = ReadResult::Failed;
    try {
        read = readInterleaved(*reader, out, cancel);
    } catch (...) {
        // Memory for a long file that cannot be had, or a reader that gave up by throwing.
    }
    if (read == ReadResult::Complete)
        return true;
    // What was read goes now (assigning {} would keep its storage).
    out.samples = std::vector<float>();
    error = read == ReadResult::Cancelled ? quorin::kDecodeCancelledMessage : kReadErrorMessage;
    return false;
}

} // namespace

juce::AudioFormatManager& formatManager()
{
    static juce::AudioFormatManager manager;
    static std::once_flag once;
    std::call_once(once, [] { manager.registerBasicFormats(); });
    return manager;
}

bool decodeWithJuce(const std::string& path, quorin::DecodedAudio& out, std::string& error,
                    const std::atomic<bool>& cancel)
{
    return decode(path, out, error, cancel);
}

} // namespace quorin_plugin
