// The code tree, built from the 256 counts (counts.h); its codes are in
// codes.h.
//
// Packer and unpacker build the tree independently from the same 256 counts,
// and a packed file decodes only if both trees are identical. So the leaf
// order (ascending byte value), the choice among equal weights
// (FindTwoSmallest), the child order (the lower array position becomes the
// 0 branch) and the reordering of the array after each merge (the last node
// moves into the freed position) are fixed exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "counts.h"

namespace squeeze {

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

}  // namespace squeeze
