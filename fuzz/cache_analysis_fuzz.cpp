// Analysis cache entries (".qnc") are files anyone can damage or plant: loading one must refuse
// anything malformed without crashing, and what it accepts must be consistent.
#include "FuzzSeeds.h"

#include "analysis/CorpusCache.h"

#include <algorithm>

namespace {

// The system's parameters, and tiny ones under which short inputs can still be whole entries.
quorin::AnalysisParams tinyParams()
{
    quorin::AnalysisParams p;
    p.windowSize = 8;
    p.hopSize = 4;
    p.fftSize = 8;
    p.numMels = 2;
    return p;
}

const quorin::AnalysisParams kParamSets[] = {quorin::AnalysisParams{}, tinyParams()};

quorin_fuzz::ScratchFolder& scratch()
{
    static quorin_fuzz::ScratchFolder folder;
    return folder;
}

quorin::AnalysisResult validAnalysis(int frames, const quorin::AnalysisParams& params)
{
    quorin::AnalysisResult r;
    r.allocate(frames, quorin::numSpecBinsFor(params), params.numMels);
    for (std::size_t i = 0; i < r.spec.size(); ++i)
        r.spec[i] = static_cast<std::uint16_t>((i * 2654435761u) % 0x7c00);
    std::fill(r.mel.begin(), r.mel.end(), 0.25f);
    for (std::size_t i = 0; i < r.quiet.size(); i += 2)
        r.quiet[i] = 1;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const quorin::CorpusCache cache(scratch().path());
    std::vector<quorin_fuzz::Bytes> seeds;
    for (const auto& params : kParamSets) {
        for (int frames : {0, 1, 2}) {
            cache.store(2, params, validAnalysis(frames, params), 44100, 2);
            seeds.push_back(quorin_fuzz::ScratchFolder::read(cache.entryPath(2, ".qnc")));
        }
    }
    // Boundaries: a header that announces the largest accepted frame count, and one byte short.
    quorin_fuzz::Bytes huge = seeds[0];
    const std::uint32_t frames = 0x0fffffff;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&frames), 4, huge.begin() + 40);
    seeds.push_back(huge);
    seeds.push_back(quorin_fuzz::Bytes(seeds[4].begin(), seeds[4].end() - 1));
    quorin_fuzz::writeSeedsIfEmpty(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const quorin::CorpusCache cache(scratch().path());
    scratch().put("0000000000000001.qnc", data, size);
    for (const auto& params : kParamSets) {
        quorin::AnalysisResult result;
        int rate = 0;
        int channels = 0;
        if (!cache.load(1, params, result, rate, channels))
            continue;
        const auto frames = static_cast<std::size_t>(result.numFrames);
        if (result.spec.size() != frames * static_cast<std::size_t>(quorin::numSpecBinsFor(params)) ||
            result.mel.size() != frames * static_cast<std::size_t>(params.numMels) ||
            result.quiet.size() != frames)
            __builtin_trap();
    }
    return 0;
}
