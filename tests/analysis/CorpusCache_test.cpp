/*
 * Tests the on-disk corpus cache. It covers the file key built from size, modification time and
 * the first 64 KiB, and the sixteen-hex-digit entry names. It checks the exact byte layouts of
 * analysis (".qnc") and PCM (".qnp") entries, and the refusal of damaged ones with the outputs
 * left as they were. It also covers writes that leave a whole entry or none under concurrent
 * threads and processes, the size limit that removes the oldest entries first, clearing, and
 * folder creation. Each test works in its own TempFolder, and tiny analysis parameters keep
 * expected bytes short enough to write out in full.
 */
#include "analysis/CorpusCache.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quorin::CorpusCache;
using quorin_test::TempFolder;
using Bytes = std::vector<unsigned char>;

constexpr std::uint64_t kGiB = 1ULL << 30;

// Small parameters keep entries readable by eye: 5 spectrum bins and 2 mel bands per frame.
quorin::AnalysisParams tinyParams()
{
    quorin::AnalysisParams p;
    p.sampleRate = 16000;
    p.windowSize = 8;
    p.hopSize = 4;
    p.fftSize = 8;
    p.numMels = 2;
    p.fMin = 0.0f;
    p.fMax = 8000.0f;
    return p;
}

// One frame of 5 spectrum halves, 2 mel floats and a quiet flag of 1, the content kOneFrameEntry
// holds after its header.
quorin::AnalysisResult oneFrame()
{
    quorin::AnalysisResult r;
    r.allocate(1, 5, 2);
    r.spec = {0x3c00, 0x0001, 0x7bff, 0x0000, 0x1234};
    r.mel = {1.0f, 0.5f};
    r.quiet = {1};
    return r;
}

// The one-frame entry above, byte for byte.
const Bytes kOneFrameEntry = {0x51, 0x4e, 0x43, 0x31, 0x01, 0x00, 0x00, 0x00, 0x80, 0x3e,
                              0x00, 0x00, // QNC1, version 1, rate 16000
                              0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00,
                              0x00, 0x00, // window 8, hop 4, fft 8
                              0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0xfa, 0x45, // 2 mels, fMin 0, fMax 8000
                              0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0xac,
                              0x00, 0x00,             // 5 bins, 1 frame, source 44100 Hz
                              0x02, 0x00, 0x00, 0x00, // 2 source channels
                              0x00, 0x3c, 0x01, 0x00, 0xff, 0x7b, 0x00, 0x00, 0x34, 0x12, // spectrum
                              0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x3f,             // mel 1.0, 0.5
                              0x01};                                                      // quiet

// Offsets follow the layout above. Nine 4-byte header fields and the bin count put the frame count
// at 40, and thirteen fields end the header at 52. Five 2-byte spectrum values bring the mel bands
// to 62, two floats bring the quiet flag to 70, and the entry is 71 bytes.
constexpr std::size_t kFramesOffset = 40;
constexpr std::size_t kSpecOffset = 52;
constexpr std::size_t kMelOffset = 62;
constexpr std::size_t kQuietOffset = 70;

// Writes value at offset in the host's byte order, overwriting one field of a copied entry; it
// lines up with the little-endian table only on a little-endian host.
template <typename T> void poke(Bytes& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Compares the frame count and the three arrays; a refused load must leave all four as oneFrame
// had them.
bool sameAnalysis(const quorin::AnalysisResult& a, const quorin::AnalysisResult& b)
{
    return a.numFrames == b.numFrames && a.spec == b.spec && a.mel == b.mel && a.quiet == b.quiet;
}

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> folderNames(const TempFolder& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Recomputes the key independently: 8 bytes of size and 8 of modification time in nanoseconds, in
// host order, followed by the first dataBytes of the file, hashed with XXH3. A hash of 0 becomes
// 1, so 0 stays free to mean no key, as the unreadable-path test expects.
std::uint64_t expectedKey(const std::string& path, std::size_t dataBytes)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    const std::int64_t time =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    Bytes buffer(16);
    std::memcpy(buffer.data(), &size, 8);
    std::memcpy(buffer.data() + 8, &time, 8);
    const Bytes data = TempFolder::read(path);
    buffer.insert(buffer.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(dataBytes));
    const std::uint64_t hash = XXH3_64bits(buffer.data(), buffer.size());
    return hash == 0 ? 1 : hash;
}

// Sets both access and modification time; a failed ASSERT here ends only this helper, not the
// calling test.
void setModificationTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CorpusCacheKey, HashesSizeTimeAndAtMostTheFirst64KiB)
{
    TempFolder folder;
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t hashedBytes;
    };
    // The long file hashes 65536 of its 70000 bytes; the empty one hashes only size and time.
    const Case cases[] = {{"empty", 0, 0}, {"short", 100, 100}, {"long", 70000, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(c.size);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i * 7 + 3);
        const std::string path = folder.write(c.name, data);
        // The size starts at a value the file does not have, to show it is written; a null size
        // pointer must give the same key.
        std::uint64_t size = 12345;
        const std::uint64_t key = CorpusCache::computeKey(path, &size);
        EXPECT_EQ(key, expectedKey(path, c.hashedBytes));
        EXPECT_NE(key, 0u);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(CorpusCache::computeKey(path, nullptr), key);
    }
}

TEST(CorpusCacheKey, UnreadableOrNonRegularPathsGiveZeroAndKeepTheSize)
{
    TempFolder folder;
    const std::string fifo = folder.file("x.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder.file("folder.wav"));
    fs::create_symlink(folder.file("nowhere.wav"), folder.file("dangling.wav"));
    for (const std::string& path :
         {folder.file("missing.wav"), fifo, folder.file("folder.wav"), folder.file("dangling.wav")}) {
        SCOPED_TRACE(path);
        // 777 must survive: a path that yields no key leaves the size output alone.
        std::uint64_t size = 777;
        EXPECT_EQ(CorpusCache::computeKey(path, &size), 0u); // a FIFO without writer must not block here
        EXPECT_EQ(size, 777u);
    }
}

TEST(CorpusCacheKey, ChangesWithTimeAndEarlyBytesButNotWithLateBytes)
{
    TempFolder folder;
    Bytes data(70000, 0x11);
    const std::string a = folder.write("a", data);
    // Byte 69999 lies beyond the 65536 hashed bytes, while byte 65535, changed below, is the last
    // one inside them.
    data[69999] = 0x22;
    const std::string lateChange = folder.write("b", data);
    data[69999] = 0x11;
    data[65535] = 0x33;
    const std::string earlyChange = folder.write("c", data);
    // All three get the same modification time, so only content can set their keys apart.
    for (const std::string& path : {a, lateChange, earlyChange})
        setModificationTime(path, 1700000000, 5);

    const std::uint64_t key = CorpusCache::computeKey(a, nullptr);
    EXPECT_EQ(CorpusCache::computeKey(lateChange, nullptr), key);
    EXPECT_NE(CorpusCache::computeKey(earlyChange, nullptr), key);
    setModificationTime(a, 1700000000, 6); // a touch one nanosecond later
    EXPECT_NE(CorpusCache::computeKey(a, nullptr), key);
}

TEST(CorpusCacheNames, AreSixteenLowercaseHexDigitsInTheFolder)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    // Zero-padded to 16 lower-case digits; entryPath adds the suffix and places the name in the
    // cache folder.
    EXPECT_EQ(CorpusCache::keyToHex(1), "0000000000000001");
    EXPECT_EQ(CorpusCache::keyToHex(0xABCDEF0123456789ULL), "abcdef0123456789");
    EXPECT_EQ(cache.entryPath(1, ".qnc"), folder.file("0000000000000001.qnc"));
    EXPECT_EQ(cache.entryPath(255, ".qnp"), folder.file("00000000000000ff.qnp"));
}

TEST(CorpusCacheAnalysis, WritesTheExactLayoutAndReadsItBack)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    // Source rate 44100 and 2 channels go into the header; the bytes on disk must be exactly the
    // table.
    ASSERT_TRUE(cache.store(7, tinyParams(), oneFrame(), 44100, 2));
    EXPECT_EQ(TempFolder::read(cache.entryPath(7, ".qnc")), kOneFrameEntry);
    EXPECT_TRUE(cache.hasEntry(7));
    EXPECT_FALSE(cache.hasEntry(8));

    quorin::AnalysisResult loaded;
    int rate = 0;
    int channels = 0;
    ASSERT_TRUE(cache.load(7, tinyParams(), loaded, rate, channels));
    EXPECT_TRUE(sameAnalysis(loaded, oneFrame()));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    // Only the entry remains, so the write left no temporary file behind.
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"0000000000000007.qnc"});
}

TEST(CorpusCacheAnalysis, AnEntryOfNoFramesLoadsAsAnEmptyAnalysis)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    quorin::AnalysisResult empty;
    empty.allocate(0, 5, 2);
    // Zero frames is a valid analysis entry, unlike a PCM entry with no frames, which is refused
    // further down.
    ASSERT_TRUE(cache.store(3, tinyParams(), empty, 8000, 1));
    // Starts from one frame, so the test sees load replace the old contents rather than keep them.
    quorin::AnalysisResult loaded = oneFrame();
    int rate = 0;
    int channels = 0;
    ASSERT_TRUE(cache.load(3, tinyParams(), loaded, rate, channels));
    EXPECT_EQ(loaded.numFrames, 0);
    EXPECT_TRUE(loaded.spec.empty() && loaded.mel.empty() && loaded.quiet.empty());
}

TEST(CorpusCacheAnalysis, RefusesDamagedForeignOrHostileEntries)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case damages one field of a good entry. Header fields must match the parameters asked
    // for, and the frame count is refused at 2^28 and just below it. The size must be exact.
    // Spectrum halves must be finite and not negative, and mel values finite and not below the
    // floor. A quiet flag of 2 is refused.
    const Case cases[] = {
        {"wrong magic", [](Bytes& b) { b[3] = '2'; }},
        {"other version", [](Bytes& b) { poke<std::int32_t>(b, 4, 2); }},
        {"other analysis rate", [](Bytes& b) { poke<std::int32_t>(b, 8, 22050); }},
        {"40 mel bands asked 2", [](Bytes& b) { poke<std::int32_t>(b, 24, 40); }},
        {"NaN lowest edge", [nan](Bytes& b) { poke<float>(b, 28, nan); }},
        {"other highest edge", [](Bytes& b) { poke<float>(b, 32, 7999.0f); }},
        {"inconsistent bin count", [](Bytes& b) { poke<std::int32_t>(b, 36, 4); }},
        {"frame count at the bound", [](Bytes& b) { poke<std::uint32_t>(b, kFramesOffset, 0x10000000); }},
        {"negative frame count", [](Bytes& b) { poke<std::int32_t>(b, kFramesOffset, -1); }},
        {"more frames than held", [](Bytes& b) { poke<std::int32_t>(b, kFramesOffset, 2); }},
        {"huge frame count", [](Bytes& b) { poke<std::int32_t>(b, kFramesOffset, 0x0fffffff); }},
        {"truncated by one byte", [](Bytes& b) { b.pop_back(); }},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }},
        {"header only", [](Bytes& b) { b.resize(52); }},
        {"half a header", [](Bytes& b) { b.resize(20); }},
        {"infinite spectrum", [](Bytes& b) { poke<std::uint16_t>(b, kSpecOffset, 0x7c00); }},
        {"NaN spectrum", [](Bytes& b) { poke<std::uint16_t>(b, kSpecOffset + 2, 0x7e00); }},
        {"negative spectrum", [](Bytes& b) { poke<std::uint16_t>(b, kSpecOffset + 8, 0x8001); }},
        {"NaN mel", [nan](Bytes& b) { poke<float>(b, kMelOffset, nan); }},
        {"infinite mel", [inf](Bytes& b) { poke<float>(b, kMelOffset + 4, inf); }},
        {"mel below the floor", [](Bytes& b) { poke<float>(b, kMelOffset, 0.0f); }},
        {"quiet flag 2", [](Bytes& b) { b[kQuietOffset] = 2; }},
    };
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = kOneFrameEntry;
        c.damage(bytes);
        // Written under key 9's name each time, replacing the previous case's bytes.
        folder.write("0000000000000009.qnc", bytes);
        quorin::AnalysisResult result = oneFrame();
        // Outputs start at sentinel values; a refused entry must change none of them.
        int rate = -1;
        int channels = -1;
        EXPECT_FALSE(cache.load(9, tinyParams(), result, rate, channels));
        EXPECT_TRUE(sameAnalysis(result, oneFrame()));
        EXPECT_EQ(rate, -1);
        EXPECT_EQ(channels, -1);
    }
}

TEST(CorpusCacheAnalysis, MissingOrNonRegularEntriesAreNotFound)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    quorin::AnalysisResult result;
    int rate = 0;
    int channels = 0;
    EXPECT_FALSE(cache.load(1, tinyParams(), result, rate, channels));
    // A FIFO or a folder under the entry's name must read as not found, without blocking on the
    // FIFO.
    ASSERT_EQ(::mkfifo(cache.entryPath(2, ".qnc").c_str(), 0600), 0);
    EXPECT_FALSE(cache.load(2, tinyParams(), result, rate, channels));
    fs::create_directory(cache.entryPath(3, ".qnc"));
    EXPECT_FALSE(cache.load(3, tinyParams(), result, rate, channels));
}

// A 24-byte header of magic, version, rate, channels and a 64-bit frame count, followed by
// interleaved 16-bit samples.
const Bytes kTwoFramePcmEntry = {
    0x51, 0x4e, 0x50, 0x31, 0x01, 0x00, 0x00, 0x00,  // QNP1, version 1
    0x80, 0xbb, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // 48000 Hz, 2 channels
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 2 frames
    0xff, 0x7f, 0x00, 0xc0, 0xff, 0x7f, 0x00, 0x20}; // 32767, -16384, 32767, 8192

quorin::DecodedAudio twoFrameAudio()
{
    quorin::DecodedAudio audio;
    audio.sampleRate = 48000;
    audio.numChannels = 2;
    audio.numFrames = 2;
    // Samples are scaled by 32767 and rounded: 1.5 lands on the 16-bit maximum 32767, 0.25 gives
    // 8191.75 → 8192 and -0.5 gives -16383.5 → -16384.
    audio.samples = {1.5f, -0.5f, 1.0f, 0.25f};
    return audio;
}

TEST(CorpusCachePcm, WritesTheExactLayoutAndReadsSixteenBitValuesBack)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    ASSERT_TRUE(cache.storePcm(5, twoFrameAudio()));
    EXPECT_EQ(TempFolder::read(cache.entryPath(5, ".qnp")), kTwoFramePcmEntry);

    quorin::DecodedAudio loaded;
    ASSERT_TRUE(cache.loadPcm(5, loaded));
    EXPECT_EQ(loaded.sampleRate, 48000);
    EXPECT_EQ(loaded.numChannels, 2);
    EXPECT_EQ(loaded.numFrames, 2);
    // Loading divides by 32767, so the first sample reads back as exactly 1.0, not 1.5.
    const float scale = 1.0f / 32767.0f;
    EXPECT_EQ(loaded.samples,
              (std::vector<float>{32767 * scale, -16384 * scale, 32767 * scale, 8192 * scale}));
    EXPECT_EQ(loaded.samples[0], 1.0f);
}

TEST(CorpusCachePcm, LongAudioRoundTripsAcrossConversionPieces)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    quorin::DecodedAudio audio;
    audio.sampleRate = 44100;
    audio.numChannels = 3;
    audio.numFrames = 50000;
    // (i % 65535) - 32767 runs over -32767 to 32767, so every value is a whole multiple of 1/32767
    // that survives the 16-bit round trip; 150000 samples make the conversion run through several
    // pieces.
    for (int i = 0; i < 150000; ++i)
        audio.samples.push_back(static_cast<float>((i % 65535) - 32767) / 32767.0f);
    ASSERT_TRUE(cache.storePcm(6, audio));
    quorin::DecodedAudio loaded;
    ASSERT_TRUE(cache.loadPcm(6, loaded));
    ASSERT_EQ(loaded.samples.size(), audio.samples.size());
    // Every 997th sample is compared; as 997 leaves remainder 1 when divided by 3, the checks
    // visit all three interleaved channels.
    for (std::size_t i = 0; i < audio.samples.size(); i += 997)
        EXPECT_NEAR(loaded.samples[i], audio.samples[i], 1e-6f) << i;
}

TEST(CorpusCachePcm, RefusesDamagedForeignOrHostileEntries)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // Rate and channel count must be positive, with at most 64 channels. The frame count must be
    // positive and not above 2^34, and 2^34 itself is refused here because the file holds only two
    // frames. The file size must match the header exactly.
    const Case cases[] = {
        {"wrong magic", [](Bytes& b) { b[2] = 'C'; }},
        {"other version", [](Bytes& b) { poke<std::int32_t>(b, 4, 0); }},
        {"rate 0", [](Bytes& b) { poke<std::int32_t>(b, 8, 0); }},
        {"negative rate", [](Bytes& b) { poke<std::int32_t>(b, 8, -48000); }},
        {"0 channels", [](Bytes& b) { poke<std::int32_t>(b, 12, 0); }},
        {"65 channels", [](Bytes& b) { poke<std::int32_t>(b, 12, 65); }},
        {"no frames", [](Bytes& b) { poke<std::int64_t>(b, 16, 0); }},
        {"more than 2^34 frames", [](Bytes& b) { poke<std::int64_t>(b, 16, 0x400000001LL); }},
        {"2^34 frames in a short file", [](Bytes& b) { poke<std::int64_t>(b, 16, 0x400000000LL); }},
        {"negative frames", [](Bytes& b) { poke<std::int64_t>(b, 16, -2); }},
        {"truncated by one byte", [](Bytes& b) { b.pop_back(); }},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }},
        {"short header", [](Bytes& b) { b.resize(23); }},
    };
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = kTwoFramePcmEntry;
        c.damage(bytes);
        folder.write("0000000000000004.qnp", bytes);
        quorin::DecodedAudio audio = twoFrameAudio();
        // A refused load leaves samples and rate as they were.
        EXPECT_FALSE(cache.loadPcm(4, audio));
        EXPECT_EQ(audio.samples, twoFrameAudio().samples);
        EXPECT_EQ(audio.sampleRate, 48000);
    }
}

// 64 channels is accepted, while 65 is refused above.
TEST(CorpusCachePcm, SixtyFourChannelsAreAccepted)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    quorin::DecodedAudio audio;
    audio.sampleRate = 96000;
    audio.numChannels = 64;
    audio.numFrames = 1;
    audio.samples.assign(64, 0.5f);
    ASSERT_TRUE(cache.storePcm(2, audio));
    quorin::DecodedAudio loaded;
    ASSERT_TRUE(cache.loadPcm(2, loaded));
    EXPECT_EQ(loaded.numChannels, 64);
}

TEST(CorpusCacheWrite, AFailedWriteLeavesNoEntryAndNoTemporaryFile)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    // A folder in the entry's place makes the final rename fail.
    fs::create_directory(cache.entryPath(1, ".qnc"));
    folder.write("0000000000000001.qnc/keep", {1});
    EXPECT_FALSE(cache.store(1, tinyParams(), oneFrame(), 44100, 1));
    // The failed store left only the folder, so its temporary file was removed.
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"0000000000000001.qnc"});

    // This cache folder would lie below a regular file, so neither kind of store can write.
    const CorpusCache unusable(folder.file("0000000000000001.qnc/keep/below"));
    EXPECT_FALSE(unusable.store(1, tinyParams(), oneFrame(), 44100, 1));
    EXPECT_FALSE(unusable.storePcm(1, twoFrameAudio()));
}

// Stores key 1 repeatedly while reading it: every read sees nothing or a whole entry.
bool storeAndReadRepeatedly(const CorpusCache& cache, int rounds)
{
    bool allGood = true;
    for (int i = 0; i < rounds; ++i) {
        // The store is called before && allGood, so it runs in every round even after a failure.
        allGood = cache.store(1, tinyParams(), oneFrame(), 44100, 2) && allGood;
        quorin::AnalysisResult loaded;
        int rate = 0;
        int channels = 0;
        allGood = cache.load(1, tinyParams(), loaded, rate, channels) && sameAnalysis(loaded, oneFrame()) &&
                  allGood;
    }
    return allGood;
}

void expectOneCompleteEntry(const TempFolder& folder)
{
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"0000000000000001.qnc"});
    EXPECT_EQ(TempFolder::read(folder.file("0000000000000001.qnc")), kOneFrameEntry);
}

TEST(CorpusCacheWrite, TwoThreadsStoringOneKeyLeaveOneCompleteEntry)
{
    TempFolder folder;
    const CorpusCache first(folder.path().string());
    const CorpusCache second(folder.path().string());
    bool firstGood = false;
    bool secondGood = false;
    // Two cache objects on one folder, one per thread, store and read key 1 at the same time.
    std::thread other([&] { secondGood = storeAndReadRepeatedly(second, 200); });
    firstGood = storeAndReadRepeatedly(first, 200);
    other.join();
    EXPECT_TRUE(firstGood);
    EXPECT_TRUE(secondGood);
    expectOneCompleteEntry(folder);
}

TEST(CorpusCacheWrite, TwoProcessesStoringOneKeyLeaveOneCompleteEntry)
{
    TempFolder folder;
    const CorpusCache cache(folder.path().string());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running exit handlers or destructors, and hands its result back
    // only as the exit status.
    if (child == 0)
        ::_exit(storeAndReadRepeatedly(cache, 200) ? 0 : 1);
    const bool parentGood = storeAndReadRepeatedly(cache, 200);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(parentGood);
    expectOneCompleteEntry(folder);
}

// Sparse files: sizes in gigabytes without the disk space.
void makeSparse(const TempFolder& folder, const std::string& name, std::uint64_t size, std::int64_t age)
{
    const std::string path = folder.write(name, {});
    fs::resize_file(path, size);
    // The modification time is age seconds before a fixed instant, so a larger age means an older
    // file.
    setModificationTime(path, 1700000000 - age);
}

TEST(CorpusCacheSizeLimit, RemovesOldestOwnEntriesOnly)
{
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::vector<std::string> left;
    };
    // Own entries total 3 + 2 + 1 = 6 GiB. At 6 GiB nothing goes; at 4 the oldest 3 GiB goes,
    // leaving 3; at 1 the two oldest go, leaving 1; at 0 all three go. Entries of both suffixes
    // count.
    const Case cases[] = {
        {"exactly at the limit",
         6 * kGiB,
         {"0000000000000001.qnc", "0000000000000002.qnp", "0000000000000003.qnc"}},
        {"one over", 4 * kGiB, {"0000000000000002.qnp", "0000000000000003.qnc"}},
        {"far over", 1 * kGiB, {"0000000000000003.qnc"}},
        {"nothing allowed", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        makeSparse(folder, "0000000000000001.qnc", 3 * kGiB, 300); // oldest
        makeSparse(folder, "0000000000000002.qnp", 2 * kGiB, 200);
        makeSparse(folder, "0000000000000003.qnc", 1 * kGiB, 100);
        // Foreign or temporary names are neither counted nor removed, however old and large.
        const std::vector<std::string> foreign = {"0000000000000004.QNC",
                                                  "0000000000000005.qnc.0123456789abcdef.tmp", "notes.txt",
                                                  "5.qnc", "000000000000000g.qnp"};
        // 5 GiB each and the oldest of all: were they counted, even the 6 GiB limit would be
        // exceeded and they would be removed first.
        for (const std::string& name : foreign)
            makeSparse(folder, name, 5 * kGiB, 1000);

        // A fresh cache object on the folder is enough, since the limit is applied to what is on
        // disk.
        CorpusCache(folder.path().string()).enforceSizeLimit(c.limit);
        std::vector<std::string> expected = c.left;
        expected.insert(expected.end(), foreign.begin(), foreign.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folderNames(folder), expected);
    }
}

TEST(CorpusCacheClear, RemovesOnlyItsOwnEntriesAndTemporaryFiles)
{
    TempFolder folder;
    // Own temporary files carry the entry name, a dot, sixteen hex digits and ".tmp";
    // "00000000000000aa.qnc.tmp" lacks the digits and so stays.
    const std::vector<std::string> own = {"00000000000000aa.qnc", "00000000000000aa.qnp",
                                          "00000000000000aa.qnc.0123456789abcdef.tmp",
                                          "00000000000000bb.qnp.fedcba9876543210.tmp"};
    const std::vector<std::string> foreign = {
        "readme.txt", "a.qnc", "song.tmp", "00000000000000AA.qnc", "00000000000000aa.qnc.tmp", "sub"};
    for (const std::string& name : own)
        folder.write(name, {1, 2, 3});
    for (const std::string& name : foreign)
        if (name != "sub")
            folder.write(name, {4});
    fs::create_directory(folder.file("sub"));
    folder.write("sub/00000000000000cc.qnc", {5});

    const CorpusCache cache(folder.path().string());
    // totalBytes counts every regular file directly in the folder, foreign ones too, but not
    // folders or what they hold: 4 * 3 + 5 * 1 = 17.
    EXPECT_EQ(cache.totalBytes(), own.size() * 3 + (foreign.size() - 1));
    cache.clear();
    std::vector<std::string> expected = foreign;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(folder), expected);
    // Clearing does not descend into subfolders.
    EXPECT_TRUE(fs::exists(folder.file("sub/00000000000000cc.qnc")));
}

TEST(CorpusCacheFolder, IsCreatedWithItsParents)
{
    TempFolder folder;
    // The constructor creates the folder and its missing parents, and a store then succeeds in it.
    const CorpusCache cache(folder.file("a/b/cache"));
    EXPECT_TRUE(fs::is_directory(folder.file("a/b/cache")));
    EXPECT_TRUE(cache.store(1, tinyParams(), oneFrame(), 44100, 1));
}

} // namespace
