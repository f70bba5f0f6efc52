// Order statistics for the benchmarks, which report medians and spreads over repetitions.
#pragma once

#include <algorithm>
#include <vector>

namespace pellix::bench {

// The value at fraction q (0..1) of `values`, interpolated between neighbours; 0 when empty.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(position);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

inline double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

}  // namespace pellix::bench
