// The 1024-point forward real transform against FFTW's single-precision real-to-complex plan.
#include "analysis/RealFft.h"
#include "analysis/Stft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

namespace {

// One size shared by every benchmark here; a real transform of 1024 samples has 1024 / 2 + 1 = 513
// distinct bins, which sets the size of every output buffer below.
constexpr int kSize = 1024;

// Returns the same samples on every call, so all four benchmarks transform identical input.
std::vector<float> testSignal()
{
    std::vector<float> x(kSize);
    for (int i = 0; i < kSize; ++i)
        x[i] = static_cast<float>(std::sin(0.37 * i) + 0.25 * std::cos(1.91 * i));
    return x;
}

void BM_RealFftForward(benchmark::State& state)
{
    // The transform object, input and outputs are built before the timed loop, so only the forward
    // call is measured.
    quorin::RealFft fft(kSize);
    const std::vector<float> x = testSignal();
    std::vector<float> re(kSize / 2 + 1), im(kSize / 2 + 1);
    for (auto _ : state) {
        fft.forward(x.data(), re.data(), im.data());
        // Marking both outputs used and clobbering memory keeps the compiler from dropping the
        // transform as dead work.
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RealFftForward);

void BM_RealFftForwardMagnitude(benchmark::State& state)
{
    quorin::RealFft fft(kSize);
    const std::vector<float> x = testSignal();
    std::vector<float> mag(kSize / 2 + 1);
    for (auto _ : state) {
        fft.forwardMagnitude(x.data(), mag.data());
        benchmark::DoNotOptimize(mag.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RealFftForwardMagnitude);

void BM_StftFrame768In1024(benchmark::State& state)
{
    // A 768-sample window, hop 384, padded into a 1024-point transform: the defaults of
    // AnalysisParams.
    quorin::Stft stft(768, 384, kSize);
    const std::vector<float> x = testSignal();
    std::vector<float> mag(kSize / 2 + 1);
    for (auto _ : state) {
        stft.frame(x.data(), mag.data());
        benchmark::DoNotOptimize(mag.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StftFrame768In1024);

void BM_FftwR2cMeasure(benchmark::State& state)
{
    // FFTW's own allocators return buffers aligned for its vector code.
    float* in = fftwf_alloc_real(kSize);
    fftwf_complex* out = fftwf_alloc_complex(kSize / 2 + 1);
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(kSize, in, out, FFTW_MEASURE);
    const std::vector<float> x = testSignal(); // planning with FFTW_MEASURE overwrites the input
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // The plan is destroyed before the buffers it refers to are freed.
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_FftwR2cMeasure);

} // namespace
