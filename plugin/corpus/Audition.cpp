#include "corpus/Audition.h"

#include <algorithm>
#include <cmath>

namespace quorin_plugin {

namespace {

constexpr float kPcmScale = 1.0f / 32768.0f;

// Frames the stored audio really holds, whatever the file claims.
std::int64_t playableFrames(const quorin::CorpusFile& file)
{
    if (file.numChannels < 1)
        return 0;
    const auto stored =
        static_cast<std::int64_t>(file.pcm.size() / static_cast<std::size_t>(file.numChannels));
    return std::min(file.numFrames, stored);
}

} // namespace

Audition::Audition(EntryLookup lookup) : entryAt(std::move(lookup)) {}

Audition::~Audition() = default;

void Audition::auditionToggle(int index)
{
    const CorpusLoaderThread::Entry entry = entryAt(index);
    if (entry.status != quorin::LoadStatus::Done || entry.file == nullptr)
        return;
    if (index == auditionIndex && entry.file == auditionFile) {
        // Pause or resume where it stands (at 0 once the file has played to its end).
        auditionPlaying = auditionPlaying != 0 ? 0 : generation;
        return;
    }
    withdrawFile();
    auditionFile = entry.file;
    auditionPosition = 0.0;
    auditionIndex = index;
    auditionFileIndex = entry.fileIndex;
    // 0 means "not playing", so the count skips it when it wraps.
    generation = generation == UINT32_MAX ? 1 : generation + 1;
    auditionReader = auditionFile.get();
    auditionPlaying = generation;
}

void Audition::auditionStop()
{
    withdrawFile();
    auditionIndex = -1;
    auditionFileIndex = -1;
    auditionPosition = 0.0;
}

void Audition::auditionTimerTick()
{
    retiredFiles.release();
    const int index = auditionIndex;
    if (index < 0)
        return;
    const CorpusLoaderThread::Entry entry = entryAt(index);
    if (entry.status != quorin::LoadStatus::Done || entry.file == nullptr || entry.file != auditionFile)
        auditionStop();
}

void Audition::withdrawFile()
{
    auditionPlaying = 0;
    auditionReader = nullptr;
    // Retired after the reader was withdrawn: any callback that starts later finds the new reader.
    retiredFiles.retire(std::move(auditionFile));
    auditionFile = nullptr;
    retiredFiles.release();
}

void Audition::mix(juce::AudioBuffer<float>& buffer, double hostSampleRate)
{
    std::uint32_t playing = auditionPlaying;
    if (playing == 0)
        return;
    const auto span = retiredFiles.reading();
    const quorin::CorpusFile* file = auditionReader;
    // The flag is published after the reader and withdrawn before it: when it still reads the same
    // generation, the reader read in between belongs to that generation.
    if (auditionPlaying == playing) {
        if (file == nullptr || playableFrames(*file) < 2 || file->sampleRate < 1)
            auditionPlaying.compare_exchange_strong(playing, 0);
        else
            addFile(*file, playing, buffer, hostSampleRate);
    }
}

void Audition::addFile(const quorin::CorpusFile& file, std::uint32_t playing,
                       juce::AudioBuffer<float>& buffer, double hostSampleRate)
{
    const double step = static_cast<double>(file.sampleRate) / hostSampleRate;
    if (!(hostSampleRate > 0.0) || !std::isfinite(step))
        return;
    double stored = auditionPosition;
    double position = stored;
    if (playing != mixGeneration) {
        mixGeneration = playing;
        position = 0.0;
    }
    const std::int64_t lastFrame = playableFrames(file) - 1;
    const auto channels = static_cast<std::size_t>(file.numChannels);
    const std::size_t secondSource = std::min<std::size_t>(channels, 2) - 1;
    const int outputs = std::min(buffer.getNumChannels(), 2);
    float* output[2] = {};
    for (int out = 0; out < outputs; ++out)
        output[out] = buffer.getWritePointer(out);
    const std::int16_t* pcm = file.pcm.data();
    bool ended = false;
    for (int i = 0; i < buffer.getNumSamples(); ++i) {
        const auto k = static_cast<std::int64_t>(position);
        if (k >= lastFrame) {
            ended = true;
            position = 0.0;
            break;
        }
        const auto t = static_cast<float>(position - static_cast<double>(k));
        const std::size_t at = static_cast<std::size_t>(k) * channels;
        for (int out = 0; out < outputs; ++out) {
            const std::size_t source = out == 0 ? 0 : secondSource;
            const float a = pcm[at + source];
            const float b = pcm[at + channels + source];
            output[out][i] += (a + (b - a) * t) * kPcmScale;
        }
        position += step;
    }
    // Written back only over the value read, so a position the message thread reset for another file
    // is not overwritten with this one's.
    auditionPosition.compare_exchange_strong(stored, position);
    if (ended)
        auditionPlaying.compare_exchange_strong(playing, 0);
}

} // namespace quorin_plugin
