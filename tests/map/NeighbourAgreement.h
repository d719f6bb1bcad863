/*
 * Scores how well a plane embedding keeps labelled groups together: for each point it sorts every
 * other point by Euclidean distance, takes the k nearest and counts the point when they mostly
 * share its label, returning the counted share of all points.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace quorin_test {

// Share of points whose k nearest neighbours in the plane mostly carry the point's own label.
inline double neighbourLabelAgreement(const std::vector<float>& x, const std::vector<float>& y,
                                      const std::vector<int>& labels, int k)
{
    const std::size_t n = x.size();
    int agreeing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::pair<float, std::size_t>> byDistance;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i)
                byDistance.push_back({std::hypot(x[i] - x[j], y[i] - y[j]), j});
        // Only the first k entries are ordered; equal distances fall back to the smaller index
        // through pair comparison.
        std::partial_sort(byDistance.begin(), byDistance.begin() + k, byDistance.end());
        int same = 0;
        for (int m = 0; m < k; ++m)
            same += labels[byDistance[static_cast<std::size_t>(m)].second] == labels[i] ? 1 : 0;
        // A strict majority is needed: with k = 4, two matching neighbours are not enough, three
        // are.
        agreeing += same * 2 > k ? 1 : 0;
    }
    return static_cast<double>(agreeing) / static_cast<double>(n);
}

} // namespace quorin_test
