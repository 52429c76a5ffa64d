// Generated data for the tests and the microbenchmarks: uniform random
// bytes and a geometric spread of values, each from a seed, so that every
// run sees the same bytes. Standard C++ only, for every build.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace test {

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Values from `first` to `last` spread geometrically with parameter `p`:
// `first` the most common, each next one rarer, the tail gathered at
// `last`. The larger `p`, the fewer the common values and the shorter
// their codes.
inline std::string Geometric(size_t n, uint32_t seed, double p, int first = 0, int last = 255) {
  std::mt19937 rng(seed);
  std::geometric_distribution<int> geometric(p);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(first + std::min(geometric(rng), last - first));
  return s;
}

// Runs of a few thousand skewed bytes and of random ones in turn: lanes
// side by side move through their bits at different speeds, so that some
// reach their ends long before others.
inline std::string SkewedAndRandomRuns(size_t n) {
  std::string s;
  for (uint32_t run = 0; s.size() < n; ++run)
    s += run % 2 ? RandomBytes(3000 + run * 500 % 7000, run) : Geometric(9000, run, 0.25);
  return s.substr(0, n);
}

}  // namespace test
