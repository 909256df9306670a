// The latency figures' percentiles, read the same way by every benchmark.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vesk::bench {

// The value below which the share p (0 to 1) of the values lie, the nearest one; 0 without values.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace vesk::bench
