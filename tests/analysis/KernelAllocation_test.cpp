/*
 * Checks that the signal-processing kernels do not allocate once they are built. The FFT, STFT,
 * mel filterbank and two resamplers are built, and every input and output buffer is sized, before
 * an AllocationScope starts counting. Then each per-frame or streaming method is called once, and
 * the count must still be zero.
 */
#include "AllocationCounter.h"
#include "analysis/MelFilterbank.h"
#include "analysis/RealFft.h"
#include "analysis/Resampler.h"
#include "analysis/Stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// After construction, the per-frame and streaming calls run on real-time threads: none may allocate.
TEST(KernelAllocation, PerFrameAndStreamingCallsNeverAllocate)
{
    quorin::RealFft fft(1024);
    quorin::Stft stft(768, 384, 1024);
    const quorin::MelFilterbank bank(1024, 16000, 64, 0.0f, 8000.0f);
    quorin::Resampler exact(44100, 16000, 256);
    // A second rate pair beside the exact one, so both resampler set-ups run under the scope.
    quorin::Resampler interpolated(44099, 16000, 256);

    std::vector<float> signal(1024);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    // 513 = 1024/2 + 1 bins for the real transform of a 1024-sample input.
    std::vector<float> re(513), im(513), mag(513), mels(64), out(1024);
    std::vector<float> zRe(512, 0.5f), zIm(512, -0.5f);

    // The scope starts after every buffer and kernel exists, so their set-up allocations are not
    // counted.
    const quorin_test::AllocationScope scope;
    fft.forward(signal.data(), re.data(), im.data());
    fft.forwardMagnitude(signal.data(), mag.data());
    fft.complexFft(zRe.data(), zIm.data());
    stft.frame(signal.data(), mag.data());
    bank.apply(mag.data(), mels.data());
    for (quorin::Resampler* r : {&exact, &interpolated}) {
        int written = r->processChunk(signal.data(), 256, out.data());
        // The whole-buffer call writes after the chunk output, so both calls' results share out
        // without overlapping.
        written += r->process(signal.data(), 1024, out.data() + written);
        EXPECT_GT(written, 0);
        EXPECT_GT(r->maxOutputFor(1024), 0);
        // reset runs under the scope too, and clears the stream state before the next resampler
        // runs.
        r->reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
