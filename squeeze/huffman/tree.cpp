#include "tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace squeeze {
namespace {

// Sources are read into a block on the stack until one fills it, then into
// a larger one: most files are small, and need no allocation at all.
constexpr size_t kFirstCountBlock = 16 * 1024;
constexpr size_t kCountBlock = 128 * 1024;

// Counting fewer bytes than this goes by one table.
constexpr size_t kFewBytes = 8 * 1024;

TCode Extended(const TCode& prefix, unsigned bit) {
  TCode code = prefix;
  const uint32_t i = code.Length++;
  if (bit) code.Bits[i / 64] |= uint64_t{1} << (63 - i % 64);
  return code;
}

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

void CountSymbols(TGuardedFile& file, TFreqTable& counts) {
  counts.fill(0);
  uint8_t first[kFirstCountBlock];
  std::unique_ptr<uint8_t[]> large;
  std::unique_ptr<TPairCounts[]> pairs;
  uint8_t* block = first;
  size_t capacity = sizeof first;
  uint64_t seen = 0;
  while (const size_t got = ReadBlock(file, block, capacity)) {
    if (pairs == nullptr && seen >= kPairsFrom) {
      pairs.reset(AllocateOrHalt<TPairCounts>(1));
      ClearPairCounts(pairs[0]);
    }
    if (pairs != nullptr)
      CountPairs(pairs[0], counts, block, got);
    else
      CountBytes(counts, block, got);
    seen += got;
    if (large == nullptr && got == capacity) {
      large.reset(AllocateOrHalt<uint8_t>(kCountBlock));
      block = large.get();
      capacity = kCountBlock;
    }
  }
  if (pairs != nullptr) AddPairCounts(pairs[0], counts);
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

void ReserveNodes(TNodeBlock& block, int32_t leaves) {
  block.Nodes.reset(AllocateOrHalt<TUzel>(static_cast<size_t>(std::max(1, 2 * leaves - 1))));
  block.Used = 0;
}

PUzel NewNode(TNodeBlock& block, uint8_t symbol, uint32_t weight, PUzel left, PUzel right) {
  PUzel node = &block.Nodes[block.Used++];
  *node = TUzel{symbol, weight, left, right};
  return node;
}

void BuildLeaves(const TFreqTable& counts, TkelPUzelArray& nodes, uint8_t& lastSymbol,
                 TNodeBlock& block) {
  int32_t length = 0;
  for (int v = 0; v < 256; ++v) length += counts[v] != 0;
  ReserveNodes(block, length);
  length = 0;
  for (int v = 0; v < 256; ++v) {
    if (counts[v] != 0)
      nodes.Items[length++] = NewNode(block, static_cast<uint8_t>(v),
                                      static_cast<uint32_t>(counts[v]), nullptr, nullptr);
  }
  nodes.Length = length;
  lastSymbol = static_cast<uint8_t>(length - 1);
}

namespace {

// The scan of FindTwoSmallest over the weights of positions 0 to n - 1.
void FindTwoLightest(const uint32_t* w, int32_t n, int32_t& smallest, int32_t& second) {
  int32_t s = w[0] < w[1] ? 0 : 1;
  int32_t t = 1 - s;
  for (int32_t p = 2; p < n; ++p) {
    if (w[p] >= w[t]) continue;
    if (w[p] > w[s]) {
      t = p;
    } else {
      t = s;
      s = p;
    }
  }
  smallest = s;
  second = t;
}

// Joins the nodes at positions lo < hi into a new node at lo, its 0 branch
// the one from lo; the node at `last`, the last position in use, moves
// into hi. Gives the new node's weight.
uint32_t Merge(TkelPUzelArray& nodes, int32_t lo, int32_t hi, int32_t last, TNodeBlock& block) {
  PUzel left = nodes.Items[lo];
  PUzel right = nodes.Items[hi];
  nodes.Items[lo] = NewNode(block, right->Symbol, right->Weight + left->Weight, left, right);
  nodes.Items[hi] = nodes.Items[last];
  nodes.Items[last] = nullptr;
  return nodes.Items[lo]->Weight;
}

}  // namespace

void FindTwoSmallest(const TkelPUzelArray& nodes, int32_t n, int32_t& smallest, int32_t& second) {
  uint32_t weights[256] = {};
  for (int32_t p = 0; p < n; ++p) weights[p] = nodes.Items[p]->Weight;
  FindTwoLightest(weights, n, smallest, second);
}

PUzel BuildTreeByScans(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block) {
  // The weights beside the array, moved as its positions are: the scans
  // then read one small block instead of a node per position.
  uint32_t weights[256];
  for (int32_t p = 0; p < n; ++p) weights[p] = nodes.Items[p]->Weight;
  while (n > 1) {
    int32_t smallest, second;
    FindTwoLightest(weights, n, smallest, second);
    --n;
    const int32_t lo = std::min(smallest, second);
    const int32_t hi = std::max(smallest, second);
    weights[lo] = Merge(nodes, lo, hi, n, block);
    weights[hi] = weights[n];
  }
  nodes.Length = n;
  return nodes.Items[0];
}

namespace {

// The merges of BuildTree without a scan over every position. The scan's
// choice depends only on the lightest weights and their positions:
// - when the lightest weight stands at two or more positions, it picks the
//   two lowest of them;
// - when it stands at one position p alone, the other is a position of the
//   next weight: the second lowest of that weight's positions when that is
//   below p, else the lowest.
// So the nodes are kept in groups of one weight, each a set of positions:
// the leaves' groups sorted by weight once, the inner nodes' groups in order
// of making, which is also by weight (each merge joins the two lightest, so
// no later sum is lighter). The lightest weights are then the groups at the
// two fronts. That order holds while no sum wraps around 2^32.
struct TWeightGroup {
  uint32_t Weight;
  uint64_t Positions[4];  // a set of positions 0 to 255
};

struct TWeightGroups {
  TWeightGroup Groups[511];  // the leaves' from 0, the inner nodes' from LeafEnd
  int LeafHead, LeafEnd, InnerHead, InnerEnd;
  int16_t GroupAt[256];  // by position: the group of the node there
};

using TPositionSet = uint64_t[4];

int Lowest(const TPositionSet set) {
  for (int w = 0; w < 4; ++w)
    if (set[w] != 0) return w * 64 + std::countr_zero(set[w]);
  return -1;
}

void Include(TPositionSet set, int p) { set[p / 64] |= uint64_t{1} << (p % 64); }
void Exclude(TPositionSet set, int p) { set[p / 64] &= ~(uint64_t{1} << (p % 64)); }
bool IsEmpty(const TPositionSet set) { return (set[0] | set[1] | set[2] | set[3]) == 0; }

// The positions of the lightest nodes left: the front groups of least weight.
void LightestPositions(TWeightGroups& g, TPositionSet set) {
  while (g.LeafHead < g.LeafEnd && IsEmpty(g.Groups[g.LeafHead].Positions)) ++g.LeafHead;
  while (g.InnerHead < g.InnerEnd && IsEmpty(g.Groups[g.InnerHead].Positions)) ++g.InnerHead;
  const TWeightGroup* leaf = g.LeafHead < g.LeafEnd ? &g.Groups[g.LeafHead] : nullptr;
  const TWeightGroup* inner = g.InnerHead < g.InnerEnd ? &g.Groups[g.InnerHead] : nullptr;
  if (leaf != nullptr && inner != nullptr) {
    if (leaf->Weight < inner->Weight) inner = nullptr;
    else if (inner->Weight < leaf->Weight) leaf = nullptr;
  }
  for (int w = 0; w < 4; ++w)
    set[w] = (leaf != nullptr ? leaf->Positions[w] : 0) | (inner != nullptr ? inner->Positions[w] : 0);
}

void RemoveAt(TWeightGroups& g, int p) { Exclude(g.Groups[g.GroupAt[p]].Positions, p); }

// The positions that FindTwoSmallest would choose; their nodes leave the groups.
void TakeTwoLightest(TWeightGroups& g, int& a, int& b) {
  TPositionSet set;
  LightestPositions(g, set);
  a = Lowest(set);
  Exclude(set, a);
  b = Lowest(set);
  RemoveAt(g, a);
  if (b < 0) {
    LightestPositions(g, set);
    b = Lowest(set);
    Exclude(set, b);
    const int next = Lowest(set);
    if (next >= 0 && next < a) b = next;
  }
  RemoveAt(g, b);
}

// Sorts keys of a weight above 8 bits of position by weight, a byte of the
// weight at a time from the lowest, leaving out the bytes that are 0 in
// every weight (small files have weights of one or two bytes).
void SortByWeight(uint64_t* keys, int32_t n) {
  uint64_t any = 0;
  for (int32_t k = 0; k < n; ++k) any |= keys[k];
  uint64_t spare[256];
  for (int shift = 8; shift < 40 && (any >> shift) != 0; shift += 8) {
    uint16_t start[257] = {};
    for (int32_t k = 0; k < n; ++k) ++start[((keys[k] >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (int32_t k = 0; k < n; ++k) spare[start[(keys[k] >> shift) & 0xFF]++] = keys[k];
    std::copy(spare, spare + n, keys);
  }
}

// Groups the leaves at positions 0 to n - 1 by weight, lightest first.
void GroupLeaves(TWeightGroups& g, const TkelPUzelArray& nodes, int32_t n) {
  uint64_t keys[256];  // weight, then position
  for (int32_t p = 0; p < n; ++p) keys[p] = uint64_t{nodes.Items[p]->Weight} << 8 | p;
  SortByWeight(keys, n);
  g.LeafEnd = 0;
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t weight = static_cast<uint32_t>(keys[k] >> 8);
    const int p = static_cast<int>(keys[k] & 0xFF);
    if (g.LeafEnd == 0 || g.Groups[g.LeafEnd - 1].Weight != weight)
      g.Groups[g.LeafEnd++] = TWeightGroup{weight, {}};
    Include(g.Groups[g.LeafEnd - 1].Positions, p);
    g.GroupAt[p] = static_cast<int16_t>(g.LeafEnd - 1);
  }
  g.LeafHead = 0;
  g.InnerHead = g.InnerEnd = g.LeafEnd;
}

// Puts a new inner node into the last group, or a new one after it.
void AddInner(TWeightGroups& g, uint32_t weight, int p) {
  if (g.InnerEnd == g.InnerHead || g.Groups[g.InnerEnd - 1].Weight != weight)
    g.Groups[g.InnerEnd++] = TWeightGroup{weight, {}};
  Include(g.Groups[g.InnerEnd - 1].Positions, p);
  g.GroupAt[p] = static_cast<int16_t>(g.InnerEnd - 1);
}

void MoveNode(TWeightGroups& g, int from, int to) {
  TWeightGroup& group = g.Groups[g.GroupAt[from]];
  Exclude(group.Positions, from);
  Include(group.Positions, to);
  g.GroupAt[to] = g.GroupAt[from];
}

}  // namespace

PUzel BuildTree(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block) {
  // Up to about 128 leaves the scans are as quick (kernels_bench Tree).
  constexpr int32_t kGroupsFrom = 129;
  uint64_t total = 0;
  for (int32_t p = 0; p < n; ++p) total += nodes.Items[p]->Weight;
  if (n < kGroupsFrom || total > UINT32_MAX) return BuildTreeByScans(nodes, n, block);
  TWeightGroups g;
  GroupLeaves(g, nodes, n);
  while (n > 1) {
    int a, b;
    TakeTwoLightest(g, a, b);
    --n;
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    AddInner(g, Merge(nodes, lo, hi, n, block), lo);
    if (hi != n) MoveNode(g, n, hi);
  }
  nodes.Length = n;
  return nodes.Items[0];
}

namespace {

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

TOwnedTree TreeFromCounts(const TFreqTable& counts) {
  TkelPUzelArray nodes;
  uint8_t lastSymbol;
  TNodeBlock block;
  BuildLeaves(counts, nodes, lastSymbol, block);
  if (nodes.Length == 0) return {};
  PUzel root = BuildTree(nodes, nodes.Length, block);
  return TOwnedTree(std::move(block), root);
}

}  // namespace squeeze
