// Counting byte values: the 256 counts of a source, taken block by block,
// and the counts a packed file stores, from which packer and unpacker
// build the code tree (tree.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace squeeze {

// Counts indexed by byte value. Counting is 64-bit; the counts stored in a
// packed file are below 2^24.
using TFreqTable = std::array<uint64_t, 256>;

inline constexpr uint64_t kStoredCountLimit = uint64_t{1} << 24;

// Sources of this many bytes or more are counted and encoded by byte pairs:
// tables of 2^16 entries repay their building from about here on, even
// where all pairs occur (random bytes), as they stay in the second-level
// cache.
inline constexpr uint64_t kPairsFrom = uint64_t{1} << 20;

// Adds the n bytes at data to counts.
void CountBytes(TFreqTable& counts, const uint8_t* data, size_t n);

// Counting by byte pairs: one increment per two bytes, in two tables of
// 2^16 counts indexed by the pair, which AddPairCounts turns into byte
// counts (each pair counts for its first and its second byte). Half the
// memory operations of counting bytes; the tables repay their 512 KiB and
// their summing only on large sources.
struct TPairCounts {
  uint32_t Pairs[2][1 << 16];
  uint64_t Pending;  // bytes in Pairs
};
void ClearPairCounts(TPairCounts& pairs);
// Adds the n bytes at data: whole groups of 8 to pairs, the rest to counts.
void CountPairs(TPairCounts& pairs, TFreqTable& counts, const uint8_t* data, size_t n);
// Adds what pairs holds to counts and clears it.
void AddPairCounts(TPairCounts& pairs, TFreqTable& counts);

// A source counted block by block: by single bytes at first, by pairs once
// kPairsFrom bytes have been seen. The counts do not depend on how the
// source is cut into blocks.
struct TCounting {
  TFreqTable Counts{};
  std::unique_ptr<TPairCounts> Pairs;
  uint64_t Seen = 0;
};
void CountBlock(TCounting& counting, std::span<const uint8_t> block);
// The counts of every block so far; counting may go on after it.
const TFreqTable& CountsOf(TCounting& counting);

// The counts a packed file stores for these counts: unchanged while all are
// below 2^24; otherwise each nonzero count c becomes max(1, c >> s), with s
// the smallest shift that brings the largest below 2^24, and a lone value v
// is joined by v ^ 1 with count 1 so that every byte still costs a bit.
TFreqTable StoredCounts(const TFreqTable& counts);
// Whether stored counts are certainly the ones counted: packing scales them
// only when one reached 2^24, and then the largest lands in [2^23, 2^24),
// so below 2^23 none was scaled.
bool AreCountedCounts(const TFreqTable& stored);

}  // namespace squeeze
