// The code tree: counting byte values, building the tree, deriving codes.
//
// Packer and unpacker build the tree independently from the same 256 counts,
// and a packed file decodes only if both trees are identical. So the leaf
// order (ascending byte value), the choice among equal weights
// (FindTwoSmallest), the child order (the lower array position becomes the
// 0 branch) and the reordering of the array after each merge (the last node
// moves into the freed position) are fixed exactly.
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

struct TUzel {
  uint8_t Symbol;  // a leaf's value; an inner node copies its Right child's
  uint32_t Weight;
  TUzel* Left;     // the 0 branch; null in a leaf
  TUzel* Right;    // the 1 branch; null in a leaf
};
using PUzel = TUzel*;

// The working array of the tree build: at most one leaf per byte value.
struct TkelPUzelArray {
  PUzel Items[256];
  int32_t Length;
};

// A code of up to 255 bits; bit i (0 = first in the stream) is bit
// 63 - i % 64 of Bits[i / 64], and the bits past Length are 0.
struct TCode {
  uint64_t Bits[4];
  uint32_t Length;
};
using TCodeTable = std::array<TCode, 256>;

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

// The nodes of one tree, in one block from the library's heap: a tree of n
// leaves has 2n - 1, made one after another and released together (one
// allocation per node cost small files more than building their trees).
struct TNodeBlock {
  std::unique_ptr<TUzel[]> Nodes;
  int32_t Used = 0;
};
void ReserveNodes(TNodeBlock& block, int32_t leaves);
PUzel NewNode(TNodeBlock& block, uint8_t symbol, uint32_t weight, PUzel left, PUzel right);

// One leaf per nonzero count, in ascending order of byte value; the block
// gets room for the whole tree. lastSymbol := number of leaves - 1, modulo 256.
void BuildLeaves(const TFreqTable& counts, TkelPUzelArray& nodes, uint8_t& lastSymbol,
                 TNodeBlock& block);
void FindTwoSmallest(const TkelPUzelArray& nodes, int32_t n, int32_t& smallest, int32_t& second);
// Merges the two lightest (FindTwoSmallest's choice) until one node is left.
// BuildTreeByScans scans every position at each merge as FindTwoSmallest
// does; BuildTreeByGroups reaches the same tree from groups of nodes of one
// weight, for weights that add up to less than 2^32 (sums then wrap, and
// the groups' order fails). BuildTree takes the groups for many leaves and
// the scans for few and for larger sums.
PUzel BuildTree(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block);
PUzel BuildTreeByScans(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block);
PUzel BuildTreeByGroups(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block);
// Depth first, both children before the node: a leaf sets its value's code
// when that is still empty. The node's value is that of a leaf below it.
void AssignCodes(PUzel node, TCodeTable& table, const TCode& prefix);

// The code table of a tree; every entry of a value without a leaf is empty,
// as is the code of a tree that is a single leaf.
TCodeTable CodesOf(PUzel root);

// A built tree with the block of its nodes.
class TOwnedTree {
 public:
  TOwnedTree() = default;
  TOwnedTree(TNodeBlock block, PUzel root) : Block(std::move(block)), Node(root) {}
  PUzel Root() const { return Node; }
  const TNodeBlock& Nodes() const { return Block; }

 private:
  TNodeBlock Block;
  PUzel Node = nullptr;
};

// Counts -> leaves -> tree. A null root when no count is nonzero.
TOwnedTree TreeFromCounts(const TFreqTable& counts);

// CodesOf for a tree whose block holds its nodes and nothing else, each
// after its children (as TreeFromCounts and NewNode make them), by one
// pass over the block.
TCodeTable CodesOf(const TOwnedTree& tree);

}  // namespace squeeze
