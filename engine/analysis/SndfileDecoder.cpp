#include "analysis/SndfileDecoder.h"

#include "analysis/FileExtension.h"
#include "analysis/PosixFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace quorin {

namespace {

enum class Kind { Wav, Flac, Mp3, Unsupported };

struct KindInfo {
    const char* unreadable;
    const char* invalidHeader;
};

Kind kindOf(const std::string& extension)
{
    if (extension == "wav" || extension == "wave")
        return Kind::Wav;
    if (extension == "flac")
        return Kind::Flac;
    if (extension == "mp3")
        return Kind::Mp3;
    return Kind::Unsupported;
}

KindInfo messagesFor(Kind kind)
{
    switch (kind) {
    case Kind::Wav:
        return {"not a readable WAV file", "invalid WAV header"};
    case Kind::Flac:
        return {"not a readable FLAC file", "invalid FLAC header"};
    case Kind::Mp3:
    case Kind::Unsupported:
        break;
    }
    // An MP3 stream has no header of its own to be invalid: any trouble means it is unreadable.
    return {"not a readable MP3 file", "not a readable MP3 file"};
}

// The library reads many containers whatever the name says; a file is decoded only as the kind
// its extension promises.
bool containerMatches(Kind kind, int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    switch (kind) {
    case Kind::Wav:
        return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ||
               container == SF_FORMAT_W64;
    case Kind::Flac:
        return container == SF_FORMAT_FLAC;
    case Kind::Mp3:
        return container == SF_FORMAT_MPEG;
    case Kind::Unsupported:
        break;
    }
    return false;
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr std::size_t kPieceSamples = 65536;
const char* const kTooLongMessage = "file too long";

// Frames worth reserving before reading: the announced length, but never more than the file's
// bytes could hold as uncompressed audio of at least 4 bits per sample, so a header that lies
// cannot make us reserve memory the data will never fill. Longer streams grow while read.
std::uint64_t reservationFrames(sf_count_t announced, std::uint64_t fileBytes, int channels)
{
    const std::uint64_t plausible = fileBytes * 2 / static_cast<std::uint64_t>(channels);
    return std::min(static_cast<std::uint64_t>(std::max<sf_count_t>(announced, 0)), plausible);
}

enum class ReadResult { Complete, OutOfMemory, Cancelled };

// Reads every frame through a small piece that stays in cache and appends it to the samples, reserved
// for the expected length: one pass over the large buffer, and a stream longer than announced still
// reads whole. A piece takes a millisecond or so, so a raised cancel is seen that soon.
ReadResult readAllFrames(SNDFILE* file, int channels, std::uint64_t reserveFrames,
                         std::vector<float>& samples, std::int64_t& frames, const std::atomic<bool>& cancel)
{
    const auto width = static_cast<std::size_t>(channels);
    // Pieces hold a fixed number of samples, so a header claiming many channels cannot make one huge.
    const std::size_t pieceFrames = std::max<std::size_t>(1, kPieceSamples / width);
    ReadResult result = ReadResult::OutOfMemory;
    try {
        samples.reserve(reserveFrames * width);
        std::vector<float> piece(pieceFrames * width);
        sf_count_t read = 0;
        while (!cancel.load(std::memory_order_relaxed) &&
               (read = sf_readf_float(file, piece.data(), static_cast<sf_count_t>(pieceFrames))) > 0)
            samples.insert(samples.end(), piece.begin(), piece.begin() + read * channels);
        frames = static_cast<std::int64_t>(samples.size() / width);
        if (!cancel.load(std::memory_order_relaxed))
            return ReadResult::Complete;
        result = ReadResult::Cancelled;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    samples = {};
    frames = 0;
    return result;
}

} // namespace

bool sndfileSupports(const std::string& path)
{
    return kindOf(fileExtensionLower(path)) != Kind::Unsupported;
}

bool decodeWithSndfile(const std::string& path, DecodedAudio& out, std::string& error,
                       const std::atomic<bool>& cancel)
{
    out = DecodedAudio{};
    const std::string extension = fileExtensionLower(path);
    const Kind kind = kindOf(extension);
    if (kind == Kind::Unsupported) {
        error = "unsupported file type: ." + extension;
        return false;
    }
    const KindInfo messages = messagesFor(kind);
    PosixFile source = PosixFile::openRegularForReading(path);
    if (!source.valid()) {
        error = messages.unreadable;
        return false;
    }
    const std::uint64_t fileBytes = source.info().size;
    SF_INFO info{};
    // The library takes the descriptor over and closes it with the handle.
    SndfileHandle file(sf_open_fd(source.release(), SFM_READ, &info, SF_TRUE));
    if (!file || !containerMatches(kind, info.format)) {
        error = messages.unreadable;
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        error = messages.invalidHeader;
        return false;
    }
    DecodedAudio decoded;
    decoded.sampleRate = info.samplerate;
    decoded.numChannels = info.channels;
    const ReadResult read =
        readAllFrames(file.get(), info.channels, reservationFrames(info.frames, fileBytes, info.channels),
                      decoded.samples, decoded.numFrames, cancel);
    if (read != ReadResult::Complete) {
        error = read == ReadResult::Cancelled ? kDecodeCancelledMessage : kTooLongMessage;
        return false;
    }
    if (kind == Kind::Mp3 && decoded.numFrames == 0) {
        error = messages.unreadable;
        return false;
    }
    out = std::move(decoded);
    return true;
}

} // namespace quorin
