#include "AllocationCounter.h"
#include "LockCounter.h"
#include "corpus/Audition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorin::LoadStatus;
using quorin_plugin::Audition;
using Entry = quorin_plugin::CorpusLoaderThread::Entry;

// A file whose stored sample of frame k, channel c is value(k, c).
template <typename Value>
std::shared_ptr<const quorin::CorpusFile> makeFile(int rate, int channels, std::int64_t frames, Value value)
{
    auto file = std::make_shared<quorin::CorpusFile>();
    file->sampleRate = rate;
    file->numChannels = channels;
    file->numFrames = frames;
    for (std::int64_t k = 0; k < frames; ++k)
        for (int c = 0; c < channels; ++c)
            file->pcm.push_back(static_cast<std::int16_t>(value(k, c)));
    return file;
}

// Frame k of channel c: distinct per frame and channel, within 16 bits.
std::int16_t ramp(std::int64_t k, int c)
{
    return static_cast<std::int16_t>((k * 7) % 20000 - 10000 + c * 3000);
}

Entry doneEntry(std::shared_ptr<const quorin::CorpusFile> file, int fileIndex = 0)
{
    Entry entry;
    entry.path = "/samples/take.wav";
    entry.status = LoadStatus::Done;
    entry.file = std::move(file);
    entry.fileIndex = fileIndex;
    return entry;
}

// An audition over a list the test edits.
class AuditionTest : public testing::Test {
protected:
    std::vector<Entry> list;
    Audition audition{[this](int index) {
        return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)]
                                                                   : Entry{};
    }};

    juce::AudioBuffer<float> block(int channels, int samples, double hostRate, float fill = 0.0f)
    {
        juce::AudioBuffer<float> buffer(channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), fill, samples);
        audition.mix(buffer, hostRate);
        return buffer;
    }
};

TEST_F(AuditionTest, EqualRatesPlayTheStoredSamplesScaledAndFollowTheChannelRules)
{
    constexpr float kScale = 1.0f / 32768.0f;
    const struct {
        int fileChannels;
        int outputs;
        // the file channel heard on output 1, when there is one
        int sourceOfOutput1;
    } cases[] = {{1, 2, 0}, {2, 2, 1}, {4, 2, 1}, {2, 1, 0}, {2, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileChannels << " file channels, " << c.outputs << " outputs");
        list = {doneEntry(makeFile(48000, c.fileChannels, 100, ramp), 3)};
        audition.auditionStop();
        audition.auditionToggle(0);
        EXPECT_EQ(audition.auditionIndex.load(), 0);
        EXPECT_EQ(audition.auditionFileIndex.load(), 3);
        // On top of what the output holds already: the sum is the output plus the audition.
        const auto out = block(c.outputs, 64, 48000.0, 0.25f);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(out.getSample(0, i), 0.25f + ramp(i, 0) * kScale);
            if (c.outputs > 1) {
                EXPECT_EQ(out.getSample(1, i), 0.25f + ramp(i, c.sourceOfOutput1) * kScale);
            }
            if (c.outputs > 2) {
                EXPECT_EQ(out.getSample(2, i), 0.25f);
            }
        }
        EXPECT_EQ(audition.auditionPosition.load(), 64.0);
    }
}

TEST_F(AuditionTest, AnotherRateIsInterpolatedAcrossBlocks)
{
    list = {doneEntry(makeFile(44100, 2, 1000, ramp))};
    audition.auditionToggle(0);
    // 44.1 kHz at a 48 kHz host: 0.91875 source frames per output sample.
    double position = 0.0;
    for (int blockIndex = 0; blockIndex < 3; ++blockIndex) {
        const auto out = block(2, 100, 48000.0);
        for (int i = 0; i < 100; ++i) {
            const auto k = static_cast<std::int64_t>(position);
            const auto t = static_cast<float>(position - static_cast<double>(k));
            for (int c = 0; c < 2; ++c) {
                const float a = ramp(k, c);
                const float b = ramp(k + 1, c);
                EXPECT_FLOAT_EQ(out.getSample(c, i), (a + (b - a) * t) / 32768.0f);
            }
            position += 44100.0 / 48000.0;
        }
    }
    EXPECT_NEAR(audition.auditionPosition.load(), 300 * 0.91875, 1e-9);
}

TEST_F(AuditionTest, PlaysToTheEndThenStaysTheAuditionedEntryAndRestartsFromTheStart)
{
    // N frames give at most N - 1 samples at equal rates.
    list = {doneEntry(makeFile(44100, 1, 10, ramp))};
    audition.auditionToggle(0);
    const auto out = block(1, 16, 44100.0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out.getSample(0, i), i < 9 ? ramp(i, 0) / 32768.0f : 0.0f) << i;
    EXPECT_EQ(audition.auditionPlaying.load(), 0u);
    EXPECT_EQ(audition.auditionIndex.load(), 0);
    EXPECT_EQ(audition.auditionPosition.load(), 0.0);

    audition.auditionToggle(0);
    EXPECT_EQ(block(1, 1, 44100.0).getSample(0, 0), ramp(0, 0) / 32768.0f);

    // A file of one frame has nothing to interpolate: playback ends at once.
    list = {doneEntry(makeFile(44100, 2, 1, ramp))};
    audition.auditionToggle(0);
    EXPECT_EQ(block(2, 8, 44100.0).getMagnitude(0, 8), 0.0f);
    EXPECT_EQ(audition.auditionPlaying.load(), 0u);
}

TEST_F(AuditionTest, ToggleAgainPausesAndResumesWhereItStood)
{
    list = {doneEntry(makeFile(44100, 1, 1000, ramp))};
    audition.auditionToggle(0);
    block(1, 32, 44100.0);
    audition.auditionToggle(0);
    EXPECT_EQ(audition.auditionPlaying.load(), 0u);
    EXPECT_EQ(block(1, 32, 44100.0).getMagnitude(0, 32), 0.0f);
    EXPECT_EQ(audition.auditionPosition.load(), 32.0);
    audition.auditionToggle(0);
    EXPECT_EQ(block(1, 1, 44100.0).getSample(0, 0), ramp(32, 0) / 32768.0f);
}

TEST_F(AuditionTest, SwitchingStartsTheOtherEntryAtItsStartAndUnplayableEntriesAreIgnored)
{
    list = {doneEntry(makeFile(44100, 1, 1000, ramp), 0), doneEntry(makeFile(44100, 1, 1000, ramp), 1)};
    Entry pending = doneEntry(nullptr);
    pending.status = LoadStatus::Pending;
    Entry failed = doneEntry(makeFile(44100, 1, 1000, ramp));
    failed.status = LoadStatus::Failed;
    list.push_back(pending);
    list.push_back(failed);
    list.push_back(doneEntry(nullptr));

    audition.auditionToggle(0);
    block(1, 50, 44100.0);
    for (int ignored : {2, 3, 4, 5, -1}) {
        audition.auditionToggle(ignored);
        EXPECT_EQ(audition.auditionIndex.load(), 0);
        EXPECT_NE(audition.auditionPlaying.load(), 0u);
    }
    audition.auditionToggle(1);
    EXPECT_EQ(audition.auditionIndex.load(), 1);
    EXPECT_EQ(audition.auditionFileIndex.load(), 1);
    EXPECT_EQ(audition.auditionFile, list[1].file);
    EXPECT_EQ(block(1, 1, 44100.0).getSample(0, 0), ramp(0, 0) / 32768.0f);
}

TEST_F(AuditionTest, TheTimerStopsPlaybackOnceTheEntryNoLongerHoldsTheSameFile)
{
    const auto playing = doneEntry(makeFile(44100, 1, 1000, ramp));
    Entry reloading = playing;
    reloading.status = LoadStatus::Loading;
    const std::vector<std::vector<Entry>> changes = {
        {},                                          // removed
        {doneEntry(makeFile(44100, 1, 1000, ramp))}, // another file at that index
        {reloading},                                 // no longer done
        {doneEntry(nullptr)},                        // no file
    };
    for (const auto& changed : changes) {
        list = {playing};
        audition.auditionToggle(0);
        audition.auditionTimerTick();
        EXPECT_EQ(audition.auditionIndex.load(), 0) << "an unchanged entry keeps playing";
        list = changed;
        audition.auditionTimerTick();
        EXPECT_EQ(audition.auditionIndex.load(), -1);
        EXPECT_EQ(audition.auditionFileIndex.load(), -1);
        EXPECT_EQ(audition.auditionPlaying.load(), 0u);
        EXPECT_EQ(audition.auditionFile, nullptr);
        EXPECT_EQ(audition.auditionReader.load(), nullptr);
        EXPECT_EQ(block(1, 8, 44100.0).getMagnitude(0, 8), 0.0f);
    }
}

TEST_F(AuditionTest, OddFilesAndHostRatesPlayNothingOutOfBounds)
{
    // A file claiming more frames than it stores plays only what it stores.
    auto shortStore = std::make_shared<quorin::CorpusFile>(*makeFile(44100, 2, 5, ramp));
    shortStore->numFrames = 1000000;
    list = {doneEntry(shortStore)};
    audition.auditionToggle(0);
    const auto out = block(2, 16, 44100.0);
    EXPECT_EQ(out.getSample(0, 3), ramp(3, 0) / 32768.0f);
    EXPECT_EQ(out.getMagnitude(4, 12), 0.0f);
    EXPECT_EQ(audition.auditionPlaying.load(), 0u);

    list = {doneEntry(makeFile(44100, 1, 100, ramp))};
    audition.auditionToggle(0);
    for (double rate : {0.0, -48000.0, std::nan("")})
        EXPECT_EQ(block(1, 16, rate).getMagnitude(0, 16), 0.0f) << rate;
    EXPECT_EQ(audition.auditionPosition.load(), 0.0);
}

TEST_F(AuditionTest, TheMixNeitherAllocatesNorLocks)
{
    list = {doneEntry(makeFile(44100, 2, 100000, ramp))};
    audition.auditionToggle(0);
    juce::AudioBuffer<float> buffer(2, 512);
    quorin_test::AllocationScope allocations;
    quorin_test::LockScope locks;
    for (int i = 0; i < 100; ++i)
        audition.mix(buffer, 48000.0);
    EXPECT_EQ(allocations.count(), 0u);
    if (quorin_test::LockScope::available()) {
        EXPECT_EQ(locks.count(), 0u);
    }
}

// The message thread switches among three entries (each toggle hands out a new file object, owned by
// the audition alone once the lookup returns) while another thread runs the callback. Under the address
// sanitizer a file freed under the reader fails; under the thread sanitizer any unordered access does.
// Stored sample k of file j is j * 10000 + k, so the callback can tell which file and frame it hears:
// within a block the frames run on, and a block either goes on where the last one ended or starts a
// new file at its first frame, never part-way.
TEST(AuditionStress, SwitchingAmongThreeFilesWhileTheCallbackRuns)
{
    constexpr std::int64_t kFrames = 3000;
    std::atomic<bool> running{true};
    std::atomic<int> blocksHeard{0};
    std::atomic<int> faults{0};
    Audition audition([](int index) {
        return doneEntry(
            makeFile(44100, 1, kFrames, [index](std::int64_t k, int) { return index * 10000 + k; }), index);
    });

    std::thread callback([&] {
        juce::AudioBuffer<float> buffer(2, 32);
        long lastValue = -1;
        while (running) {
            buffer.clear();
            audition.mix(buffer, 44100.0);
            const long first = std::lround(buffer.getSample(0, 0) * 32768.0f);
            if (buffer.getMagnitude(0, 32) == 0.0f)
                continue;
            ++blocksHeard;
            if (first % 10000 != 0 && first != lastValue + 1)
                ++faults;
            for (int i = 1; i < 32; ++i) {
                const long value = std::lround(buffer.getSample(0, i) * 32768.0f);
                if (value != 0 && value != first + i)
                    ++faults;
                if (value != 0)
                    lastValue = value;
            }
        }
    });

    // On a loaded machine the callback thread may not run at all during the first switches: go on
    // switching until it has heard enough blocks to judge (bounded, so a dead callback still fails).
    std::mt19937 random(7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int step = 0; step < 3000 || (blocksHeard < 200 && std::chrono::steady_clock::now() < deadline);
         ++step) {
        const auto choice = random() % 16;
        if (choice == 0)
            audition.auditionStop();
        else if (choice == 1)
            audition.auditionTimerTick();
        else
            audition.auditionToggle(static_cast<int>(choice % 3));
        std::this_thread::yield();
    }
    audition.auditionStop();
    running = false;
    callback.join();
    EXPECT_EQ(faults, 0);
    EXPECT_GT(blocksHeard, 0);
}

} // namespace
