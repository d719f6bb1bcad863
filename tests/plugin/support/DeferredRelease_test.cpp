#include "AllocationCounter.h"
#include "LockCounter.h"
#include "support/DeferredRelease.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Release = quorin_plugin::DeferredRelease<std::shared_ptr<int>>;

struct RetireCase {
    const char* name;
    // In order: 'E' the reader enters a span, 'L' it leaves it, 'R' the writer retires the object.
    const char* steps;
    bool freed;
};

const RetireCase kRetireCases[] = {
    {"RetiredWhileTheReaderWasOutside", "R", true},
    {"RetiredWhileOutsideThenTheReaderEntered", "RE", true},
    {"RetiredWhileTheReaderIsInside", "ER", false},
    {"RetiredWhileInsideAndTheReaderHasSinceLeft", "ERL", true},
    {"RetiredWhileInsideAndTheReaderHasSinceReentered", "ERLE", true},
};

class DeferredReleaseRule : public testing::TestWithParam<RetireCase> {
protected:
    // Plays the case's steps on release with object; the reader's span, when it is still inside.
    static std::unique_ptr<Release::Reading> play(Release& release, std::shared_ptr<int> object)
    {
        std::unique_ptr<Release::Reading> span;
        for (const char step : std::string(GetParam().steps)) {
            if (step == 'E')
                span = std::make_unique<Release::Reading>(release);
            else if (step == 'L')
                span.reset();
            else
                release.retire(std::move(object));
        }
        return span;
    }
};

TEST_P(DeferredReleaseRule, FreesOnlyWhatNoSpanCanStillHold)
{
    Release release;
    auto object = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = object;
    auto span = play(release, std::move(object));
    release.release();
    EXPECT_EQ(watch.expired(), GetParam().freed);
    EXPECT_EQ(release.retiredCount(), GetParam().freed ? 0u : 1u);

    // Whatever was kept goes once the reader is out.
    span.reset();
    release.release();
    EXPECT_TRUE(watch.expired());
}

// The same rule when the writer takes what may go, to free it outside its locks.
TEST_P(DeferredReleaseRule, HandsOverOnlyWhatNoSpanCanStillHold)
{
    Release release;
    auto object = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = object;
    auto span = play(release, std::move(object));
    auto taken = release.takeReleasable();
    EXPECT_EQ(taken.size(), GetParam().freed ? 1u : 0u);
    EXPECT_EQ(release.retiredCount(), GetParam().freed ? 0u : 1u);
    // Still alive in the writer's hands, or still kept.
    EXPECT_FALSE(watch.expired());
    taken.clear();
    EXPECT_EQ(watch.expired(), GetParam().freed);

    span.reset();
    EXPECT_EQ(release.takeReleasable().size(), GetParam().freed ? 0u : 1u);
    EXPECT_TRUE(watch.expired());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeferredReleaseRule, testing::ValuesIn(kRetireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeferredRelease, AnEmptyOwnerIsNotKept)
{
    Release release;
    release.retire(nullptr);
    EXPECT_EQ(release.retiredCount(), 0u);
}

TEST(DeferredRelease, ReadingNeverAllocatesOrLocks)
{
    Release release;
    const quorin_test::AllocationScope allocations;
    const quorin_test::LockScope locks;
    for (int i = 0; i < 100; ++i)
        const auto span = release.reading();
    EXPECT_EQ(allocations.count(), 0u);
    if (quorin_test::LockScope::available()) {
        EXPECT_EQ(locks.count(), 0u);
    }
}

// A reader thread reads whatever object is published while the writer replaces and frees them: under
// ThreadSanitizer this finds races, under AddressSanitizer an object freed while still being read.
TEST(DeferredReleaseThreads, ReplacingAndFreeingWhileReadingIsSafe)
{
    using Payload = std::vector<int>;
    quorin_plugin::DeferredRelease<std::unique_ptr<Payload>> release;
    auto current = std::make_unique<Payload>(256, 0);
    std::atomic<const Payload*> published{current.get()};
    std::atomic<bool> stop{false};

    std::thread reader([&] {
        int spans = 0;
        while (!stop.load() || spans < 100) {
            const auto span = release.reading();
            const Payload& payload = *published.load();
            // Each object holds one number throughout, so a reused or torn one shows as a mix.
            ASSERT_TRUE(std::all_of(payload.begin(), payload.end(), [&](int v) { return v == payload[0]; }));
            ++spans;
        }
    });
    for (int n = 1; n <= 2000; ++n) {
        auto next = std::make_unique<Payload>(256, n);
        published.store(next.get());
        release.retire(std::exchange(current, std::move(next)));
        release.release();
    }
    stop.store(true);
    reader.join();
    release.release();
    EXPECT_EQ(release.retiredCount(), 0u);
}

} // namespace
