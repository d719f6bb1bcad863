#pragma once

#include "CorpusFixture.h"
#include "synthesis/Engine.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace quorin_test {

inline quorin::Engine::Config configFor(double hostRate, int maxBlock, int channels = 1)
{
    quorin::Engine::Config config;
    config.hostSampleRate = hostRate;
    config.maxBlockSize = maxBlock;
    config.numChannels = channels;
    return config;
}

// Pulls n samples of mono output and returns them; `missing` receives pullOutput's result.
inline std::vector<float> pullMono(quorin::Engine& engine, int n, int* missing = nullptr)
{
    std::vector<float> out(static_cast<std::size_t>(n), -1.0f);
    float* channels[] = {out.data()};
    const int result = engine.pullOutput(channels, n);
    if (missing != nullptr)
        *missing = result;
    return out;
}

inline void push(quorin::Engine& engine, const std::vector<float>& x)
{
    engine.pushInput(x.data(), static_cast<int>(x.size()));
}

// A corpus of files of changing tones, half a second each.
inline std::shared_ptr<const quorin::Corpus> toneCorpus(int files, int rate = 16000)
{
    std::vector<std::shared_ptr<const quorin::CorpusFile>> list;
    for (int i = 0; i < files; ++i)
        list.push_back(makeCorpusFile(changingTones(rate, 0.5, 100 + i), rate, 1));
    return makeCorpus(std::move(list));
}

// Prepares a mono engine that tracks the whole corpus with a few particles.
inline void startOn(quorin::Engine& engine, const std::shared_ptr<const quorin::Corpus>& corpus,
                    double hostRate = 16000)
{
    engine.prepare(configFor(hostRate, 512));
    engine.setCorpus(corpus, enableAll(*corpus));
    engine.particles = 200;
}

// Mono output of input rendered as the audio thread does without a worker: per block of 512 samples,
// eachBlock (when given), pushInput, every ready hop, pullOutput.
inline std::vector<float> renderLive(quorin::Engine& engine, const std::vector<float>& input,
                                     const std::function<void(quorin::Engine&)>& eachBlock = {})
{
    std::vector<float> output;
    output.reserve(input.size());
    for (std::size_t at = 0; at < input.size(); at += 512) {
        const int n = static_cast<int>(std::min<std::size_t>(512, input.size() - at));
        if (eachBlock)
            eachBlock(engine);
        engine.pushInput(input.data() + at, n);
        engine.processHops(1 << 30);
        const std::vector<float> block = pullMono(engine, n);
        output.insert(output.end(), block.begin(), block.end());
    }
    return output;
}

} // namespace quorin_test
