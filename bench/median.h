#pragma once

// The median the benchmarks report: of an even count, the upper of the two
// middle values; 0 for none.

#include <algorithm>
#include <vector>

namespace velmora::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace velmora::bench
