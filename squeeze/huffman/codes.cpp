// The codes of a tree (codes.h): by a walk of the tree, or by one pass over
// the block of its nodes.
#include "codes.h"

#include <algorithm>

namespace squeeze {
namespace {

TCode Extended(const TCode& prefix, unsigned bit) {
  TCode code = prefix;
  const uint32_t i = code.Length++;
  if (bit) code.Bits[i / 64] |= uint64_t{1} << (63 - i % 64);
  return code;
}

// Each call copies its prefix: the form for codes longer than 64 bits.
void AssignLongCodes(PUzel node, TCodeTable& table, const TCode& prefix) {
  if (node == nullptr) return;
  AssignLongCodes(node->Left, table, Extended(prefix, 0));
  AssignLongCodes(node->Right, table, Extended(prefix, 1));
  if (table[node->Symbol].Length == 0) table[node->Symbol] = prefix;
}

}  // namespace

void AssignCodes(PUzel node, TCodeTable& table, const TCode& prefix) {
  // A walk down the 0 branches with the prefix in a register, the 1
  // branches waiting on a stack with theirs: one at most per bit of the
  // prefix, and nothing is copied but a leaf's code. Only leaves set
  // codes: an inner node's value is that of a leaf below it (the one of
  // its 1 branch), whose code is set first. A node 64 bits down that is
  // not a leaf goes on by the prefix-copying form.
  if (prefix.Length > 64) return AssignLongCodes(node, table, prefix);
  struct TPending {
    PUzel Node;
    uint64_t Bits;
    uint32_t Length;
  };
  TPending pending[64];
  int waiting = 0;
  uint64_t bits = prefix.Bits[0];
  uint32_t length = prefix.Length;
  for (;;) {
    if (node != nullptr) {
      if (node->Left == nullptr && node->Right == nullptr) {
        TCode& code = table[node->Symbol];
        if (code.Length == 0) code = TCode{{bits, 0, 0, 0}, length};
      } else if (length == 64) {
        AssignLongCodes(node, table, TCode{{bits, 0, 0, 0}, length});
      } else {
        pending[waiting++] = {node->Right, bits | uint64_t{1} << (63 - length), length + 1};
        node = node->Left;
        ++length;
        continue;
      }
    }
    if (waiting == 0) return;
    --waiting;
    node = pending[waiting].Node;
    bits = pending[waiting].Bits;
    length = pending[waiting].Length;
  }
}

TCodeTable CodesOf(PUzel root) {
  TCodeTable table{};
  AssignCodes(root, table, TCode{});
  return table;
}

TCodeTable CodesOf(const TOwnedTree& tree) {
  // Each node of the block comes after its children, so a pass from the
  // root at its end down to its start gives every node its code before
  // its children extend it: no walk from node to node, and for a tree of
  // counts, whose leaves open the block, one branch that changes once.
  // The walk's turns are new to the branch predictor in every call, where
  // the pass has none to learn (the walk wins only over a tree it has been
  // through many times, as in a loop over one tree). A code past 64 bits
  // sends the tree to the walk that extends longer prefixes.
  TCodeTable table{};
  const TNodeBlock& block = tree.Nodes();
  const TUzel* const base = block.Nodes.get();
  if (tree.Root() == nullptr || tree.Root() != &base[block.Used - 1]) return CodesOf(tree.Root());
  uint64_t bits[2 * 256 - 1];
  uint32_t length[2 * 256 - 1];
  bits[block.Used - 1] = 0;
  length[block.Used - 1] = 0;
  uint32_t deepest = 0;
  for (int32_t i = block.Used - 1; i >= 0; --i) {
    const TUzel& node = base[i];
    if (node.Left == nullptr) {
      table[node.Symbol] = TCode{{bits[i], 0, 0, 0}, length[i]};
      continue;
    }
    const uint32_t depth = length[i];
    deepest = std::max(deepest, depth);
    const auto left = node.Left - base;
    const auto right = node.Right - base;
    bits[left] = bits[i];
    bits[right] = bits[i] | uint64_t{1} << (63 - depth % 64);
    length[left] = length[right] = depth + 1;
  }
  return deepest < 64 ? table : CodesOf(tree.Root());
}

}  // namespace squeeze
