/*
 * Implements the per-channel rings that grains are overlap-added into and the audio thread drains.
 * Every element access goes through the two relaxed atomic_ref helpers, so the hop and audio
 * threads may touch the same cells. prepare must run first: it sizes every ring and sets mask, and
 * each position wraps by masking.
 */
#include "synthesis/OutputRing.h"

#include <atomic>

namespace quorin {

namespace {

float loadRelaxed(float& cell)
{
    return std::atomic_ref<float>(cell).load(std::memory_order_relaxed);
}

void storeRelaxed(float& cell, float value)
{
    std::atomic_ref<float>(cell).store(value, std::memory_order_relaxed);
}

} // namespace

void OutputRing::prepare(int numChannels, std::int64_t minLength)
{
    std::int64_t length = 1;
    // Doubles up to the first power of two at or above minLength, so masking replaces a modulo:
    // minLength 1000 gives length 1024 and mask 1023; minLength <= 1 leaves length 1 and mask 0.
    while (length < minLength)
        length <<= 1;
    mask = length - 1;
    // A channel count of zero or less makes no rings, and every other method then loops over
    // nothing.
    channels.assign(static_cast<std::size_t>(numChannels > 0 ? numChannels : 0),
                    std::vector<float>(static_cast<std::size_t>(length), 0.0f));
}

void OutputRing::clear()
{
    for (auto& ring : channels)
        for (float& cell : ring)
            storeRelaxed(cell, 0.0f);
}

void OutputRing::add(std::int64_t pos, int n, const float* const* src)
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        float* ring = channels[c].data();
        for (int j = 0; j < n; ++j) {
            // With length 1024, pos 1030 and j 0 land at index 6.
            float& cell = ring[(pos + j) & mask];
            storeRelaxed(cell, loadRelaxed(cell) + src[c][j]);
        }
    }
}

void OutputRing::read(std::int64_t pos, int n, float* const* dst) const
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // The audio thread's element accesses are atomic too; a relaxed load changes nothing here.
        float* ring = const_cast<float*>(channels[c].data());
        for (int j = 0; j < n; ++j)
            dst[c][j] = loadRelaxed(ring[(pos + j) & mask]);
    }
}

void OutputRing::write(std::int64_t pos, int n, const float* const* src)
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        float* ring = channels[c].data();
        for (int j = 0; j < n; ++j)
            storeRelaxed(ring[(pos + j) & mask], src[c][j]);
    }
}

void OutputRing::readAndClear(std::int64_t pos, int n, float* const* dst)
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        float* ring = channels[c].data();
        for (int j = 0; j < n; ++j) {
            float& cell = ring[(pos + j) & mask];
            dst[c][j] = loadRelaxed(cell);
            // The cell is read before it is zeroed, so the next grains add onto silence.
            storeRelaxed(cell, 0.0f);
        }
    }
}

void OutputRing::zero(std::int64_t pos, int n)
{
    for (auto& ring : channels)
        for (int j = 0; j < n; ++j)
            storeRelaxed(ring[static_cast<std::size_t>((pos + j) & mask)], 0.0f);
}

} // namespace quorin
