// Counting byte values (counts.h): by one table or four for single bytes,
// by two tables of pairs for large sources, and the counts a packed file
// stores.
#include "counts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace squeeze {
namespace {

// Counting fewer bytes than this goes by one table.
constexpr size_t kFewBytes = 8 * 1024;

}  // namespace

void CountBytes(TFreqTable& counts, const uint8_t* data, size_t n) {
  // Bytes are read eight to a load. A few KiB go straight into the counts:
  // the four tables below cost more to clear and sum than they save there.
  if (n < kFewBytes) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      for (int k = 0; k < 8; ++k) ++counts[(word >> (8 * k)) & 0xFF];
    }
    for (; i < n; ++i) ++counts[data[i]];
    return;
  }
  // Four tables break the dependency between neighbouring equal bytes.
  uint32_t partial[4][256] = {};
  while (n > 0) {
    // 32-bit partial counts cannot overflow within one step of this size.
    size_t step = std::min<size_t>(n, size_t{1} << 30);
    n -= step;
    size_t i = 0;
    for (; i + 8 <= step; i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      for (int k = 0; k < 8; ++k) ++partial[k % 4][(word >> (8 * k)) & 0xFF];
    }
    for (; i < step; ++i) ++partial[0][data[i]];
    data += step;
    for (int v = 0; v < 256; ++v) {
      counts[v] += uint64_t{partial[0][v]} + partial[1][v] + partial[2][v] + partial[3][v];
      partial[0][v] = partial[1][v] = partial[2][v] = partial[3][v] = 0;
    }
  }
}

void ClearPairCounts(TPairCounts& pairs) { std::memset(&pairs, 0, sizeof pairs); }

void CountPairs(TPairCounts& pairs, TFreqTable& counts, const uint8_t* data, size_t n) {
  // A table takes one increment per 4 bytes: 32-bit counts hold 2^34 bytes.
  constexpr uint64_t kMostPending = uint64_t{1} << 33;
  const size_t whole = n - n % 8;
  if (pairs.Pending + whole > kMostPending) AddPairCounts(pairs, counts);
  for (size_t i = 0; i < whole; i += 8) {
    uint16_t p[4];
    std::memcpy(p, data + i, 8);
    ++pairs.Pairs[0][p[0]];
    ++pairs.Pairs[1][p[1]];
    ++pairs.Pairs[0][p[2]];
    ++pairs.Pairs[1][p[3]];
  }
  pairs.Pending += whole;
  CountBytes(counts, data + whole, n - whole);
}

void AddPairCounts(TPairCounts& pairs, TFreqTable& counts) {
  // Either byte of a pair may come first in memory; both are counted.
  for (const auto& table : pairs.Pairs)
    for (uint32_t pair = 0; pair < (1u << 16); ++pair) {
      counts[pair & 0xFF] += table[pair];
      counts[pair >> 8] += table[pair];
    }
  ClearPairCounts(pairs);
}

void CountBlock(TCounting& counting, std::span<const uint8_t> block) {
  if (counting.Pairs == nullptr && counting.Seen >= kPairsFrom) {
    counting.Pairs = std::make_unique_for_overwrite<TPairCounts>();
    ClearPairCounts(*counting.Pairs);
  }
  if (counting.Pairs != nullptr)
    CountPairs(*counting.Pairs, counting.Counts, block.data(), block.size());
  else
    CountBytes(counting.Counts, block.data(), block.size());
  counting.Seen += block.size();
}

const TFreqTable& CountsOf(TCounting& counting) {
  if (counting.Pairs != nullptr) AddPairCounts(*counting.Pairs, counting.Counts);
  return counting.Counts;
}

TFreqTable StoredCounts(const TFreqTable& counts) {
  const uint64_t largest = *std::max_element(counts.begin(), counts.end());
  if (largest < kStoredCountLimit) return counts;
  const int shift = static_cast<int>(std::bit_width(largest)) - 24;
  TFreqTable stored{};
  int distinct = 0;
  int lone = 0;
  for (int v = 0; v < 256; ++v) {
    if (counts[v] == 0) continue;
    stored[v] = std::max<uint64_t>(1, counts[v] >> shift);
    ++distinct;
    lone = v;
  }
  if (distinct == 1) stored[lone ^ 1] = 1;
  return stored;
}

bool AreCountedCounts(const TFreqTable& stored) {
  return *std::max_element(stored.begin(), stored.end()) < kStoredCountLimit / 2;
}

}  // namespace squeeze
