/*
 * Checks the corpus loader against a fake decoder that answers by file name, covering statuses,
 * reuse of earlier results, the analysis cache, the RAM budget, size batches, cancelling and
 * progress. The fixture writes source files whose byte size is set apart from their content and
 * registers one Behaviour per name. It records every onStatus report under a mutex. Parameterised
 * cases run once on a pool with no workers and once with three. A few standalone tests use a
 * serial pool to pin the exact order of events, and one passes real WAV and FLAC files through the
 * sndfile decoder.
 */
#include "analysis/CorpusLoader.h"
#include "analysis/SndfileDecoder.h"
#include "analysis/WavWriter.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quorin::CorpusCache;
using quorin::CorpusLoader;
using quorin::DecodedAudio;
using quorin::LoadStatus;
using quorin_test::TempFolder;
using FileList = std::vector<std::shared_ptr<const quorin::CorpusFile>>;

// Sizes the sparse source files in the batching and cancel tests.
constexpr std::uint64_t kMiB = 1ULL << 20;

// Builds interleaved test audio at amplitude 0.5, where every channel of a frame holds the same
// value; for example 0.5 s at 44100 Hz with 2 channels gives llround(22050) frames and 44100
// samples.
DecodedAudio sine(double seconds, int rate, int channels, float frequency = 440.0f)
{
    DecodedAudio audio;
    audio.sampleRate = rate;
    audio.numChannels = channels;
    audio.numFrames = static_cast<std::int64_t>(std::llround(seconds * rate));
    audio.samples.resize(static_cast<std::size_t>(audio.numFrames * channels));
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        // Integer division turns the sample index into its frame index, so all channels of one
        // frame share the same time t.
        const double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / rate;
        audio.samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * t));
    }
    return audio;
}

// What the fake decoder does for one file name.
struct Behaviour {
    DecodedAudio audio;
    bool succeeds = true;
    std::string error;
    // Sleep before answering; 250 ms makes a decode count as slow in the keep-decoded-audio cases.
    int delayMs = 0;
    // Checked after the delay and before the cancel check, so a throwing behaviour never reaches
    // the answer.
    bool throws = false;
    bool honoursCancel = false; // stops with "cancelled" when the flag is up after the delay
};

// A successful decode with no error text, optionally delayed.
Behaviour gives(DecodedAudio audio, int delayMs = 0)
{
    Behaviour b;
    b.audio = std::move(audio);
    b.delayMs = delayMs;
    return b;
}

// A failed decode whose audio stays empty; an empty error string is allowed and tests the loader's
// fallback message.
Behaviour failsWith(std::string error)
{
    Behaviour b;
    b.succeeds = false;
    b.error = std::move(error);
    return b;
}

Behaviour throwsAfter(DecodedAudio audio)
{
    Behaviour b = gives(std::move(audio));
    b.throws = true;
    return b;
}

// A reentrant stand-in for a real decoder: answers by file name and counts its calls.
class FakeDecoder {
public:
    // Replaces any earlier behaviour for the name; decode reads behaviours without the mutex, so
    // the tests only call this while no load is running.
    void set(const std::string& name, Behaviour behaviour) { behaviours[name] = std::move(behaviour); }

    // Runs on decode calls (on any loop thread), before the answer; used to cancel or to observe.
    std::function<void(const std::string& name)> onCall;

    // Keys everything by the bare file name, counts the call under the lock, runs onCall, then
    // sleeps and answers; because the cancel check comes after both, a cancel raised from onCall
    // is already visible to it.
    bool decode(const std::string& path, DecodedAudio& out, std::string& error,
                const std::atomic<bool>& cancel)
    {
        const std::string name = fs::path(path).filename().string();
        {
            std::lock_guard lock(mutex);
            ++callCounts[name];
        }
        if (onCall)
            onCall(name);
        // at() throws for a name that was never registered, so every source must be set up through
        // source().
        const Behaviour& b = behaviours.at(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(b.delayMs));
        if (b.throws)
            throw std::runtime_error("decoder broke");
        if (b.honoursCancel && cancel) {
            error = "cancelled";
            return false;
        }
        // The audio is copied out even when succeeds is false, mirroring a decoder that reports an
        // error together with partial output.
        out = b.audio;
        error = b.error;
        return b.succeeds;
    }

    // operator[] inserts zero for an unseen name, so a file that was never decoded reads as 0
    // calls.
    int calls(const std::string& name)
    {
        std::lock_guard lock(mutex);
        return callCounts[name];
    }

    // The returned function captures this, so the FakeDecoder must outlive any loader that holds
    // it.
    CorpusLoader::DecodeFunction function()
    {
        return [this](const std::string& path, DecodedAudio& out, std::string& error,
                      const std::atomic<bool>& cancel) { return decode(path, out, error, cancel); };
    }

private:
    std::map<std::string, Behaviour> behaviours;
    std::mutex mutex;
    std::map<std::string, int> callCounts;
};

// Every loader case runs on a pool without workers (serial, deterministic) and on a real one.
class CorpusLoaderTest : public ::testing::TestWithParam<int> {
protected:
    // Members initialise in declaration order, so cacheFolder exists before cache is constructed
    // on its path.
    CorpusLoaderTest()
        : pool(GetParam(), quorin::ThreadPool::Priority::Normal), cache(cacheFolder.path().string())
    {
    }

    // A source file of the given size: only its key matters to the fake decoder.
    std::string source(const std::string& name, std::uint64_t bytes, const Behaviour& behaviour)
    {
        // The name as content keeps keys apart: files written in one clock tick share their time.
        const std::string path = sources.write(name, std::vector<unsigned char>(name.begin(), name.end()));
        // resize_file pads with zeros or truncates, giving the byte size that the batching,
        // budget-free progress and cancel tests depend on without writing real data.
        fs::resize_file(path, bytes);
        decoder.set(name, behaviour);
        return path;
    }

    // Small sources default to 1000 bytes, well inside any batch.
    std::string source(const std::string& name, const DecodedAudio& audio)
    {
        return source(name, 1000, gives(audio));
    }

    // Passing nullptr runs the loader without a cache; each report is stored as (index, state)
    // under reportMutex in case reports arrive from worker threads.
    std::unique_ptr<CorpusLoader> makeLoader(CorpusCache* withCache)
    {
        auto loader =
            std::make_unique<CorpusLoader>(pool, withCache, decoder.function(), quorin::AnalysisParams{});
        loader->onStatus = [this](int index, const LoadStatus& status) {
            std::lock_guard lock(reportMutex);
            reported.emplace_back(index, status.state);
        };
        return loader;
    }

    // Returns a copy taken under the lock, so callers can iterate while the loader is still
    // running.
    std::vector<std::pair<int, LoadStatus::State>> reports()
    {
        std::lock_guard lock(reportMutex);
        return reported;
    }

    TempFolder sources;
    TempFolder cacheFolder;
    quorin::ThreadPool pool;
    CorpusCache cache;
    FakeDecoder decoder;
    // Reused across loads; the first test shows load resizes it to the length of the path list.
    std::vector<LoadStatus> statuses;
    CorpusLoader::Options options;
    std::mutex reportMutex;
    std::vector<std::pair<int, LoadStatus::State>> reported;
};

// With cacheMaxBytes at 0, an unrelated cache entry is removed even though no file is loaded,
// statuses shrinks from 3 to 0 and progress reads as finished.
TEST_P(CorpusLoaderTest, AnEmptyListStillTrimsTheCache)
{
    cacheFolder.write("0000000000000001.qnc", {1, 2, 3});
    options.cacheMaxBytes = 0;
    auto loader = makeLoader(&cache);
    statuses.resize(3);
    EXPECT_TRUE(loader->load({}, {}, statuses, options, 0).empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(fs::exists(cacheFolder.file("0000000000000001.qnc")));
    EXPECT_EQ(loader->progress(), 1.0);
}

// An absent path, a FIFO and a directory all end Missing with one shared message, and the one real
// file is analysed fresh.
TEST_P(CorpusLoaderTest, MissingNonRegularAndNewFilesGetTheirStatuses)
{
    const std::string fifo = sources.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(sources.file("folder.wav"));
    const std::string fresh = source("fresh.wav", sine(0.5, 44100, 2));
    auto loader = makeLoader(&cache);
    const FileList files = loader->load({sources.file("gone.wav"), fifo, sources.file("folder.wav"), fresh},
                                        {}, statuses, options, 0);

    ASSERT_EQ(files.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i], nullptr);
        EXPECT_EQ(statuses[i].state, LoadStatus::Missing);
        EXPECT_EQ(statuses[i].message, "file not found or unreadable");
    }
    ASSERT_NE(files[3], nullptr);
    EXPECT_EQ(statuses[3].state, LoadStatus::Done);
    EXPECT_EQ(statuses[3].message, "");
    EXPECT_FALSE(statuses[3].fromCache);
    EXPECT_EQ(files[3]->path, fresh);
    EXPECT_EQ(files[3]->key, CorpusCache::computeKey(fresh, nullptr));
    EXPECT_EQ(files[3]->sampleRate, 44100);
    EXPECT_EQ(files[3]->numChannels, 2);
    // 0.5 s at 44100 Hz is 22050 frames, and the PCM holds frames times channels, 44100 samples.
    EXPECT_EQ(files[3]->numFrames, 22050);
    EXPECT_EQ(files[3]->pcm.size(), 44100u);
    // 0.5 s at 16 kHz is 8000 samples: (8000 - 768) / 384 + 1 frames.
    EXPECT_EQ(files[3]->analysis.numFrames, 19);
    // melSum holds one value per analysis frame.
    EXPECT_EQ(files[3]->melSum.size(), 19u);
    EXPECT_EQ(loader->progress(), 1.0);
    // The reports must arrive in index order for both pools, each with the same final state as
    // statuses.
    EXPECT_EQ((std::vector<std::pair<int, LoadStatus::State>>{{0, LoadStatus::Missing},
                                                              {1, LoadStatus::Missing},
                                                              {2, LoadStatus::Missing},
                                                              {3, LoadStatus::Done}}),
              reports());
}

// The previous list is passed in a different order from the paths ({nullptr, touched, kept}), so
// reuse must be matched by file and not by position.
TEST_P(CorpusLoaderTest, UnchangedFilesAreReusedAndChangedOrRepeatedOnesLoaded)
{
    const std::string kept = source("kept.wav", sine(0.2, 16000, 1));
    const std::string touched = source("touched.wav", sine(0.2, 16000, 1));
    const std::string twice = source("twice.wav", sine(0.2, 16000, 1));
    auto loader = makeLoader(nullptr);
    const FileList first = loader->load({kept, touched}, {}, statuses, options, 0);
    ASSERT_NE(first[0], nullptr);
    ASSERT_NE(first[1], nullptr);

    // Moving the modification time 5 s forward makes touched count as changed, so its earlier
    // object must not be reused.
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(5));
    const FileList second = loader->load({kept, touched, kept, twice, twice}, {nullptr, first[1], first[0]},
                                         statuses, options, 0);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[2], first[0]);
    EXPECT_NE(second[1], first[1]);
    ASSERT_NE(second[1], nullptr);
    ASSERT_NE(second[3], nullptr);
    // Two occurrences of a new file are decoded separately and yield distinct objects, while a
    // repeated unchanged file shares one reused object.
    EXPECT_NE(second[3], second[4]);
    EXPECT_EQ(decoder.calls("kept.wav"), 1);
    EXPECT_EQ(decoder.calls("touched.wav"), 2);
    EXPECT_EQ(decoder.calls("twice.wav"), 2);
    for (const LoadStatus& status : statuses)
        EXPECT_EQ(status.state, LoadStatus::Done);
}

// Each unusable decode fails with the decoder's own message when it gives one and the generic
// message otherwise; a decoder exception also becomes a failure rather than escaping load.
TEST_P(CorpusLoaderTest, UnusableDecodesFailWithTheirMessage)
{
    struct Case {
        std::string name;
        Behaviour behaviour;
        std::string message;
    };
    DecodedAudio noFrames = sine(0.1, 44100, 1);
    // Zero frames with no samples must be rejected even though the decoder reported success.
    noFrames.numFrames = 0;
    noFrames.samples.clear();
    DecodedAudio disagreeing = sine(0.1, 44100, 2);
    // Dropping one sample leaves samples.size() one short of numFrames times numChannels.
    disagreeing.samples.pop_back();
    DecodedAudio noChannels = sine(0.1, 44100, 1);
    noChannels.numChannels = 0;
    const std::vector<Case> cases = {
        {"silent-failure.mp3", failsWith(""), "empty or undecodable audio"},
        {"read-error.flac", failsWith("read error"), "read error"},
        {"no-frames.wav", gives(noFrames), "empty or undecodable audio"},
        {"no-channels.wav", gives(noChannels), "empty or undecodable audio"},
        {"rate-999.wav", gives(sine(0.1, 999, 1)), "empty or undecodable audio"},
        {"rate-1000001.wav", gives(sine(0.001, 1000001, 1)), "empty or undecodable audio"},
        {"samples-disagree.wav", gives(disagreeing), "empty or undecodable audio"},
        {"throws.wav", throwsAfter(sine(0.1, 44100, 1)), "empty or undecodable audio"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(source(c.name, 1000, c.behaviour));
    // Rate 1000 is accepted while 999 and 1000001 fail, which brackets the lower bound.
    paths.push_back(source("rate-1000.wav", sine(1.0, 1000, 1)));

    auto loader = makeLoader(&cache);
    const FileList files = loader->load(paths, {}, statuses, options, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(files[i], nullptr);
        EXPECT_EQ(statuses[i].state, LoadStatus::Failed);
        EXPECT_EQ(statuses[i].message, cases[i].message);
    }
    EXPECT_EQ(statuses.back().state, LoadStatus::Done);
    EXPECT_NE(files.back(), nullptr);
    EXPECT_EQ(loader->progress(), 1.0);
}

TEST_P(CorpusLoaderTest, TheBudgetRejectsWhatDoesNotFitAndNeverWhatDoes)
{
    // One second of mono 44.1 kHz audio is 88200 bytes of 16-bit samples.
    const std::string a = source("a.wav", sine(1.0, 44100, 1));
    const std::string b = source("b.wav", sine(1.0, 44100, 1));
    const std::string huge = source("huge.wav", 5000, gives(sine(3.0, 44100, 1)));
    // a and b are 88200 bytes each, 176400 together, so only one fits in 150000; huge is 3 s,
    // 264600 bytes, and cannot fit on its own.
    options.ramBudgetBytes = 150000;
    auto loader = makeLoader(nullptr);
    const FileList files = loader->load({a, b, huge}, {}, statuses, options, 0);

    EXPECT_EQ(statuses[2].state, LoadStatus::Rejected);
    EXPECT_EQ(statuses[2].message, "sample RAM budget exceeded");
    EXPECT_EQ(files[2], nullptr);
    // Exactly one of the two equal files fits; which one depends on which decode finished first.
    EXPECT_EQ((statuses[0].state == LoadStatus::Done) + (statuses[1].state == LoadStatus::Done), 1);
    EXPECT_EQ((statuses[0].state == LoadStatus::Rejected) + (statuses[1].state == LoadStatus::Rejected), 1);
    EXPECT_EQ(loader->progress(), 1.0);

    // Reused files and the baseline count against the budget too.
    const FileList kept = {files[0] ? files[0] : files[1]};
    const std::string c = source("c.wav", sine(0.5, 44100, 1));
    const std::string keptPath = kept[0]->path;
    // kept (88200) plus c (0.5 s, 44100) is 132300 bytes, within 150000.
    loader->load({keptPath, c}, kept, statuses, options, 0);
    EXPECT_EQ(statuses[1].state, LoadStatus::Done);
    // A baseline of 20000 raises the total to 152300, so c is rejected while the reused kept file
    // stays Done.
    loader->load({keptPath, c}, kept, statuses, options, 20000);
    EXPECT_EQ(statuses[0].state, LoadStatus::Done);
    EXPECT_EQ(statuses[1].state, LoadStatus::Rejected);
}

TEST_P(CorpusLoaderTest, OnlySlowNonWavDecodesAreKeptAsDecodedAudio)
{
    struct Case {
        std::string name;
        int delayMs;
        bool keepsDecodedAudio;
    };
    // Upper-case .WAV and .wave count as WAV, so only the slow .mp3 has its decoded audio kept in
    // a .qnp entry.
    const std::vector<Case> cases = {
        {"slow.mp3", 250, true},
        {"slow.WAV", 250, false},
        {"slow.wave", 250, false},
        {"fast.flac", 0, false},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(source(c.name, 1000, gives(sine(0.3, 22050, 2), c.delayMs)));
    auto loader = makeLoader(&cache);
    loader->load(paths, {}, statuses, options, 0);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::uint64_t key = CorpusCache::computeKey(paths[i], nullptr);
        EXPECT_EQ(fs::exists(cache.entryPath(key, ".qnp")), cases[i].keepsDecodedAudio);
        EXPECT_TRUE(fs::exists(cache.entryPath(key, ".qnc")));
        EXPECT_FALSE(statuses[i].fromCache);
    }

    // The second load takes every analysis from the cache, and the kept audio instead of decoding.
    const FileList files = loader->load(paths, {}, statuses, options, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(statuses[i].fromCache);
        // Only the file with kept audio skips decoding on the second load; the rest decode again
        // but take their analysis from the cache.
        EXPECT_EQ(decoder.calls(cases[i].name), cases[i].keepsDecodedAudio ? 1 : 2);
        ASSERT_NE(files[i], nullptr);
        // 0.3 s at 22050 Hz is 6615 frames.
        EXPECT_EQ(files[i]->numFrames, 6615);
    }

    // Kept audio the loader cannot use is decoded again instead of failing the file.
    ASSERT_TRUE(cache.storePcm(CorpusCache::computeKey(paths[0], nullptr), sine(0.1, 500, 1)));
    const FileList again = loader->load({paths[0]}, {}, statuses, options, 0);
    EXPECT_EQ(statuses[0].state, LoadStatus::Done);
    EXPECT_EQ(decoder.calls("slow.mp3"), 2);
    ASSERT_NE(again[0], nullptr);
    EXPECT_EQ(again[0]->sampleRate, 22050);
}

TEST_P(CorpusLoaderTest, CachedAnalysesMatchFreshOnesAndUnfittingEntriesAreRedone)
{
    const std::string path = source("tone.wav", sine(1.0, 48000, 1));
    auto loader = makeLoader(&cache);
    const FileList fresh = loader->load({path}, {}, statuses, options, 0);
    ASSERT_NE(fresh[0], nullptr);
    const FileList cached = loader->load({path}, {}, statuses, options, 0);
    ASSERT_TRUE(statuses[0].fromCache);
    EXPECT_EQ(cached[0]->analysis.spec, fresh[0]->analysis.spec);
    EXPECT_EQ(cached[0]->analysis.mel, fresh[0]->analysis.mel);
    EXPECT_EQ(cached[0]->analysis.quiet, fresh[0]->analysis.quiet);
    EXPECT_EQ(cached[0]->melSum, fresh[0]->melSum);

    // Entries that are whole but do not fit this audio: another source rate, another frame count.
    const std::uint64_t key = fresh[0]->key;
    quorin::AnalysisResult shorter = fresh[0]->analysis;
    // A whole entry with only 3 frames and mel filled with ones, so a wrongly used entry would
    // show in the mel comparison.
    shorter.allocate(3, quorin::numSpecBinsFor({}), 64);
    std::fill(shorter.mel.begin(), shorter.mel.end(), 1.0f);
    struct Case {
        const char* name;
        const quorin::AnalysisResult& analysis;
        int sourceRate;
    };
    // Both entries share the real key but disagree with the audio: one records a 44100 Hz source
    // for a 48000 Hz file, the other the wrong frame count.
    for (const Case& c :
         {Case{"other source rate", fresh[0]->analysis, 44100}, Case{"other frame count", shorter, 48000}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cache.store(key, {}, c.analysis, c.sourceRate, 1));
        const FileList redone = loader->load({path}, {}, statuses, options, 0);
        // The unfitting entry is not used, and the redone analysis matches the fresh one exactly.
        EXPECT_FALSE(statuses[0].fromCache);
        EXPECT_EQ(redone[0]->analysis.mel, fresh[0]->analysis.mel);
    }
}

TEST_P(CorpusLoaderTest, FilesFarBeyondFullScaleAreTakenFromTheCacheNextTime)
{
    struct Case {
        std::string name;
        float scale;
    };
    // Float files with peaks of a few hundred, integer data labelled float, and absurd values.
    const std::vector<Case> cases = {{"loud.wav", 900.0f}, {"integers.wav", 32767.0f}, {"absurd.wav", 1e36f}};
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        DecodedAudio audio = sine(0.5, 44100, 2);
        for (float& v : audio.samples)
            v *= c.scale;
        paths.push_back(source(c.name, audio));
    }
    auto loader = makeLoader(&cache);
    const FileList fresh = loader->load(paths, {}, statuses, options, 0);
    const FileList cached = loader->load(paths, {}, statuses, options, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_NE(fresh[i], nullptr);
        ASSERT_NE(cached[i], nullptr);
        EXPECT_TRUE(statuses[i].fromCache);
        EXPECT_EQ(decoder.calls(cases[i].name), 2); // WAV audio is not kept: decoded again, not analysed
        EXPECT_EQ(cached[i]->analysis.spec, fresh[i]->analysis.spec);
        EXPECT_EQ(cached[i]->analysis.mel, fresh[i]->analysis.mel);
    }
}

TEST_P(CorpusLoaderTest, ChunkedAnalysisEqualsWholeAnalysis)
{
    const std::string path = source("long.wav", sine(3.3, 16000, 1, 1234.5f));
    auto loader = makeLoader(nullptr);
    const FileList whole = loader->load({path}, {}, statuses, options, 0);
    options.analysisChunkSeconds = 1; // 41 frames per chunk: several chunks and a short last one
    const FileList chunked = loader->load({path}, {}, statuses, options, 0);
    ASSERT_NE(whole[0], nullptr);
    ASSERT_NE(chunked[0], nullptr);
    // 3.3 s at 16 kHz is 52800 samples: (52800 - 768) / 384 + 1 = 136 frames.
    EXPECT_EQ(chunked[0]->analysis.numFrames, 136);
    EXPECT_EQ(chunked[0]->analysis.spec, whole[0]->analysis.spec);
    EXPECT_EQ(chunked[0]->analysis.mel, whole[0]->analysis.mel);
    EXPECT_EQ(chunked[0]->analysis.quiet, whole[0]->analysis.quiet);
}

TEST_P(CorpusLoaderTest, AFileTooShortForTheAnalysisRateLoadsWithoutFrames)
{
    // One sample at 44100 Hz is far shorter than the 768 samples one analysis frame needs, yet the
    // file still loads Done with zero analysis frames.
    const std::string path = source("click.wav", sine(1.0 / 44100, 44100, 1));
    auto loader = makeLoader(&cache);
    const FileList files = loader->load({path}, {}, statuses, options, 0);
    ASSERT_NE(files[0], nullptr);
    EXPECT_EQ(statuses[0].state, LoadStatus::Done);
    EXPECT_EQ(files[0]->numFrames, 1);
    EXPECT_EQ(files[0]->analysis.numFrames, 0);
}

TEST(CorpusLoaderBatches, RunLargestFirstWithinHalfAGibibyteOfSource)
{
    // Sparse source files give the sizes; a serial pool makes the order of events exact.
    TempFolder sources;
    quorin::ThreadPool serial(0, quorin::ThreadPool::Priority::Normal);
    std::vector<std::string> events;
    std::vector<std::string> paths;
    // Largest first gives 700, 300, 300, 100, 1 MiB; with a 512 MiB limit, 700 runs alone, 300 +
    // 300 = 600 splits the two, and the second 300 + 100 + 1 = 401 share the last batch.
    std::vector<std::string> names = {"100.wav", "300a.wav", "700.wav", "300b.wav", "1.wav"};
    for (const std::string& name : names) {
        paths.push_back(sources.write(name, {1}));
        // stoull reads only the leading digits, so "300a.wav" becomes 300 MiB.
        fs::resize_file(paths.back(), std::stoull(name) * kMiB);
    }
    CorpusLoader loader(
        serial, nullptr,
        [&](const std::string& path, DecodedAudio& out, std::string&, const std::atomic<bool>&) {
            events.push_back("decode " + fs::path(path).filename().string());
            out = sine(0.05, 16000, 1);
            return true;
        },
        {});
    loader.onStatus = [&](int index, const LoadStatus&) { events.push_back("done " + names[index]); };
    std::vector<LoadStatus> statuses;
    loader.load(paths, {}, statuses, {}, 0);

    // Five decodes and five dones; within a batch every decode comes before any done on the serial
    // pool.
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
              (std::vector<std::string>{"decode 700.wav", "done 700.wav"}));
    // The two 300 MiB files never share a batch; the 100 MiB and 1 MiB files join the later one.
    const std::string second = events[2].substr(7);
    const std::string third = second == "300a.wav" ? "300b.wav" : "300a.wav";
    EXPECT_EQ(
        std::vector<std::string>(events.begin() + 2, events.end()),
        (std::vector<std::string>{"decode " + second, "done " + second, "decode " + third, "decode 100.wav",
                                  "decode 1.wav", "done " + third, "done 100.wav", "done 1.wav"}));
}

TEST_P(CorpusLoaderTest, CancelStopsTheBatchAndKeepsWhatWasDone)
{
    // Batches by source size: {600 MiB}, {300 MiB, 200 MiB}, {100 MiB}.
    const std::string first = source("first.wav", 600 * kMiB, gives(sine(0.1, 44100, 1)));
    const std::string decoded = source("decoded.wav", 300 * kMiB, gives(sine(0.1, 44100, 1)));
    const std::string broken = source("broken.wav", 200 * kMiB, failsWith("read error"));
    const std::string later = source("later.wav", 100 * kMiB, gives(sine(0.1, 44100, 1)));
    const std::string kept = source("kept.wav", sine(0.1, 44100, 1));
    auto loader = makeLoader(&cache);
    const FileList before = loader->load({kept}, {}, statuses, options, 0);

    // A stale entry that cacheMaxBytes of 0 would remove if trimming ran.
    cacheFolder.write("00000000000000ff.qnc", {1});
    options.cacheMaxBytes = 0;
    // The cancel goes up as broken's decode starts, after decoded has finished in the same batch.
    decoder.onCall = [&](const std::string& name) {
        if (name == "broken.wav")
            loader->cancel = true;
    };
    reported.clear();
    const std::vector<std::string> paths = {first, decoded, broken, later, kept, sources.file("gone.wav")};
    const FileList files = loader->load(paths, before, statuses, options, 0);

    const std::vector<LoadStatus::State> expected = {LoadStatus::Done,   LoadStatus::Cancelled,
                                                     LoadStatus::Failed, LoadStatus::Cancelled,
                                                     LoadStatus::Done,   LoadStatus::Missing};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(statuses[i].state, expected[i]);
        EXPECT_EQ(files[i] != nullptr, expected[i] == LoadStatus::Done);
    }
    // decoded finished its decode yet ends Cancelled with the others in its batch, while broken
    // keeps its own failure message.
    EXPECT_EQ(statuses[1].message, "cancelled");
    EXPECT_EQ(statuses[2].message, "read error");
    EXPECT_EQ(decoder.calls("later.wav"), 0);
    EXPECT_EQ(files[4], before[0]);
    EXPECT_TRUE(fs::exists(cacheFolder.file("00000000000000ff.qnc"))); // no size limit after a cancel
    // Cancelled states appear in statuses but are never sent through onStatus.
    for (const auto& [index, state] : reports())
        EXPECT_NE(state, LoadStatus::Cancelled) << index;
    // first and broken are finished out of 1200 MiB of new source.
    EXPECT_DOUBLE_EQ(loader->progress(), 800.0 / 1200.0);
}

TEST_P(CorpusLoaderTest, ADecodeCutShortByACancelEndsCancelledAndLeavesNothingInTheCache)
{
    struct Case {
        std::string name;
        Behaviour behaviour;
    };
    // Slow enough that finished audio would be kept as decoded audio.
    Behaviour stops = gives(sine(0.3, 44100, 1), 250);
    stops.honoursCancel = true;
    // A decoder that hands back what it read before the cancel as if it were the whole file.
    const Behaviour cutShort = gives(sine(0.1, 44100, 1), 250);
    const std::vector<Case> cases = {{"stops.mp3", stops}, {"cut short.mp3", cutShort}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = source(c.name, 1000, c.behaviour);
        reported.clear();
        // A fresh loader per case, so each starts with its cancel flag down.
        auto loader = makeLoader(&cache);
        // Raises the cancel as each decode starts, before the decoder's delay and cancel check
        // run.
        decoder.onCall = [&](const std::string&) { loader->cancel = true; };
        const FileList files = loader->load({path}, {}, statuses, options, 0);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], nullptr);
        EXPECT_EQ(statuses[0].state, LoadStatus::Cancelled);
        EXPECT_EQ(statuses[0].message, "cancelled");
        const std::uint64_t key = CorpusCache::computeKey(path, nullptr);
        EXPECT_FALSE(fs::exists(cache.entryPath(key, ".qnp")));
        EXPECT_FALSE(fs::exists(cache.entryPath(key, ".qnc")));
        for (const auto& [index, state] : reports())
            EXPECT_NE(state, LoadStatus::Failed) << index;
    }
}

TEST(CorpusLoaderProgress, CountsSourceBytesOfFinishedNewFilesOnly)
{
    TempFolder sources;
    quorin::ThreadPool serial(0, quorin::ThreadPool::Priority::Normal);
    std::vector<std::string> paths;
    // Real 3000- and 1000-byte files make 4000 bytes of new source; the missing path adds nothing.
    for (const auto& [name, bytes] : {std::pair<std::string, int>{"big.wav", 3000}, {"small.wav", 1000}}) {
        paths.push_back(sources.write(name, std::vector<unsigned char>(static_cast<std::size_t>(bytes), 7)));
    }
    paths.push_back(sources.file("missing.wav"));
    std::vector<double> seen;
    // The decode function is handed to the constructor before the loader exists, so it reaches
    // progress through a pointer set right after.
    CorpusLoader* self = nullptr;
    CorpusLoader loader(serial, nullptr,
                        [&](const std::string&, DecodedAudio& out, std::string&, const std::atomic<bool>&) {
                            seen.push_back(self->progress());
                            out = sine(0.05, 16000, 1);
                            return true;
                        },
                        {});
    self = &loader;
    loader.onStatus = [&](int, const LoadStatus&) { seen.push_back(loader.progress()); };
    EXPECT_EQ(loader.progress(), 1.0); // idle before any load
    std::vector<LoadStatus> statuses;
    loader.load(paths, {}, statuses, {}, 0);
    // Missing (nothing counted), two decodes, then big and small finished.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.0, 0.0, 0.75, 1.0}));
    EXPECT_EQ(loader.progress(), 1.0);
}

TEST(CorpusLoaderEndToEnd, LoadsGeneratedWavAndFlacFilesThroughTheRealDecoder)
{
    TempFolder sources;
    TempFolder cacheFolder;
    const DecodedAudio audio = sine(1.5, 44100, 2);
    const std::string wav = sources.file("tone.wav");
    // The same 16-bit audio is written as WAV and, through libsndfile, as FLAC, so both decodes
    // should give identical PCM.
    ASSERT_TRUE(quorin::writeWav16(wav, audio.samples.data(), 2, audio.numFrames, 44100));
    const std::string flac = sources.file("tone.flac");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* encoder = sf_open(flac.c_str(), SFM_WRITE, &info);
    ASSERT_NE(encoder, nullptr);
    sf_writef_float(encoder, audio.samples.data(), audio.numFrames);
    ASSERT_EQ(sf_close(encoder), 0);
    // A three-byte .ogg file exercises the unsupported-type failure.
    const std::string text = sources.write("notes.ogg", {1, 2, 3});

    quorin::ThreadPool pool(2, quorin::ThreadPool::Priority::Normal);
    CorpusCache cache(cacheFolder.path().string());
    CorpusLoader loader(pool, &cache, quorin::decodeWithSndfile, {});
    std::vector<LoadStatus> statuses;
    const std::vector<std::string> paths = {wav, flac, text};
    // The cold pass fills the cache and the warm pass must take both analyses from it.
    for (const bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm" : "cold");
        const FileList files = loader.load(paths, {}, statuses, {}, 0);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(statuses[i].state, LoadStatus::Done) << statuses[i].message;
            EXPECT_EQ(statuses[i].fromCache, warm);
            EXPECT_EQ(files[i]->numFrames, audio.numFrames);
            EXPECT_EQ(files[i]->numChannels, 2);
            // 1.5 s at 16 kHz: (24000 - 768) / 384 + 1 frames.
            EXPECT_EQ(files[i]->analysis.numFrames, 61);
        }
        // Both decoders give the same 16-bit audio, and so the same analysis.
        EXPECT_EQ(files[0]->pcm, files[1]->pcm);
        EXPECT_EQ(files[0]->analysis.mel, files[1]->analysis.mel);
        EXPECT_EQ(statuses[2].state, LoadStatus::Failed);
        EXPECT_EQ(statuses[2].message, "unsupported file type: .ogg");
    }
}

TEST(FileExtensionLower, TakesTheLastDotOfTheFileNameOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/Song.FLAC", "flac"},
        {"A.WAV", "wav"},
        {"x.tar.GZ", "gz"},
        {"/a.b/song", ""},
        {"C:\\x.y\\z", ""},
        {"song.", ""},
        {"", ""},
        {".hidden", "hidden"},
        {"/dir/.Hidden", "hidden"},
        {"C:\\dir\\a.Mp3", "mp3"},
        {"noext", ""},
    };
    for (const auto& [path, extension] : cases)
        EXPECT_EQ(quorin::fileExtensionLower(path), extension) << path;
}

// Runs each fixture case with 0 workers, named Serial, and with 3 workers, named ThreeWorkers.
INSTANTIATE_TEST_SUITE_P(Pools, CorpusLoaderTest, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 0 ? "Serial" : "ThreeWorkers"; });

} // namespace
