// Building the code tree (tree.h): the leaves from the counts, and the
// merges, by scans of every position or by groups of one weight.
#include "tree.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace squeeze {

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
template <int kWords>
struct TPositions {
  uint64_t Bits[kWords];
};

template <int kWords>
void Include(TPositions<kWords>& set, unsigned p) {
  set.Bits[p / 64] |= uint64_t{1} << (p % 64);
}

template <int kWords>
void Exclude(TPositions<kWords>& set, unsigned p) {
  set.Bits[p / 64] &= ~(uint64_t{1} << (p % 64));
}

template <int kWords>
struct TWeightGroup {
  uint64_t Weight;
  TPositions<kWords> Positions;
};

// The leaves' groups from 0, the inner nodes' from kInnerGroups; each
// list's last group is followed by an empty one heavier than any sum.
constexpr int kInnerGroups = 256 + 1;
constexpr int kFrontRoom = 2;

template <int kWords>
struct TWeightGroups {
  TWeightGroup<kWords> Groups[kInnerGroups + 255 + 1];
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

template <int kWords>
void EndList(TWeightGroup<kWords>& group) {
  group = TWeightGroup<kWords>{UINT64_MAX, {}};
}

template <int kWords>
bool InFront(const TWeightGroups<kWords>& g, int group) {
  return (group == g.FrontLeaf) | (group == g.FrontInner);
}

// The next groups of the lightest weight become the front.
template <int kWords>
void OpenFront(TWeightGroups<kWords>& g) {
  const TWeightGroup<kWords>& leaf = g.Groups[g.Leaf];
  const TWeightGroup<kWords>& inner = g.Groups[g.Inner];
  const uint64_t weight = std::min(leaf.Weight, inner.Weight);
  const uint64_t fromLeaf = leaf.Weight == weight ? ~uint64_t{0} : 0;
  const uint64_t fromInner = inner.Weight == weight ? ~uint64_t{0} : 0;
  int16_t* out = g.Front + kFrontRoom;
  for (int w = 0; w < kWords; ++w)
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
template <int kWords>
void InsertFront(TWeightGroups<kWords>& g, int p) {
  int32_t at = g.FrontStart;
  for (; at < g.FrontEnd && g.Front[at] < p; ++at) g.Front[at - 1] = g.Front[at];
  g.Front[at - 1] = static_cast<int16_t>(p);
  --g.FrontStart;
}

// The positions that FindTwoSmallest would choose, lower first; their
// nodes leave the front. Gives the sum of their weights.
template <int kWords>
uint64_t TakeTwoLightest(TWeightGroups<kWords>& g, int& lo, int& hi) {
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

template <int kWords>
void StartLists(TWeightGroups<kWords>& g, int leafGroups) {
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
template <int kWords>
void GroupLightLeaves(TWeightGroups<kWords>& g, const uint32_t* weights, int32_t n) {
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
      g.Groups[at] = TWeightGroup<kWords>{static_cast<uint64_t>(weight), {}};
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
template <int kWords>
void GroupSortedLeaves(TWeightGroups<kWords>& g, const uint32_t* weights, int32_t n) {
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
    TWeightGroup<kWords>& group = g.Groups[at];
    group.Weight = weight;
    Include(group.Positions, p);
    g.GroupAt[p] = static_cast<int16_t>(at);
    g.Groups[at + 1].Positions = {};
  }
  StartLists(g, at + 1);
}

// Groups the leaves at positions 0 to n - 1 by weight.
template <int kWords>
void GroupLeaves(TWeightGroups<kWords>& g, const TkelPUzelArray& nodes, int32_t n) {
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
template <int kWords>
void AddInner(TWeightGroups<kWords>& g, uint64_t weight, int p) {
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
template <int kWords>
void MoveNode(TWeightGroups<kWords>& g, int from, int to) {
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

// BuildTreeByGroups for leaves at positions below kWords * 64.
template <int kWords>
PUzel BuildTreeInGroups(TkelPUzelArray& nodes, int32_t n, TNodeBlock& block) {
  TWeightGroups<kWords> g;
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
  // Below about 16 leaves the scans are quicker; from there on the groups
  // are, on trees each built once as a call does. A benchmark that builds
  // one tree again and again favours the scans, whose branches the
  // processor then learns.
  constexpr int32_t kGroupsFrom = 16;
  uint64_t total = 0;
  for (int32_t p = 0; p < n; ++p) total += nodes.Items[p]->Weight;
  if (n < kGroupsFrom || total > UINT32_MAX) return BuildTreeByScans(nodes, n, block);
  return BuildTreeByGroups(nodes, n, block);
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
