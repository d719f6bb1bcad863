#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorin_plugin {

// Frees what a writer thread withdrew from a reader thread only once that reader can no longer hold it.
//
// The writer first withdraws the object (the reader can no longer find it when it looks again), then
// retires its owner here. The reader marks each span in which it may hold such an object with a
// Reading: a counter is odd inside a span and even outside. An owner retired while the counter was even
// was withdrawn before the next span began; one retired while it was odd waits until the counter moves
// on, that is, until that span has ended. The reader never allocates, locks or waits.
//
// Owner is a smart pointer (shared or unique). One reader thread at a time; the writer's methods are
// called by one thread at a time (the caller serialises several writers).
template <typename Owner> class DeferredRelease {
public:
    // Marks a span of the reader in which it may hold a withdrawn object.
    class [[nodiscard]] Reading {
    public:
        // Reader thread; never allocates, locks or waits.
        explicit Reading(DeferredRelease& release) : epoch(release.epoch) { epoch.fetch_add(1); }
        // Reader thread; never allocates, locks or waits.
        ~Reading() { epoch.fetch_add(1); }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        std::atomic<std::uint64_t>& epoch;
    };

    // Any thread; no allocation.
    DeferredRelease() = default;
    // The writer's thread, with no reader left; frees every owner still retired.
    ~DeferredRelease() = default;
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // Reader thread; never allocates, locks or waits. The span lasts as long as the returned Reading.
    Reading reading() { return Reading(*this); }

    // Writer's thread, after withdrawing the object; may allocate. Keeps owner until release() finds no
    // reader can hold it; an empty owner is ignored.
    void retire(Owner owner)
    {
        if (owner == nullptr)
            return;
        // Read after the withdrawal: a span that begins later cannot find the object.
        const std::uint64_t at = epoch.load();
        retired.push_back({std::move(owner), at});
    }

    // Writer's thread; frees. Frees the retired owners no reader can still hold; the others wait for a
    // later call.
    void release()
    {
        const std::uint64_t now = epoch.load();
        std::erase_if(retired, [now](const Retired& r) { return releasable(r, now); });
    }

    // Writer's thread; allocates. Hands over the retired owners no reader can still hold, for the caller
    // to free where it likes (outside its own locks); the others wait for a later call.
    std::vector<Owner> takeReleasable()
    {
        const std::uint64_t now = epoch.load();
        std::vector<Owner> owners;
        std::vector<Retired> kept;
        for (auto& r : retired) {
            if (releasable(r, now))
                owners.push_back(std::move(r.owner));
            else
                kept.push_back(std::move(r));
        }
        retired = std::move(kept);
        return owners;
    }

    // Writer's thread; no allocation. Owners retired and not freed yet.
    std::size_t retiredCount() const { return retired.size(); }

private:
    struct Retired {
        Owner owner;
        // The counter when the owner was retired: odd means a span may still hold the object.
        std::uint64_t epoch;
    };

    // Retired while no span ran, or while one ran that has ended since.
    static bool releasable(const Retired& r, std::uint64_t now) { return r.epoch % 2 == 0 || r.epoch != now; }

    std::vector<Retired> retired;
    std::atomic<std::uint64_t> epoch{0};
};

} // namespace quorin_plugin
