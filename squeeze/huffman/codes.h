// The codes of a code tree (tree.h): each value's code, the path from the
// root to its leaf.
#pragma once

#include <array>
#include <cstdint>

#include "tree.h"

namespace squeeze {

// A code of up to 255 bits; bit i (0 = first in the stream) is bit
// 63 - i % 64 of Bits[i / 64], and the bits past Length are 0.
struct TCode {
  uint64_t Bits[4];
  uint32_t Length;
};
using TCodeTable = std::array<TCode, 256>;

// Depth first, both children before the node: a leaf sets its value's code
// when that is still empty. The node's value is that of a leaf below it.
void AssignCodes(PUzel node, TCodeTable& table, const TCode& prefix);

// The code table of a tree; every entry of a value without a leaf is empty,
// as is the code of a tree that is a single leaf.
TCodeTable CodesOf(PUzel root);

// CodesOf for a tree whose block holds its nodes and nothing else, each
// after its children (as TreeFromCounts and NewNode make them), by one
// pass over the block.
TCodeTable CodesOf(const TOwnedTree& tree);

}  // namespace squeeze
