// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The clock and the two figures the benchmarks against the demo site print: milliseconds since a
// start, and the median of a few runs (the mean of the middle two of an even count).

#include <algorithm>
#include <chrono>
#include <vector>

namespace shelfwise::bench {

using clock_type = std::chrono::steady_clock;

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

} // namespace shelfwise::bench
