// Streaming 44100 -> 16000 Hz mono conversion, one thread, blocks of 512 input samples, against libsoxr
// (high quality) and libsamplerate (fastest sinc). The counter is seconds of audio converted per second.
#include "analysis/Resampler.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kInRate = 44100;
constexpr int kOutRate = 16000;
constexpr int kBlock = 512;
// One timed iteration converts exactly one second of input, so iterations per second equal seconds
// of audio per second.
constexpr int kSecondInput = kInRate;    // one second of audio per iteration
// One 512-sample block at 16000 / 44100 yields about 512 * 0.3628 = 186 output samples, well under
// 512.
constexpr int kBlockOutputRoom = kBlock; // more than any converter writes for one block

std::vector<float> oneSecond()
{
    std::vector<float> x(kSecondInput);
    for (int i = 0; i < kSecondInput; ++i)
        x[i] = static_cast<float>(0.5 * std::sin(0.061 * i) + 0.2 * std::sin(1.3 * i));
    return x;
}

void reportRate(benchmark::State& state)
{
    // kIsRate divides the iteration count by elapsed time; with one second of audio per iteration
    // this gives seconds converted per second.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QuorinResampler(benchmark::State& state)
{
    quorin::Resampler resampler(kInRate, kOutRate, kBlock);
    const std::vector<float> x = oneSecond();
    std::vector<float> out(kBlockOutputRoom);
    for (auto _ : state) {
        // 44100 / 512 gives 86 full blocks (44032 samples), and the last pass takes the remaining
        // 68 samples.
        for (int done = 0; done < kSecondInput; done += kBlock) {
            const int n = std::min(kBlock, kSecondInput - done);
            // The output is overwritten by every block; only the call's result is kept alive.
            benchmark::DoNotOptimize(resampler.process(x.data() + done, n, out.data()));
        }
        benchmark::ClobberMemory();
    }
    reportRate(state);
}
BENCHMARK(BM_QuorinResampler);

void BM_SoxrHighQuality(benchmark::State& state)
{
    // Interleaved float32 in and out; with one channel interleaving changes nothing.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(kInRate, kOutRate, 1, &error, &io, &quality, &runtime);
    // soxr_error_t is a message string, so a failed create aborts the benchmark before any timing.
    if (error != nullptr)
        throw std::runtime_error(error);
    const std::vector<float> x = oneSecond();
    std::vector<float> out(kBlockOutputRoom);
    for (auto _ : state) {
        for (int done = 0; done < kSecondInput; done += kBlock) {
            const auto n = static_cast<std::size_t>(std::min(kBlock, kSecondInput - done));
            std::size_t used = 0, written = 0;
            // The converter is never reset, so each iteration continues the stream left by the
            // previous one.
            soxr_process(soxr, x.data() + done, n, &used, out.data(), out.size(), &written);
            benchmark::DoNotOptimize(written);
        }
        benchmark::ClobberMemory();
    }
    soxr_delete(soxr);
    reportRate(state);
}
BENCHMARK(BM_SoxrHighQuality);

void BM_LibsamplerateSincFastest(benchmark::State& state)
{
    int error = 0;
    SRC_STATE* src = src_new(SRC_SINC_FASTEST, 1, &error);
    if (src == nullptr)
        throw std::runtime_error(src_strerror(error));
    const std::vector<float> x = oneSecond();
    std::vector<float> out(kBlockOutputRoom);
    for (auto _ : state) {
        for (int done = 0; done < kSecondInput;) {
            // Zero-initialising leaves end_of_input at 0, so libsamplerate treats every call as
            // the middle of one stream.
            SRC_DATA data{};
            data.data_in = x.data() + done;
            data.input_frames = std::min(kBlock, kSecondInput - done);
            data.data_out = out.data();
            data.output_frames = static_cast<long>(out.size());
            // Ratio of output to input rate: 16000 / 44100 = 0.3628.
            data.src_ratio = static_cast<double>(kOutRate) / kInRate;
            src_process(src, &data);
            // Advances by what libsamplerate reports it consumed, so any unused input is offered
            // again in the next call.
            done += static_cast<int>(data.input_frames_used);
            benchmark::DoNotOptimize(data.output_frames_gen);
        }
        benchmark::ClobberMemory();
    }
    src_delete(src);
    reportRate(state);
}
BENCHMARK(BM_LibsamplerateSincFastest);

} // namespace
