#pragma once

#include "analysis/AnalysisParams.h"
#include "analysis/CorpusCache.h"
#include "analysis/CorpusFile.h"
#include "analysis/DecodeCancel.h"
#include "analysis/DecodedAudio.h"
#include "analysis/FileExtension.h"
#include "analysis/LoadStatus.h"
#include "analysis/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorin {

// Turns a list of sound-file paths into analysed corpus files on every thread of a pool: missing
// files are reported, unchanged files reused, new files decoded (or taken from the cache) and
// analysed in batches of at most 512 MiB of source, largest first, within a sample-memory budget.
// It decodes nothing itself: the decode function is given, and is called for several files at once.
class CorpusLoader {
public:
    // Decodes path into out, or gives false and a message. It is handed the loader's cancel flag and
    // should stop between chunks once it rises, with false and kDecodeCancelledMessage. A file whose
    // decode stops so, or succeeds while the flag is up, ends cancelled: nothing of it is kept or cached.
    using DecodeFunction = std::function<bool(const std::string& path, DecodedAudio& out, std::string& error,
                                              const std::atomic<bool>& cancel)>;
    using StatusCallback = std::function<void(int index, const LoadStatus& status)>;

    struct Options {
        std::uint64_t ramBudgetBytes = 2147483648ULL; // 16-bit audio of the whole list plus the baseline
        bool useCache = true;                         // read and write analysis and decoded-audio entries
        std::uint64_t cacheMaxBytes = 4294967296ULL;  // size limit applied to the cache after a load
        std::int32_t analysisChunkSeconds = 60;       // one analysis chunk, in seconds of analysis-rate audio
    };

    // Called after every status change of a load except to Pending, Loading or Cancelled, on the loading
    // thread or a pool thread; must be quick and thread-safe. Set by the owner between loads.
    StatusCallback onStatus;

private:
    ThreadPool& pool;

public:
    // Null means no cache use at all; the owner may point it at another cache between loads.
    CorpusCache* cache;

private:
    DecodeFunction decode;
    AnalysisParams params;

public:
    // Any thread, any time: the running load stops at its next check. The owner clears it before a load.
    std::atomic<bool> cancel{false};

private:
    std::atomic<bool> busy{false};
    std::atomic<std::uint64_t> bytesDone{0};
    std::atomic<std::uint64_t> bytesTotal{0};

public:
    // Owner thread; allocates. decode must not be empty and must be reentrant.
    CorpusLoader(ThreadPool& pool, CorpusCache* cache, DecodeFunction decode, const AnalysisParams& params);

    // Loading thread only, one load at a time, with the pool otherwise idle; allocates. One element per
    // path in path order: the loaded or reused file, or null for a missing, failed, rejected or cancelled
    // one; statuses gets one status per path. existing holds earlier files (any order, nulls ignored);
    // baselineBytes is sample memory in use outside the list.
    std::vector<std::shared_ptr<const CorpusFile>>
    load(const std::vector<std::string>& paths,
         const std::vector<std::shared_ptr<const CorpusFile>>& existing, std::vector<LoadStatus>& statuses,
         const Options& options, std::uint64_t baselineBytes);

    // Any thread; no allocation. Fraction of the new files' source bytes finished, in [0, 1].
    double progress() const;

private:
    class Run;
};

} // namespace quorin
