#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/AnalysisResult.h"
#include "analysis/DecodedAudio.h"

#include <cstdint>
#include <string>

namespace quorin {

// One flat folder of analysis entries (".qnc") and decoded-audio entries (".qnp"), named by a key
// that identifies a source file by its size, modification time and first 64 KiB. Several objects,
// threads and processes may share one folder: every entry is written to its own exclusive temporary
// file and renamed into place. Entries are outside input: a damaged, truncated or hostile entry is
// refused (false), never trusted for sizes or values. Nothing throws for file-system reasons.
class CorpusCache {
public:
    static constexpr std::int32_t kFormatVersion = 1;

    // Shown by the editor's settings; every operation works inside it.
    std::string folder;

    // Any thread; allocates. Creates the folder with its parents; a failure shows later as false results.
    explicit CorpusCache(std::string folder);

    // Any thread; allocates. The key of a regular file, or 0 when it is missing, not a regular file or
    // unreadable (then *sizeOut is left alone); otherwise *sizeOut (when given) gets its size in bytes.
    static std::uint64_t computeKey(const std::string& path, std::uint64_t* sizeOut);

    // Any thread; allocates. Exactly 16 lowercase hexadecimal digits.
    static std::string keyToHex(std::uint64_t key);

    // Any thread; allocates. folder joined with keyToHex(key) followed by extension.
    std::string entryPath(std::uint64_t key, const char* extension) const;

    // Any thread; allocates. Writes the analysis entry of key; false when it could not be written.
    bool store(std::uint64_t key, const AnalysisParams& params, const AnalysisResult& result, int sourceRate,
               int sourceChannels) const;

    // Any thread; allocates. Reads the analysis entry of key into result only when it is whole, made with
    // these params and holds valid values; on false result and the source fields are left unchanged.
    bool load(std::uint64_t key, const AnalysisParams& params, AnalysisResult& result, int& sourceRate,
              int& sourceChannels) const;

    // Any thread; allocates. Writes the decoded-audio entry of key as 16-bit samples.
    bool storePcm(std::uint64_t key, const DecodedAudio& audio) const;

    // Any thread; allocates. Reads the decoded-audio entry of key; on false audio is left unchanged.
    bool loadPcm(std::uint64_t key, DecodedAudio& audio) const;

    // Any thread; allocates. Removes the oldest entries (by modification time) until the entries take at
    // most maxBytes. Only files named like this cache's own entries are counted or removed.
    void enforceSizeLimit(std::uint64_t maxBytes) const;

    // Any thread; allocates. Removes every entry and temporary file of this cache, nothing else.
    void clear() const;

    // Any thread; allocates. Whether anything exists at the analysis entry's path of key.
    bool hasEntry(std::uint64_t key) const;

    // Any thread; allocates. Sum of the sizes of all regular files in the folder, whatever their names.
    std::uint64_t totalBytes() const;

private:
    static std::string tempName(const std::string& finalPath);
    static bool commit(const std::string& tempPath, const std::string& finalPath);

    // Writes body to a fresh exclusive temporary file and commits it; never leaves a partial entry.
    template <typename Body> static bool writeEntry(const std::string& finalPath, Body&& body);
};

} // namespace quorin
