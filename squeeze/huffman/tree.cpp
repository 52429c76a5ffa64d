#include "tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace squeeze {
namespace {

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

void ReserveNodes(TNodeBlock& block, int32_t leaves) {
  block.Nodes = std::make_unique_for_overwrite<TUzel[]>(static_cast<size_t>(std::max(1, 2 * leaves - 1)));
  block.Used = 0;
}

PUzel NewNode(TNodeBlock& block, uint8_t symbol, uint32_t weight, PUzel left, PUzel right) {
  PUzel node = &block.Nodes[block.Used++];
  *node = TUzel{symbol, weight, left, right};
  return node;
}

void BuildLeaves(const TFreqTable& counts, TkelPUzelArray& nodes, uint8_t& lastSymbol,
                 TNodeBlock& block) {
  // The values present as a set of bits, whose walk makes the leaves: no
  // branch on each count.
  uint64_t present[4];
  int32_t length = 0;
  for (int w = 0; w < 4; ++w) {
    // A byte of bits from eight counts by fixed shifts, cheaper than one
    // shift by a count per bit.
    uint64_t bits = 0;
    for (int i = 0; i < 64; i += 8) {
      unsigned byte = 0;
      for (int k = 0; k < 8; ++k) byte |= unsigned{counts[w * 64 + i + k] != 0} << k;
      bits |= uint64_t{byte} << i;
    }
    present[w] = bits;
    length += std::popcount(bits);
  }
  ReserveNodes(block, length);
  TUzel* leaf = block.Nodes.get();
  int32_t p = 0;
  for (int w = 0; w < 4; ++w)
    for (uint64_t bits = present[w]; bits != 0; bits &= bits - 1, ++p) {
      const int v = w * 64 + std::countr_zero(bits);
      leaf[p] = TUzel{static_cast<uint8_t>(v), static_cast<uint32_t>(counts[v]), nullptr, nullptr};
      nodes.Items[p] = &leaf[p];
    }
  block.Used = length;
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
// So the nodes are kept in groups of one weight, each a set of positions,
// on two lists in order of weight: the leaves' groups, sorted once, and the
// inner nodes' groups, made as the merges go. The sums of the merges never
// fall (each merge joins the two lightest), so a new inner node joins the
// last inner group or starts the next; that order holds while no sum wraps
// around 2^32. The lightest nodes, the front, are those of the next group
// of either list, or of both where their weights are equal.
//
// The front's positions are held in ascending order, so that a merge takes
// the first two. What a merge puts into the front mostly goes first: the
// node that moves from the last position lands where the second of the two
// stood. No other group's set is read in order, so the others stay sets of
// bits, where a node goes in and out at any position.
template <int Words>
struct TPositions {
  uint64_t Bits[Words];
};

template <int Words>
void Include(TPositions<Words>& set, unsigned p) {
  set.Bits[p / 64] |= uint64_t{1} << (p % 64);
}

template <int Words>
void Exclude(TPositions<Words>& set, unsigned p) {
  set.Bits[p / 64] &= ~(uint64_t{1} << (p % 64));
}

template <int Words>
struct TWeightGroup {
  uint64_t Weight;
  TPositions<Words> Positions;
};

// The leaves' groups from 0, the inner nodes' from kInnerGroups; each
// list's last group is followed by an empty one heavier than any sum.
constexpr int kInnerGroups = 256 + 1;
constexpr int kFrontRoom = 2;

template <int Words>
struct TWeightGroups {
  TWeightGroup<Words> Groups[kInnerGroups + 255 + 1];
  int32_t Leaf;       // the leaves' next group
  int32_t Inner;      // the inner nodes' next group
  int32_t LastInner;  // kInnerGroups - 1 before the first
  int16_t GroupAt[256];  // by position: the group of the node there
  // The front: the lightest nodes, of one group or of a leaf group and an
  // inner group of one weight, their positions in ascending order at
  // Front[FrontStart] up to FrontEnd, with room below for the two that a
  // merge may put back. Their groups' sets are not kept.
  uint64_t FrontWeight;
  int32_t FrontLeaf;   // or -1
  int32_t FrontInner;  // or -1
  int32_t FrontStart;
  int32_t FrontEnd;
  int16_t Front[kFrontRoom + 256];
};

template <int Words>
void EndList(TWeightGroup<Words>& group) {
  group = TWeightGroup<Words>{UINT64_MAX, {}};
}

template <int Words>
bool InFront(const TWeightGroups<Words>& g, int group) {
  return (group == g.FrontLeaf) | (group == g.FrontInner);
}

// The next groups of the lightest weight become the front.
template <int Words>
void OpenFront(TWeightGroups<Words>& g) {
  const TWeightGroup<Words>& leaf = g.Groups[g.Leaf];
  const TWeightGroup<Words>& inner = g.Groups[g.Inner];
  const uint64_t weight = std::min(leaf.Weight, inner.Weight);
  const uint64_t fromLeaf = leaf.Weight == weight ? ~uint64_t{0} : 0;
  const uint64_t fromInner = inner.Weight == weight ? ~uint64_t{0} : 0;
  int16_t* out = g.Front + kFrontRoom;
  for (int w = 0; w < Words; ++w)
    for (uint64_t bits = (leaf.Positions.Bits[w] & fromLeaf) | (inner.Positions.Bits[w] & fromInner);
         bits != 0; bits &= bits - 1)
      *out++ = static_cast<int16_t>(w * 64 + std::countr_zero(bits));
  g.FrontWeight = weight;
  g.FrontLeaf = fromLeaf != 0 ? g.Leaf : -1;
  g.FrontInner = fromInner != 0 ? g.Inner : -1;
  g.Leaf += fromLeaf != 0;
  g.Inner += fromInner != 0;
  g.FrontStart = kFrontRoom;
  g.FrontEnd = static_cast<int32_t>(out - g.Front);
}

// Puts p into the front group in order. It mostly goes first: the two
// lowest have just left.
template <int Words>
void InsertFront(TWeightGroups<Words>& g, int p) {
  int32_t at = g.FrontStart;
  for (; at < g.FrontEnd && g.Front[at] < p; ++at) g.Front[at - 1] = g.Front[at];
  g.Front[at - 1] = static_cast<int16_t>(p);
  --g.FrontStart;
}

// The positions that FindTwoSmallest would choose, lower first; their
// nodes leave the front. Gives the sum of their weights.
template <int Words>
uint64_t TakeTwoLightest(TWeightGroups<Words>& g, int& lo, int& hi) {
  const uint64_t lightest = g.FrontWeight;
  const int alone = g.Front[g.FrontStart];
  if (g.FrontEnd - g.FrontStart >= 2) {
    lo = alone;
    hi = g.Front[g.FrontStart + 1];
    g.FrontStart += 2;
    return 2 * lightest;
  }
  OpenFront(g);
  const int low = g.Front[g.FrontStart];
  int other = low;
  if (g.FrontEnd - g.FrontStart >= 2 && g.Front[g.FrontStart + 1] < alone) {
    other = g.Front[g.FrontStart + 1];
    g.Front[g.FrontStart + 1] = static_cast<int16_t>(low);
  }
  ++g.FrontStart;
  lo = std::min(alone, other);
  hi = std::max(alone, other);
  return lightest + g.FrontWeight;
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

template <int Words>
void StartLists(TWeightGroups<Words>& g, int leafGroups) {
  EndList(g.Groups[leafGroups]);
  EndList(g.Groups[kInnerGroups]);
  g.Leaf = 0;
  g.Inner = kInnerGroups;
  g.LastInner = kInnerGroups - 1;
  OpenFront(g);
}

// Groups leaves of weights below 256 (those of most small files) by
// weight, lightest first, without sorting: a weight's group is found from
// the set of the weights present.
template <int Words>
void GroupLightLeaves(TWeightGroups<Words>& g, const uint32_t* weights, int32_t n) {
  // The set is kept in registers: each weight is offered to every word.
  uint64_t present[4] = {};
  for (int32_t p = 0; p < n; ++p) {
    const uint64_t bit = uint64_t{1} << (weights[p] % 64);
    for (uint32_t w = 0; w < 4; ++w) present[w] |= weights[p] / 64 == w ? bit : 0;
  }
  uint8_t groupOf[256];
  int at = 0;
  for (int w = 0; w < 4; ++w)
    for (uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
      const int weight = w * 64 + std::countr_zero(bits);
      g.Groups[at] = TWeightGroup<Words>{static_cast<uint64_t>(weight), {}};
      groupOf[weight] = static_cast<uint8_t>(at++);
    }
  for (int32_t p = 0; p < n; ++p) {
    const int group = groupOf[weights[p]];
    Include(g.Groups[group].Positions, p);
    g.GroupAt[p] = static_cast<int16_t>(group);
  }
  StartLists(g, at);
}

// Groups the leaves by weight, lightest first, after sorting them.
template <int Words>
void GroupSortedLeaves(TWeightGroups<Words>& g, const uint32_t* weights, int32_t n) {
  uint64_t keys[256];  // weight, then position
  for (int32_t p = 0; p < n; ++p) keys[p] = uint64_t{weights[p]} << 8 | p;
  SortByWeight(keys, n);
  // A key of another weight than the one before starts the next group,
  // whose positions are cleared ahead: no branch on the weights.
  int at = -1;
  uint64_t weight = UINT64_MAX;
  g.Groups[0].Positions = {};
  for (int32_t k = 0; k < n; ++k) {
    const int p = static_cast<int>(keys[k] & 0xFF);
    at += (keys[k] >> 8) != weight;
    weight = keys[k] >> 8;
    TWeightGroup<Words>& group = g.Groups[at];
    group.Weight = weight;
    Include(group.Positions, p);
    g.GroupAt[p] = static_cast<int16_t>(at);
    g.Groups[at + 1].Positions = {};
  }
  StartLists(g, at + 1);
}

// Groups the leaves at positions 0 to n - 1 by weight.
template <int Words>
void GroupLeaves(TWeightGroups<Words>& g, const TkelPUzelArray& nodes, int32_t n) {
  uint32_t weights[256];
  uint32_t heaviest = 0;
  for (int32_t p = 0; p < n; ++p) {
    weights[p] = nodes.Items[p]->Weight;
    heaviest = std::max(heaviest, weights[p]);
  }
  if (heaviest < 256)
    GroupLightLeaves(g, weights, n);
  else
    GroupSortedLeaves(g, weights, n);
}

// Puts a new inner node into the last inner group where that is of its
// weight and still to come, else into a new one after it. Only a sum with
// a weight of 0 can join the front.
template <int Words>
void AddInner(TWeightGroups<Words>& g, uint64_t weight, int p) {
  if (weight == g.FrontWeight) {
    g.GroupAt[p] = static_cast<int16_t>(g.FrontInner >= 0 ? g.FrontInner : g.FrontLeaf);
    InsertFront(g, p);
    return;
  }
  if (g.Inner > g.LastInner || g.Groups[g.LastInner].Weight != weight) {
    ++g.LastInner;
    g.Groups[g.LastInner].Weight = weight;
    EndList(g.Groups[g.LastInner + 1]);
  }
  Include(g.Groups[g.LastInner].Positions, p);
  g.GroupAt[p] = static_cast<int16_t>(g.LastInner);
}

// The node at `from`, the last position in use, moves to `to`. In the front
// `from` is the highest position.
template <int Words>
void MoveNode(TWeightGroups<Words>& g, int from, int to) {
  const int32_t group = g.GroupAt[from];
  g.GroupAt[to] = static_cast<int16_t>(group);
  if (InFront(g, group)) {
    --g.FrontEnd;
    InsertFront(g, to);
    return;
  }
  Exclude(g.Groups[group].Positions, from);
  Include(g.Groups[group].Positions, to);
}

// BuildTreeByGroups for leaves at positions below Words * 64.
template <int Words>
PUzel BuildTreeInGroups(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block) {
  TWeightGroups<Words> g;
  GroupLeaves(g, nodes, n);
  while (n > 1) {
    int lo, hi;
    const uint64_t weight = TakeTwoLightest(g, lo, hi);
    --n;
    Merge(nodes, lo, hi, n, block);
    if (hi != n) MoveNode(g, n, hi);
    AddInner(g, weight, lo);
    if (g.FrontStart == g.FrontEnd) OpenFront(g);
  }
  nodes.Length = n;
  return nodes.Items[0];
}

}  // namespace

PUzel BuildTreeByGroups(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block) {
  if (n <= 64) return BuildTreeInGroups<1>(nodes, n, block);
  if (n <= 128) return BuildTreeInGroups<2>(nodes, n, block);
  if (n <= 192) return BuildTreeInGroups<3>(nodes, n, block);
  return BuildTreeInGroups<4>(nodes, n, block);
}

PUzel BuildTree(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block) {
  // Below about 16 leaves the scans are quicker. Over the trees of 16 to
  // 48 leaves of 5000 small files, each built once as a call does, the
  // groups took 0.6-1.05 us a tree and the scans 0.8-2.3; a benchmark that
  // builds one tree again and again favours the scans, whose branches the
  // processor then learns.
  constexpr int32_t kGroupsFrom = 16;
  uint64_t total = 0;
  for (int32_t p = 0; p < n; ++p) total += nodes.Items[p]->Weight;
  if (n < kGroupsFrom || total > UINT32_MAX) return BuildTreeByScans(nodes, n, block);
  return BuildTreeByGroups(nodes, n, block);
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

TCodeTable CodesOf(const TOwnedTree& tree) {
  // Each node of the block comes after its children, so a pass from the
  // root at its end down to its start gives every node its code before
  // its children extend it: no walk from node to node, and for a tree of
  // counts, whose leaves open the block, one branch that changes once.
  // The walk's turns are new to the branch predictor in every call: over
  // the trees of 5000 small files it took 1.5 to 2.0 us a tree, the pass
  // 0.8 to 1.0 (the walk wins only over a tree it has been through many
  // times, as in a loop over one tree). A code past 64 bits sends the tree
  // to the walk that extends longer prefixes.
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
