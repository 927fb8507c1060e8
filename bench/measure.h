#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Side-by-side timing for the figures that bench/run prints: both sides are
// run in alternation in one process, and the median of each is compared, so
// a noisy machine moves both alike.
namespace gleaner::bench {

inline double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Pair {
    double first;
    double second;
};

inline Pair median_pair(const std::function<void()>& first, const std::function<void()>& second,
                        int rounds) {
    std::vector<double> a;
    std::vector<double> b;
    first();  // warm caches and allocators before anything counts
    second();
    for (int i = 0; i < rounds; ++i) {
        a.push_back(seconds_of(first));
        b.push_back(seconds_of(second));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// One line a figure: name, measured ratio, target, and whether it holds.
inline bool report(const std::string& name, double ratio, const std::string& comparison,
                   double target) {
    const bool ok = comparison == "<=" ? ratio <= target : ratio >= target;
    std::printf("%-44s %8.3f   target %s %g   %s\n", name.c_str(), ratio, comparison.c_str(),
                target, ok ? "ok" : "MISSED");
    std::fflush(stdout);
    return ok;
}

}  // namespace gleaner::bench
