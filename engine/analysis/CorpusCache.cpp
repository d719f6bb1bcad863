/*
 * Stores and reloads per-file analysis results and decoded audio as flat binary entries in one
 * folder, each named by a hash of the source file's size, modification time and leading bytes.
 * Writers fill a header through HeaderWriter, then the payload, inside writeEntry. writeEntry owns
 * an exclusively created temporary file and renames it into place only when every write and the
 * close succeed. Readers parse the fixed header with HeaderReader, reject any field that disagrees
 * with the caller's parameters or the limits, and check the file size against the announced counts
 * before allocating. Housekeeping functions list the folder and act only on names shaped like this
 * cache's entries.
 */
#include "analysis/CorpusCache.h"

#include "analysis/CorpusFile.h"
#include "analysis/PosixFile.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string_view>
#include <vector>

namespace quorin {

// Entries hold little-endian values copied straight from memory.
static_assert(std::endian::native == std::endian::little);

namespace {

namespace fs = std::filesystem;

// Both magics are compared as whole four-byte arrays at the start of each entry.
constexpr std::array<char, 4> kMagic = {'Q', 'N', 'C', '1'};
constexpr std::array<char, 4> kPcmMagic = {'Q', 'N', 'P', '1'};
// The analysis header is 4 magic bytes plus twelve 4-byte fields, 52 in all, written in the order
// store uses.
constexpr std::size_t kHeaderBytes = 52;
constexpr std::size_t kPcmHeaderBytes = 24;
// The key input is a 16-byte prefix holding the size and modification time, followed by at most
// kKeyDataBytes of file content.
constexpr std::size_t kKeyPrefixBytes = 16;
constexpr std::size_t kKeyDataBytes = 65536;
// Upper bounds on counts read from entries, so a hostile header cannot ask for an absurd
// allocation.
constexpr std::uint32_t kMaxAnalysisFrames = 0x10000000;
constexpr std::int32_t kMaxPcmChannels = 64;
constexpr std::uint64_t kMaxPcmFrames = 0x400000000ULL;
// Samples converted or read per step when moving PCM entries, which bounds the temporary int16
// buffer.
constexpr std::size_t kPcmPieceSamples = 65536;
// Matches the floor the analyser applies to mel bands; stored mel values below it are refused.
constexpr float kMelFloor = 1e-8f;
// Loaded int16 samples are multiplied by this, so 32767 reads as 1.0 and -32768 as slightly below
// -1.0.
constexpr float kInt16Scale = 1.0f / 32767.0f;

constexpr std::string_view kAnalysisExtension = ".qnc";
constexpr std::string_view kPcmExtension = ".qnp";
constexpr std::string_view kTempExtension = ".tmp";
// Keys are always printed as this many zero-padded hex digits, so entry names have fixed lengths.
constexpr std::size_t kHexDigits = 16;

// Fixed-layout header fields, written and read in table order.
class HeaderWriter {
public:
    // Copies raw bytes with no bounds check; the caller sizes the destination for every put.
    explicit HeaderWriter(unsigned char* destination) : out(destination) {}
    template <typename T> void put(const T& value)
    {
        std::memcpy(out, &value, sizeof(T));
        out += sizeof(T);
    }

private:
    unsigned char* out;
};

// Mirror of HeaderWriter: take must be called with the same types in the same order the fields
// were put.
class HeaderReader {
public:
    explicit HeaderReader(const unsigned char* source) : in(source) {}
    template <typename T> T take()
    {
        T value;
        std::memcpy(&value, in, sizeof(T));
        in += sizeof(T);
        return value;
    }

private:
    const unsigned char* in;
};

// Computes a*b+add, returning false if either step overflows 64 bits; out may alias add because
// add is read by value first.
bool checkedMulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t add, std::uint64_t& out)
{
    return !__builtin_mul_overflow(a, b, &out) && !__builtin_add_overflow(out, add, &out);
}

// Reads exactly the vector's current size, so the vector must already be allocated to the expected
// length.
template <typename T> bool readVector(PosixFile& file, std::vector<T>& values)
{
    return file.readFully(values.data(), values.size() * sizeof(T));
}

template <typename T> bool writeVector(PosixFile& file, const std::vector<T>& values)
{
    return file.writeFully(values.data(), values.size() * sizeof(T));
}

// Opens an entry and reads its fixed-size header; an invalid file when either fails.
template <std::size_t N>
PosixFile openWithHeader(const std::string& path, std::array<unsigned char, N>& header)
{
    PosixFile file = PosixFile::openRegularForReading(path);
    if (!file.readFully(header.data(), header.size()))
        return {};
    return file;
}

// Values the analyser can produce: spectra finite and not negative, mel bands finite and floored,
// quiet flags 0 or 1. Anything else would poison the tracking, so the entry is analysed again.
bool analysisValuesValid(const AnalysisResult& result)
{
    // A binary16 value is refused when its sign bit is set or its exponent bits are all ones
    // (infinity or NaN).
    const bool specValid = std::all_of(result.spec.begin(), result.spec.end(), [](std::uint16_t h) {
        return (h & 0x8000u) == 0 && (h & 0x7c00u) != 0x7c00u;
    });
    const bool melValid = std::all_of(result.mel.begin(), result.mel.end(),
                                      [](float v) { return std::isfinite(v) && v >= kMelFloor; });
    const bool quietValid =
        std::all_of(result.quiet.begin(), result.quiet.end(), [](std::uint8_t q) { return q <= 1; });
    return specValid && melValid && quietValid;
}

// Only lowercase digits are accepted, matching what keyToHex prints.
bool isHexDigits(std::string_view text)
{
    return text.size() == kHexDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "<16 hex>.qnc" or "<16 hex>.qnp": a committed entry of this cache.
bool isEntryName(std::string_view name)
{
    // Both extensions have the same length, so one size test serves both kinds of entry.
    if (name.size() != kHexDigits + kAnalysisExtension.size() || !isHexDigits(name.substr(0, kHexDigits)))
        return false;
    const std::string_view extension = name.substr(kHexDigits);
    return extension == kAnalysisExtension || extension == kPcmExtension;
}

// "<entry name>.<16 hex>.tmp": a write of this cache in progress or interrupted.
bool isTempName(std::string_view name)
{
    const std::size_t entryLength = kHexDigits + kAnalysisExtension.size();
    // For example, a temporary name is 20 characters of entry name, a dot, 16 hex digits and
    // ".tmp", 41 characters in all.
    if (name.size() != entryLength + 1 + kHexDigits + kTempExtension.size())
        return false;
    return isEntryName(name.substr(0, entryLength)) && name[entryLength] == '.' &&
           isHexDigits(name.substr(entryLength + 1, kHexDigits)) &&
           name.substr(entryLength + 1 + kHexDigits) == kTempExtension;
}

// Paths of the directory entries of folder whose names pass accept; empty when it cannot be listed.
template <typename Accept> std::vector<fs::path> listNamed(const std::string& folder, Accept accept)
{
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // Any listing error stops the scan and returns what was found so far.
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        if (accept(it->path().filename().native()))
            found.push_back(it->path());
    }
    return found;
}

// Seeded on a thread's first temporary name, so writers on different threads never share state.
std::mt19937_64& threadRng()
{
    // Seeded once per thread from the system random source; writeEntry reseeds it after a name
    // collision.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

// Up to four exclusive-create attempts before a write gives up.
constexpr int kTempNameAttempts = 4;

} // namespace

CorpusCache::CorpusCache(std::string folderPath) : folder(std::move(folderPath))
{
    std::error_code ignored;
    // Errors are ignored here; an unusable folder makes later opens and creates fail instead.
    fs::create_directories(folder, ignored);
}

std::uint64_t CorpusCache::computeKey(const std::string& path, std::uint64_t* sizeOut)
{
    PosixFile file = PosixFile::openRegularForReading(path);
    if (!file.valid())
        return 0;
    // Zero-filled, but only the bytes actually read are hashed, so a short file hashes its prefix
    // plus its full content.
    std::vector<unsigned char> buffer(kKeyPrefixBytes + kKeyDataBytes, 0);
    const std::uint64_t size = file.info().size;
    HeaderWriter prefix(buffer.data());
    prefix.put(size);
    prefix.put(file.info().modifiedNs);
    // A file shorter than kKeyDataBytes yields fewer bytes; the hash length below follows the
    // count read.
    const std::size_t read = file.readUpTo(buffer.data() + kKeyPrefixBytes, kKeyDataBytes);
    file.close();
    if (sizeOut != nullptr)
        *sizeOut = size;
    // 0 is reserved for failure, so a genuine hash of 0 is mapped to 1.
    const std::uint64_t hash = XXH3_64bits(buffer.data(), kKeyPrefixBytes + read);
    return hash == 0 ? 1 : hash;
}

std::string CorpusCache::keyToHex(std::uint64_t key)
{
    char text[kHexDigits + 1];
    // 16 digits plus the terminator exactly fill text.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    return text;
}

std::string CorpusCache::entryPath(std::uint64_t key, const char* extension) const
{
    return (fs::path(folder) / (keyToHex(key) + extension)).string();
}

std::string CorpusCache::tempName(const std::string& finalPath)
{
    // A random suffix per write lets several writers of the same entry proceed without sharing a
    // temporary file.
    return finalPath + "." + keyToHex(threadRng()()) + std::string(kTempExtension);
}

bool CorpusCache::commit(const std::string& tempPath, const std::string& finalPath)
{
    std::error_code error;
    // rename replaces an existing final entry, so readers see either the old whole file or the new
    // one.
    fs::rename(tempPath, finalPath, error);
    if (!error)
        return true;
    // On failure the temporary file is removed, so no stray temporary remains from this write.
    fs::remove(tempPath, error);
    return false;
}

template <typename Body> bool CorpusCache::writeEntry(const std::string& finalPath, Body&& body)
{
    // Exclusive creation: a name that exists already (another writer, a planted link) is never reused.
    // A taken name means another writer drew the same value, as a forked process does from its
    // parent's generator state, so the generator is reseeded before the next try.
    std::string temp;
    PosixFile file;
    // Stops at the first successful create or after kTempNameAttempts names.
    for (int attempt = 0; attempt < kTempNameAttempts && !file.valid(); ++attempt) {
        temp = tempName(finalPath);
        file = PosixFile::createExclusive(temp);
        // Any error other than an existing name, such as a missing folder or no permission, is not
        // retried.
        if (!file.valid() && errno != EEXIST)
            return false;
        if (!file.valid())
            threadRng().seed(std::random_device{}());
    }
    if (!file.valid())
        return false;
    bool written = false;
    try {
        // A bad_alloc from the body counts as a failed write; other exceptions propagate.
        written = body(file);
    } catch (const std::bad_alloc&) {
        written = false;
    }
    // Close is checked because buffered data can fail to reach the file only at close.
    const bool closed = file.close();
    // A partial or failed file is deleted rather than committed.
    if (!written || !closed) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return commit(temp, finalPath);
}

bool CorpusCache::store(std::uint64_t key, const AnalysisParams& params, const AnalysisResult& result,
                        int sourceRate, int sourceChannels) const
{
    // The payload follows the header as all spectrum rows, then all mel rows, then all quiet
    // flags; load reads them in this order.
    return writeEntry(entryPath(key, kAnalysisExtension.data()), [&](PosixFile& file) {
        std::array<unsigned char, kHeaderBytes> header{};
        HeaderWriter out(header.data());
        out.put(kMagic);
        out.put(kFormatVersion);
        out.put(params.sampleRate);
        out.put(params.windowSize);
        out.put(params.hopSize);
        out.put(params.fftSize);
        out.put(params.numMels);
        out.put(params.fMin);
        out.put(params.fMax);
        // The bin count is stored as derived from params, and load compares it with numSpecBinsFor
        // of the caller's params.
        out.put(numSpecBinsFor(params));
        out.put(result.numFrames);
        out.put(static_cast<std::int32_t>(sourceRate));
        out.put(static_cast<std::int32_t>(sourceChannels));
        return file.writeFully(header.data(), header.size()) && writeVector(file, result.spec) &&
               writeVector(file, result.mel) && writeVector(file, result.quiet);
    });
}

bool CorpusCache::load(std::uint64_t key, const AnalysisParams& params, AnalysisResult& result,
                       int& sourceRate, int& sourceChannels) const
{
    std::array<unsigned char, kHeaderBytes> header{};
    PosixFile file = openWithHeader(entryPath(key, kAnalysisExtension.data()), header);
    if (!file.valid())
        return false;
    HeaderReader in(header.data());
    const auto magic = in.take<std::array<char, 4>>();
    const auto version = in.take<std::int32_t>();
    const auto sampleRate = in.take<std::int32_t>();
    const auto windowSize = in.take<std::int32_t>();
    const auto hopSize = in.take<std::int32_t>();
    const auto fftSize = in.take<std::int32_t>();
    const auto numMels = in.take<std::int32_t>();
    const auto fMin = in.take<float>();
    const auto fMax = in.take<float>();
    const auto numSpecBins = in.take<std::int32_t>();
    const auto numFrames = in.take<std::uint32_t>();
    const auto storedRate = in.take<std::int32_t>();
    const auto storedChannels = in.take<std::int32_t>();

    // Every analysis parameter must equal the caller's, with floats compared exactly, so an entry
    // made under other settings is a miss and is recomputed.
    const bool matches = magic == kMagic && version == kFormatVersion && sampleRate == params.sampleRate &&
                         windowSize == params.windowSize && hopSize == params.hopSize &&
                         fftSize == params.fftSize && numMels == params.numMels && fMin == params.fMin &&
                         fMax == params.fMax && numSpecBins == numSpecBinsFor(params) &&
                         numFrames < kMaxAnalysisFrames && numSpecBins >= 0 && numMels >= 0;
    if (!matches)
        return false;
    // The length must be exactly what the header announces before anything is allocated for it.
    std::uint64_t bytesPerFrame = 0;
    std::uint64_t expectedBytes = 0;
    // Per frame: bins*2 bytes of binary16, 1 quiet byte, mels*4 bytes of float. With 513 bins, 64
    // mels and 100 frames this gives 1027+256 = 1283 per frame and 128300+52 = 128352 bytes
    // expected.
    if (!checkedMulAdd(static_cast<std::uint64_t>(numSpecBins), 2, 1, bytesPerFrame) ||
        !checkedMulAdd(static_cast<std::uint64_t>(numMels), 4, bytesPerFrame, bytesPerFrame) ||
        !checkedMulAdd(numFrames, bytesPerFrame, kHeaderBytes, expectedBytes) ||
        expectedBytes != file.info().size)
        return false;

    AnalysisResult loaded;
    try {
        // The frame limit checked above keeps this int conversion in range; an allocation failure
        // is a miss.
        loaded.allocate(static_cast<int>(numFrames), numSpecBins, numMels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The reads continue from just past the header, since openWithHeader consumed it.
    if (!readVector(file, loaded.spec) || !readVector(file, loaded.mel) || !readVector(file, loaded.quiet) ||
        !analysisValuesValid(loaded))
        return false;
    // The caller's outputs are touched only after every read and check has passed.
    result = std::move(loaded);
    sourceRate = storedRate;
    sourceChannels = storedChannels;
    return true;
}

bool CorpusCache::storePcm(std::uint64_t key, const DecodedAudio& audio) const
{
    return writeEntry(entryPath(key, kPcmExtension.data()), [&](PosixFile& file) {
        std::array<unsigned char, kPcmHeaderBytes> header{};
        HeaderWriter out(header.data());
        out.put(kPcmMagic);
        out.put(kFormatVersion);
        out.put(audio.sampleRate);
        out.put(audio.numChannels);
        out.put(audio.numFrames);
        if (!file.writeFully(header.data(), header.size()))
            return false;
        // Converted piece by piece so a long file needs no second full-size copy.
        std::vector<std::int16_t> piece;
        // Each step copies at most kPcmPieceSamples floats and converts them, so the temporary
        // memory stays small regardless of file length.
        for (std::size_t start = 0; start < audio.samples.size(); start += kPcmPieceSamples) {
            const std::size_t end = std::min(audio.samples.size(), start + kPcmPieceSamples);
            piece = CorpusFile::toInt16(
                std::vector<float>(audio.samples.begin() + start, audio.samples.begin() + end));
            if (!writeVector(file, piece))
                return false;
        }
        return true;
    });
}

bool CorpusCache::loadPcm(std::uint64_t key, DecodedAudio& audio) const
{
    std::array<unsigned char, kPcmHeaderBytes> header{};
    PosixFile file = openWithHeader(entryPath(key, kPcmExtension.data()), header);
    if (!file.valid())
        return false;
    HeaderReader in(header.data());
    const auto magic = in.take<std::array<char, 4>>();
    const auto version = in.take<std::int32_t>();
    const auto sampleRate = in.take<std::int32_t>();
    const auto numChannels = in.take<std::int32_t>();
    // Read as unsigned 64-bit, so a negative count written as int64 fails the upper bound check.
    const auto numFrames = in.take<std::uint64_t>();
    // A rate below 1 or no frames is never written for audio the loader accepts.
    if (magic != kPcmMagic || version != kFormatVersion || sampleRate < 1 || numChannels < 1 ||
        numChannels > kMaxPcmChannels || numFrames < 1 || numFrames > kMaxPcmFrames)
        return false;
    std::uint64_t sampleCount = 0;
    std::uint64_t expectedBytes = 0;
    // Expected size is the header plus 2 bytes per sample; for example 1000 frames of 2 channels
    // gives 2000 samples and 4024 bytes.
    if (!checkedMulAdd(numFrames, static_cast<std::uint64_t>(numChannels), 0, sampleCount) ||
        !checkedMulAdd(sampleCount, 2, kPcmHeaderBytes, expectedBytes) || expectedBytes != file.info().size)
        return false;

    std::vector<float> samples;
    std::vector<std::int16_t> piece;
    try {
        samples.resize(sampleCount);
        // A short file gets a piece no larger than its sample count, so the loop below never reads
        // past the end.
        piece.resize(std::min<std::uint64_t>(sampleCount, kPcmPieceSamples));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each pass reads count samples, where only the last piece may be shorter than piece.size().
    for (std::size_t start = 0; start < samples.size(); start += piece.size()) {
        const std::size_t count = std::min(piece.size(), samples.size() - start);
        if (!file.readFully(piece.data(), count * sizeof(std::int16_t)))
            return false;
        std::transform(piece.begin(), piece.begin() + count, samples.begin() + start,
                       [](std::int16_t v) { return static_cast<float>(v) * kInt16Scale; });
    }
    audio.sampleRate = sampleRate;
    audio.numChannels = numChannels;
    audio.numFrames = static_cast<std::int64_t>(numFrames);
    audio.samples = std::move(samples);
    return true;
}

void CorpusCache::enforceSizeLimit(std::uint64_t maxBytes) const
{
    struct Record {
        fs::path path;
        std::uint64_t size;
        std::int64_t writeTimeNs;
    };
    std::vector<Record> records;
    std::uint64_t total = 0;
    // Only committed entries count; temporary files and unrelated files are neither summed nor
    // removed.
    for (fs::path& path : listNamed(folder, isEntryName)) {
        if (const auto info = PosixFile::regularFileInfo(path.native())) {
            records.push_back({std::move(path), info->size, info->modifiedNs});
            total += info->size;
        }
    }
    if (total <= maxBytes)
        return;
    // Oldest modification time first, so the least recently written entries are removed first.
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.writeTimeNs < b.writeTimeNs; });
    for (const Record& record : records) {
        if (total <= maxBytes)
            break;
        std::error_code error;
        // A size is subtracted only when the removal succeeded, so a file that cannot be removed
        // keeps counting and older ones continue to go.
        if (fs::remove(record.path, error) && !error)
            total -= record.size;
    }
}

void CorpusCache::clear() const
{
    // Temporary files are included here, unlike enforceSizeLimit, so interrupted writes are
    // cleared as well.
    const auto ownName = [](std::string_view name) { return isEntryName(name) || isTempName(name); };
    for (const fs::path& path : listNamed(folder, ownName)) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

bool CorpusCache::hasEntry(std::uint64_t key) const
{
    std::error_code error;
    // symlink_status does not follow links, so a link at the entry path counts as present even
    // when its target is missing.
    return fs::exists(fs::symlink_status(entryPath(key, kAnalysisExtension.data()), error));
}

std::uint64_t CorpusCache::totalBytes() const
{
    std::uint64_t total = 0;
    // Every name is accepted, so unrelated files in the folder are included in the total.
    for (const fs::path& path : listNamed(folder, [](std::string_view) { return true; })) {
        if (const auto info = PosixFile::regularFileInfo(path.native()))
            total += info->size;
    }
    return total;
}

} // namespace quorin
