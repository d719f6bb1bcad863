// Offline renders through the built bundle, as a DAW bounces a session: the same session bounced twice
// gives the same samples, a bounce started while the samples still load waits for them, and many
// bounces in a row, with and without a load in flight, neither hang nor crash.
#include "MessageLoop.h"
#include "PluginBundle.h"
#include "SessionBounce.h"
#include "TempHome.h"
#include "ToneFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kLatency = 4400;

// The same with other engine settings: dual mono and the smallest internal block.
const char* const kOtherSettings = R"(<QuorinParams>
  <PARAM id="stereoLink" value="0"/><PARAM id="internalBlock" value="0"/><ModRouting/>
</QuorinParams>)";

// Ends the whole program when a round takes longer than the limit: a hang is reported as one, with the
// round it happened in, instead of running into the test's time-out.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              auto last = rounds.load();
              auto since = std::chrono::steady_clock::now();
              while (!stopping.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  const auto now = std::chrono::steady_clock::now();
                  if (rounds.load() != last) {
                      last = rounds.load();
                      since = now;
                  } else if (now - since > limit) {
                      std::fprintf(stderr, "watchdog: round %d did not finish within %lld s\n", last,
                                   static_cast<long long>(limit.count()));
                      std::abort();
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        stopping.store(true);
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    std::atomic<int> rounds{0};

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

using quorin_test::Lead;
using quorin_test::Transport;

// As Debian's Ardour 7 exports a session: prepared for 1024 samples, a few real-time blocks, then
// offline cycles split where its export starts (464 samples into a cycle, in some runs 448) and where
// its capture starts, one latency later.
Lead ardourExport(int audioStart)
{
    std::vector<int> blocks(5, 1024);
    for (int size : {audioStart, 1024 - audioStart, 1024, 1024, 1024, audioStart + 304, 720 - audioStart})
        blocks.push_back(size);
    return {audioStart == 464 ? "Ardour's usual export" : "Ardour's export with a shorter pre-roll",
            audioStart == 464 ? 4 : 2,
            false,
            5 * 1024 + audioStart,
            Transport::stoppedUntilTheAudio,
            false,
            1024,
            blocks};
}

// The index of the first sample at which the two differ, -1 when they are equal.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return static_cast<long>(std::min(a.size(), b.size()));
    const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin());
    return left == a.end() ? -1 : static_cast<long>(left - a.begin());
}

class OfflineRenders : public testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& file : quorin_test::writeToneFiles(home.folder().getChildFile("samples"), 3, 1.0))
            paths.add(file);
        ASSERT_EQ(paths.size(), 3);
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = quorin_test::loadPlugin(kRate, kBlock, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    // A bounce: prepared offline, the session restored, blocks of changing tones rendered, released.
    // Both channels, interleaved.
    static std::vector<float> bounce(juce::AudioPluginInstance& instance, const juce::MemoryBlock& session,
                                     int blocks, bool preparedInRealTime = false)
    {
        instance.setNonRealtime(!preparedInRealTime);
        instance.prepareToPlay(kRate, kBlock);
        instance.setNonRealtime(true);
        instance.setStateInformation(session.getData(), static_cast<int>(session.getSize()));
        const auto tones =
            quorin_test::changingStereoTones(static_cast<int>(kRate), blocks * kBlock / kRate, 8);
        std::vector<float> output;
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, tones[static_cast<std::size_t>((b * kBlock + i) * 2 + c)]);
            instance.processBlock(buffer, midi);
            for (int i = 0; i < kBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    output.push_back(buffer.getSample(c, i));
        }
        instance.releaseResources();
        return output;
    }

    // Plays noise in real time for a while, as a session does before it is bounced.
    static void play(juce::AudioPluginInstance& instance)
    {
        instance.setNonRealtime(false);
        instance.prepareToPlay(kRate, kBlock);
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        juce::Random random(5);
        for (int b = 0; b < 100; ++b) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample(c, i, random.nextFloat() - 0.5f);
            instance.processBlock(buffer, midi);
        }
        instance.releaseResources();
    }

    quorin_test::TempHome home;
    juce::StringArray paths;
};

TEST_F(OfflineRenders, TheSameSessionBouncedTwiceGivesTheSameSamples)
{
    const auto session = quorin_test::sessionWithSamples(paths, quorin_test::kModulatedSettings);
    auto instance = load();
    auto other = load();
    ASSERT_TRUE(instance != nullptr && other != nullptr);
    // A fresh instance whose samples are still loading; the same one after playing for a while; another
    // instance, prepared in real time and then switched to offline rendering.
    const auto first = bounce(*instance, session, 150);
    play(*instance);
    const auto second = bounce(*instance, session, 150);
    const auto third = bounce(*other, session, 150, true);
    ASSERT_EQ(first.size(), second.size());
    float peak = 0.0f;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(second[i], first[i]) << "sample " << i / 2 << " channel " << i % 2;
        ASSERT_EQ(third[i], first[i]) << "sample " << i / 2 << " channel " << i % 2;
        peak = std::max(peak, std::abs(first[i]));
    }
    EXPECT_GT(peak, 0.01f);
}

TEST_F(OfflineRenders, ABounceGivesTheSameSamplesWhateverTheHostSendsBeforeItsAudio)
{
    // Silence of whole blocks and of one hop (1152 samples), with and without real-time blocks first,
    // as a DAW runs part of its pre-roll in real time, each block of which shortens the offline silence;
    // a transport stopped until the audio, playing through the silence, or none at all.
    const Lead leads[] = {
        {"no silence", 0, false, 0},
        {"1024 samples of silence", 0, false, 1024},
        {"2048 samples of silence", 0, false, 2048},
        {"3072 samples of silence", 0, false, 3072},
        {"4096 samples of silence", 0, false, 4096},
        {"1152 samples of silence", 0, false, 1152},
        {"two silent real-time blocks, then 3072 samples of silence", 2, false, 3072},
        {"six silent real-time blocks, then 1024 samples of silence", 6, false, 1024},
        {"twelve real-time blocks of noise", 12, true, 0},
        {"three real-time blocks of noise, then 2048 samples of silence", 3, true, 2048},
        {"2048 samples of silence with the transport playing", 0, false, 2048, Transport::playingThroughout},
        {"3072 samples of silence without a transport", 0, false, 3072, Transport::absent},
        ardourExport(464),
        ardourExport(448),
    };
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    constexpr int audioSamples = 48000;
    // The default settings, and modulation that moves the engines' controls and the output gain: the
    // blocks a host cuts the audio into must not change where either takes effect.
    for (const char* settings : {"", quorin_test::kModulatedSettings}) {
        SCOPED_TRACE(*settings == '\0' ? "default settings" : "modulated");
        const auto session = quorin_test::sessionWithSamples(paths, settings);
        // The audio's stretch of the bounce, once the silence before it came out silent.
        const auto audioOf = [&](const Lead& lead) {
            const auto output = quorin_test::bounceAfter(*instance, session, lead, audioSamples);
            const auto audioStart = output.begin() + lead.silence * 2;
            EXPECT_TRUE(std::all_of(output.begin(), audioStart, [](float x) { return x == 0.0f; }));
            return std::vector<float>(audioStart, output.end());
        };
        const auto first = audioOf(leads[0]);
        float peak = 0.0f;
        for (float x : first)
            peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 0.01f);
        for (const auto& lead : leads) {
            SCOPED_TRACE(lead.name);
            const long difference = firstDifference(audioOf(lead), first);
            EXPECT_EQ(difference, -1) << "sample " << difference / 2 << " channel " << difference % 2;
        }
    }
}

TEST_F(OfflineRenders, AtMixZeroEveryBounceIsItsInputDelayedByExactlyTheReportedLatency)
{
    // Each internal block size in turn, many times over, after real-time noise and after silence
    // that holds noise too faint to count as sound (the engines start after it; the dry path must not).
    struct Case {
        int internalBlock;
        int latency;
    };
    const Case cases[] = {{0, 3376}, {1, 4400}, {2, 6448}};
    const Lead leads[] = {
        {"no lead", 0, false, 0},
        {"real-time noise, then faint silence", 3, true, 1152, Transport::stoppedUntilTheAudio, true},
        {"faint silence", 0, false, 3000, Transport::stoppedUntilTheAudio, true},
        ardourExport(464),
        ardourExport(448),
    };
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    constexpr int audioSamples = 24000;
    for (int round = 0; round < 4; ++round) {
        for (const auto& c : cases) {
            const auto session = quorin_test::sessionWithSamples(
                paths, "<QuorinParams><PARAM id=\"mix\" value=\"0\"/><PARAM id=\"internalBlock\" value=\"" +
                           juce::String(c.internalBlock) + "\"/><ModRouting/></QuorinParams>");
            for (const auto& lead : leads) {
                SCOPED_TRACE(juce::String(round) + ", internal block " + juce::String(c.internalBlock) +
                             ", " + lead.name);
                std::vector<float> input;
                const auto output = quorin_test::bounceAfter(*instance, session, lead, audioSamples, &input);
                EXPECT_TRUE(quorin_test::pumpMessagesUntil(
                    [&] { return instance->getLatencySamples() == c.latency; }, 5000))
                    << instance->getLatencySamples();
                std::vector<float> delayed(output.size(), 0.0f);
                std::copy(input.begin(), input.end() - c.latency * 2, delayed.begin() + c.latency * 2);
                const long difference = firstDifference(output, delayed);
                EXPECT_EQ(difference, -1) << "sample " << difference / 2 << " channel " << difference % 2;
            }
        }
    }
}

TEST_F(OfflineRenders, ABounceStartedRightAfterTheSamplesAreSetSoundsFromItsFirstHops)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    const auto output = bounce(*instance, quorin_test::sessionWithSamples(paths), 100);
    // Every 100 ms from the reported latency on holds the corpus's sound.
    constexpr std::size_t window = 4800 * 2;
    for (std::size_t start = kLatency * 2 + window; start + window <= output.size(); start += window) {
        float peak = 0.0f;
        for (std::size_t i = start; i < start + window; ++i)
            peak = std::max(peak, std::abs(output[i]));
        EXPECT_GT(peak, 0.01f) << "from sample " << start / 2;
    }
    // The plug-in's timer writes down how long each bounce waited, however short: a bounce of the same
    // session, its samples in place, waited for nothing.
    const auto log = home.folder().getChildFile(".config/Orvelant/Orvelant Vimra/Log.txt");
    const auto waitLines = [&] {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines(log.loadFileAsString()))
            if (line.contains("offline render waited "))
                lines.add(line);
        return lines;
    };
    EXPECT_TRUE(quorin_test::pumpMessagesUntil([&] { return waitLines().size() == 1; }, 5000))
        << log.loadFileAsString();
    bounce(*instance, quorin_test::sessionWithSamples(paths), 4);
    EXPECT_TRUE(quorin_test::pumpMessagesUntil([&] { return waitLines().size() == 2; }, 5000))
        << log.loadFileAsString();
    EXPECT_TRUE(waitLines()[1].endsWith("offline render waited 0 ms for its samples")) << waitLines()[1];
}

TEST_F(OfflineRenders, TwoHundredBouncesInARowNeitherHangNorCrash)
{
    // Every tenth round restores another list than the last, so its bounce runs into the load; the
    // others restore the list in place. Every tenth round, five after the list, asks for other engines;
    // the modulation changes from round to round; every fourth bounce follows a preparation in real time.
    // The host's thread renders while the plug-in's message thread runs its timers, as in a host.
    const juce::StringArray lists[] = {{paths[0], paths[1]}, paths, {paths[2]}};
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    {
        const quorin_test::SeparateMessageThread messages;
        Watchdog watchdog(std::chrono::seconds(60));
        for (int round = 0; round < 200; ++round) {
            SCOPED_TRACE(round);
            const char* const parameters = round % 10 == 5  ? kOtherSettings
                                           : round % 2 == 0 ? quorin_test::kModulatedSettings
                                                            : "";
            const auto session = quorin_test::sessionWithSamples(lists[(round / 10) % 3], parameters);
            const auto output = bounce(*instance, session, 8, round % 4 == 0);
            for (float x : output)
                ASSERT_TRUE(std::isfinite(x));
            // Now and then the host closes the session while the next list is loading, and opens it
            // in a new instance.
            if (round % 50 == 49) {
                const auto next = quorin_test::sessionWithSamples(lists[(round / 10 + 1) % 3]);
                instance->setStateInformation(next.getData(), static_cast<int>(next.getSize()));
                instance = load();
                ASSERT_NE(instance, nullptr);
            }
            watchdog.rounds.fetch_add(1);
        }
    }
    instance.reset();
}

} // namespace
