// Timing a piece of work in a benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace ulvane::bench {

// Best of a few runs of f, in seconds: the least disturbed one on a shared
// machine.
inline double Best(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace ulvane::bench
