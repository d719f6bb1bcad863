#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace quorin_plugin {

// Lets a thread read values that other threads change in batches (a state restore, a preset load) without
// ever waiting for them: what it read counts only when no batch was under way at any time while it read,
// so it never sees half of one. A reader that gets nothing keeps what it had and reads again later.
class BatchedChanges {
public:
    // Marks one batch of changes for its life.
    class [[nodiscard]] Batch {
    public:
        // Any thread; never allocates, locks or waits.
        explicit Batch(BatchedChanges& changes) : owner(changes) { owner.underWay.fetch_add(1); }
        // Any thread; never allocates, locks or waits.
        ~Batch()
        {
            owner.ended.fetch_add(1);
            owner.underWay.fetch_sub(1);
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        BatchedChanges& owner;
    };

    // Any thread; never allocates, locks or waits. Batches may overlap.
    Batch batch() { return Batch(*this); }

    // Any thread; never allocates, locks or waits beyond what read does. read()'s result, or nothing when
    // a batch was under way while it ran.
    template <typename Read> auto readSteady(Read read) const -> std::optional<decltype(read())>
    {
        const std::uint64_t endedBefore = ended.load();
        if (underWay.load() != 0)
            return std::nullopt;
        auto value = read();
        // A batch that began after the first look is either still under way or has ended since.
        if (underWay.load() != 0 || ended.load() != endedBefore)
            return std::nullopt;
        return value;
    }

private:
    std::atomic<int> underWay{0};
    std::atomic<std::uint64_t> ended{0};
};

} // namespace quorin_plugin
