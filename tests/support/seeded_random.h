// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The choices of a generated test case, drawn from one seed so that a failing case can be
// replayed from the seed it prints.

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace shelfwise::testing {

class SeededRandom {
public:
    explicit SeededRandom(unsigned seed) : engine_(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class T> void shuffle(std::vector<T>& v) { std::shuffle(v.begin(), v.end(), engine_); }
    template <class T> const T& one_of(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(pick(int(v.size())))];
    }

private:
    std::mt19937 engine_;
};

} // namespace shelfwise::testing
