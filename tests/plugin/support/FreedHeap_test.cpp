#include "ResidentMemory.h"
#include "support/FreedHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Below the size the C library maps on its own (and unmaps when freed), as the buffers of a load are
// once it has seen a larger one freed.
constexpr std::size_t kBlockBytes = 65536;
constexpr std::size_t kBlocksPerThread = 512; // 32 MiB a thread

// Blocks written to so they are resident, as the threads of a load leave them: every other one is
// freed, so the heap cannot simply shrink from its top.
std::vector<std::unique_ptr<char[]>> fragmentedHeap()
{
    std::vector<std::unique_ptr<char[]>> kept;
    kept.reserve(kBlocksPerThread / 2);
    std::vector<std::unique_ptr<char[]>> freed;
    freed.reserve(kBlocksPerThread / 2);
    for (std::size_t i = 0; i < kBlocksPerThread; ++i) {
        auto block = std::make_unique<char[]>(kBlockBytes);
        for (std::size_t b = 0; b < kBlockBytes; b += 512)
            block[b] = static_cast<char>(i);
        (i % 2 == 0 ? kept : freed).push_back(std::move(block));
    }
    return kept;
}

TEST(FreedHeap, PagesFreedByManyThreadsGoBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps its own heap, which the C library's trim does not reach";
#endif
    constexpr int kThreads = 4;
    std::vector<std::vector<std::unique_ptr<char[]>>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&kept, t] { kept[static_cast<std::size_t>(t)] = fragmentedHeap(); });
    for (auto& thread : threads)
        thread.join();
    const std::uint64_t before = quorin_test::residentBytes();

    quorin_plugin::returnFreedHeapToSystem();

    // Half of the 128 MiB written was freed; nearly all of it comes back.
    const std::uint64_t freed = kThreads * kBlocksPerThread / 2 * kBlockBytes;
    EXPECT_GT(before - quorin_test::residentBytes(), freed * 3 / 4);
}

} // namespace
