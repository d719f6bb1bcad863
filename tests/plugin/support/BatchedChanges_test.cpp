#include "support/BatchedChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

using quorin_plugin::BatchedChanges;

struct ReadCase {
    const char* name;
    bool batchAround;      // a batch is under way when the read begins and after it
    bool batchWithin;      // a batch begins and ends while the read runs
    bool batchBeganWithin; // a batch begins while the read runs and is still under way after it
    bool counts;
};

const ReadCase kReadCases[] = {
    {"NoBatch", false, false, false, true},
    {"ABatchUnderWayThroughout", true, false, false, false},
    {"ABatchBegunAndEndedWhileReading", false, true, false, false},
    {"ABatchBegunWhileReading", false, false, true, false},
};

class BatchedChangesRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BatchedChangesRead, CountsOnlyWhenNoBatchWasUnderWayWhileItRead)
{
    const ReadCase& c = GetParam();
    BatchedChanges changes;
    std::optional<BatchedChanges::Batch> around, began;
    if (c.batchAround)
        around.emplace(changes);
    const auto value = changes.readSteady([&] {
        if (c.batchWithin) {
            const auto batch = changes.batch();
        }
        if (c.batchBeganWithin)
            began.emplace(changes);
        return 7;
    });
    EXPECT_EQ(value.has_value(), c.counts);
    if (value) {
        EXPECT_EQ(*value, 7);
    }
    // Once every batch has ended, a read counts again.
    around.reset();
    began.reset();
    EXPECT_EQ(changes.readSteady([] { return 8; }), 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchedChangesRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Two values a writer always changes together in a batch: a reader that gets them never sees one
// changed without the other, however the threads interleave.
TEST(BatchedChanges, AReaderNeverSeesHalfABatch)
{
    BatchedChanges changes;
    std::atomic<int> first{0}, second{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; !stop.load(); ++i) {
            {
                const auto batch = changes.batch();
                first.store(i);
                std::this_thread::yield();
                second.store(i);
            }
            std::this_thread::yield();
        }
    });
    // Reads until a good number fell between batches (so the check was made), for at most 20 s.
    int counted = 0, halves = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counted < 1000 && std::chrono::steady_clock::now() < deadline) {
        const auto pair = changes.readSteady([&] { return std::make_pair(first.load(), second.load()); });
        if (!pair)
            continue;
        ++counted;
        if (pair->first != pair->second)
            ++halves;
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(halves, 0);
    EXPECT_EQ(counted, 1000);
}

} // namespace
