#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "huffman/codes.h"
#include "huffman/counts.h"
#include "huffman/tree.h"
#include "reference.h"
#include "shapes.h"

namespace {

using namespace squeeze;

// Leaves of the given weights at positions 0, 1, 2, ... (symbol = position).
struct TLeaves {
  explicit TLeaves(const std::vector<uint32_t>& weights) {
    Nodes.Length = static_cast<int32_t>(weights.size());
    for (size_t i = 0; i < weights.size(); ++i) {
      Storage.push_back(TUzel{static_cast<uint8_t>(i), weights[i], nullptr, nullptr});
    }
    for (size_t i = 0; i < weights.size(); ++i) Nodes.Items[i] = &Storage[i];
  }
  std::vector<TUzel> Storage;
  TkelPUzelArray Nodes;
};

struct TTwoSmallestCase {
  std::vector<uint32_t> Weights;
  int32_t Smallest, Second;
};

TEST(FindTwoSmallest, TieRules) {
  const std::vector<TTwoSmallestCase> cases = {
      {{5, 3}, 1, 0},          {{3, 5}, 0, 1},       {{4, 4}, 1, 0},
      {{4, 4, 4, 4}, 1, 0},    {{3, 1, 2}, 1, 2},    {{2, 1, 1}, 2, 1},
      {{1, 2, 1}, 2, 0},       {{2, 2, 1, 1}, 3, 2}, {{2, 1, 2, 1}, 3, 1},
      {{5, 5, 1, 5, 1}, 4, 2}, {{0x80000000u, 0x7FFFFFFFu}, 1, 0},
  };
  for (const auto& c : cases) {
    TLeaves leaves(c.Weights);
    int32_t smallest = -1, second = -1;
    FindTwoSmallest(leaves.Nodes, leaves.Nodes.Length, smallest, second);
    EXPECT_EQ(smallest, c.Smallest) << ::testing::PrintToString(c.Weights);
    EXPECT_EQ(second, c.Second) << ::testing::PrintToString(c.Weights);
  }
}

std::map<char, std::string> CodesOfText(const std::string& text) {
  TOwnedTree tree(TreeFromCounts(reference::Counts(text)));
  const TCodeTable codes = CodesOf(tree.Root());
  std::map<char, std::string> result;
  for (int v = 0; v < 256; ++v)
    if (reference::Counts(text)[v] != 0)
      result[static_cast<char>(v)] = reference::CodeString(codes[v]);
  return result;
}

// The scan as plainly written: each weight below the second smallest so far
// becomes the second or, when not above the smallest, the smallest.
void PlainTwoSmallest(const std::vector<uint32_t>& w, int32_t& smallest, int32_t& second) {
  smallest = w[0] < w[1] ? 0 : 1;
  second = 1 - smallest;
  for (int32_t p = 2; p < static_cast<int32_t>(w.size()); ++p) {
    if (w[p] >= w[second]) continue;
    if (w[p] > w[smallest]) {
      second = p;
    } else {
      second = smallest;
      smallest = p;
    }
  }
}

TEST(FindTwoSmallest, AgreesWithThePlainScan) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint32_t> weights(2 + rng() % 255);
    // Mostly few values, ties everywhere; now and then any 32-bit weights.
    const uint32_t range = round % 4 ? 1 + static_cast<uint32_t>(rng() % 8) : UINT32_MAX;
    for (auto& w : weights) w = static_cast<uint32_t>(rng() % range);
    TLeaves leaves(weights);
    int32_t smallest, second, plainSmallest, plainSecond;
    FindTwoSmallest(leaves.Nodes, leaves.Nodes.Length, smallest, second);
    PlainTwoSmallest(weights, plainSmallest, plainSecond);
    ASSERT_EQ(smallest, plainSmallest) << ::testing::PrintToString(weights);
    ASSERT_EQ(second, plainSecond) << ::testing::PrintToString(weights);
  }
}

TEST(BuildTree, CodesOfWorkedExamples) {
  using TCodes = std::map<char, std::string>;
  EXPECT_EQ(CodesOfText("abcd"), (TCodes{{'a', "00"}, {'b', "01"}, {'c', "11"}, {'d', "10"}}));
  EXPECT_EQ(CodesOfText("abracadabra"),
            (TCodes{{'a', "0"}, {'b', "100"}, {'c', "1010"}, {'d', "1011"}, {'r', "11"}}));
  EXPECT_EQ(CodesOfText("abc"), (TCodes{{'a', "00"}, {'b', "01"}, {'c', "1"}}));
  EXPECT_EQ(CodesOfText("ab"), (TCodes{{'a', "0"}, {'b', "1"}}));
  // The heavier value gets the 0 because it stands at the lower position.
  EXPECT_EQ(CodesOfText("aaab"), (TCodes{{'a', "0"}, {'b', "1"}}));
  EXPECT_EQ(CodesOfText("aaaa"), (TCodes{{'a', ""}}));
}

TEST(BuildTree, AbcdMergesReorderTheArray) {
  TkelPUzelArray nodes;
  uint8_t lastSymbol = 0;
  TNodeBlock block;
  BuildLeaves(reference::Counts("abcd"), nodes, lastSymbol, block);
  ASSERT_EQ(nodes.Length, 4);
  EXPECT_EQ(lastSymbol, 3);
  const PUzel root = BuildTree(nodes, nodes.Length, block);
  // root = ((a b) (d c)): the last node moved into the freed position.
  EXPECT_EQ(root->Weight, 4u);
  EXPECT_EQ(root->Symbol, 'c');
  EXPECT_EQ(root->Left->Left->Symbol, 'a');
  EXPECT_EQ(root->Left->Right->Symbol, 'b');
  EXPECT_EQ(root->Right->Left->Symbol, 'd');
  EXPECT_EQ(root->Right->Right->Symbol, 'c');
  EXPECT_EQ(nodes.Items[1], nullptr);
}

TEST(BuildTree, AllValuesOnce) {
  TFreqTable counts;
  counts.fill(1);
  TkelPUzelArray nodes;
  uint8_t lastSymbol = 0;
  TNodeBlock block;
  BuildLeaves(counts, nodes, lastSymbol, block);
  EXPECT_EQ(lastSymbol, 255);
  EXPECT_EQ(nodes.Length, 256);
  const PUzel root = BuildTree(nodes, nodes.Length, block);
  const TCodeTable codes = CodesOf(root);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(codes[v].Length, 8u) << v;
  const std::map<int, std::string> some = {{0, "00000000"}, {1, "00000001"}, {2, "00000011"},
                                           {3, "00000111"}, {8, "11111111"}, {254, "00000110"},
                                           {255, "00000010"}};
  for (const auto& [v, code] : some) EXPECT_EQ(reference::CodeString(codes[v]), code) << v;
}

TEST(BuildTree, WeightsAreUnsigned32BitAndWrap) {
  TFreqTable counts{};
  counts[1] = 0xFFFFFFFFu;
  counts[2] = 0xFFFFFFFFu;
  counts[3] = 5;
  TOwnedTree tree(TreeFromCounts(counts));
  EXPECT_EQ(tree.Root()->Weight, 3u);
  const TCodeTable codes = CodesOf(tree.Root());
  EXPECT_EQ(reference::CodeString(codes[1]), "0");
  EXPECT_EQ(reference::CodeString(codes[2]), "10");
  EXPECT_EQ(reference::CodeString(codes[3]), "11");
}

TEST(BuildTree, FibonacciCountsGiveCodesLongerThan32Bits) {
  // 36 Fibonacci counts still fit in 24 bits: a real source can have them.
  const TFreqTable counts = reference::FibonacciCounts(36);
  ASSERT_EQ(StoredCounts(counts), counts);
  TOwnedTree tree(TreeFromCounts(counts));
  const TCodeTable codes = CodesOf(tree.Root());
  uint32_t longest = 0;
  for (const TCode& c : codes) longest = std::max(longest, c.Length);
  EXPECT_GT(longest, 32u);
  // A prefix code: no code is the start of another.
  for (int x = 0; x < 36; ++x) {
    for (int y = 0; y < 36; ++y) {
      if (x != y) {
        EXPECT_NE(reference::CodeString(codes[y]).rfind(reference::CodeString(codes[x]), 0), 0u);
      }
    }
  }
}

bool SameTree(PUzel a, PUzel b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Symbol == b->Symbol && a->Weight == b->Weight && SameTree(a->Left, b->Left) &&
         SameTree(a->Right, b->Right);
}

// Every nonzero count gets a leaf, in ascending order of value, and the
// leaves are the first nodes of the block.
TEST(BuildLeaves, OneLeafPerNonzeroCountInOrder) {
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; ++round) {
    TFreqTable counts{};
    const uint32_t present = static_cast<uint32_t>(rng() % 9);  // in 8
    for (auto& c : counts)
      if (rng() % 8 < present) c = 1 + rng() % 1000;
    TkelPUzelArray nodes{};
    TNodeBlock block;
    uint8_t lastSymbol;
    BuildLeaves(counts, nodes, lastSymbol, block);
    int32_t p = 0;
    for (int v = 0; v < 256; ++v) {
      if (counts[v] == 0) continue;
      ASSERT_LT(p, nodes.Length);
      EXPECT_EQ(nodes.Items[p], &block.Nodes[p]);
      EXPECT_EQ(nodes.Items[p]->Symbol, v);
      EXPECT_EQ(nodes.Items[p]->Weight, counts[v]);
      EXPECT_EQ(nodes.Items[p]->Left, nullptr);
      EXPECT_EQ(nodes.Items[p]->Right, nullptr);
      ++p;
    }
    EXPECT_EQ(nodes.Length, p);
    EXPECT_EQ(block.Used, p);
    EXPECT_EQ(lastSymbol, static_cast<uint8_t>(p - 1));
  }
}

using TBuild = PUzel (*)(TkelPUzelArray&, int32_t, TNodeBlock&);

// The merges made from weight groups, directly and through BuildTree,
// against those of the scans: for every number of leaves (sets of one, two
// and four words), on counts full of ties (as in small files) and on any
// counts, weights below 256 and above, sums up to 2^32 - 1 and beyond (where
// BuildTree takes the scans).
TEST(BuildTree, GroupsMergeAsTheScansDo) {
  std::mt19937 rng(11);
  std::vector<int> values(256);
  for (int v = 0; v < 256; ++v) values[v] = v;
  for (int round = 0; round < 20000; ++round) {
    const uint32_t range = round % 5 == 0   ? 1 << 22
                           : round % 5 == 1 ? 1 + static_cast<uint32_t>(rng() % 3)
                           : round % 5 == 2 ? 200 + static_cast<uint32_t>(rng() % 100)
                                            : 1 + static_cast<uint32_t>(rng() % 40);
    std::shuffle(values.begin(), values.end(), rng);
    const int present = 2 + round % 255;
    TFreqTable counts{};
    uint64_t total = 0;
    for (int k = 0; k < present; ++k) total += counts[values[k]] = 1 + rng() % range;
    if (round % 11 == 0) {  // a weight of 4 bytes
      total += (uint64_t{1} << 31) - counts[values[0]];
      counts[values[0]] = uint64_t{1} << 31;
    }
    if (round % 13 == 0) {  // the largest sum that does not wrap, or one past it
      const uint64_t rest = total - counts[values[1]];
      counts[values[1]] = UINT32_MAX - rest + (round % 26 == 0 ? 1 : 0);
      total = rest + counts[values[1]];
    }
    std::vector<TBuild> forms = {BuildTree};
    if (total <= UINT32_MAX) forms.push_back(BuildTreeByGroups);
    for (const TBuild build : forms) {
      TkelPUzelArray fast{}, plain{};
      TNodeBlock fastBlock, plainBlock;
      uint8_t lastSymbol;
      BuildLeaves(counts, fast, lastSymbol, fastBlock);
      BuildLeaves(counts, plain, lastSymbol, plainBlock);
      const PUzel fastRoot = build(fast, fast.Length, fastBlock);
      const PUzel plainRoot = BuildTreeByScans(plain, plain.Length, plainBlock);
      ASSERT_TRUE(SameTree(fastRoot, plainRoot)) << ::testing::PrintToString(counts);
      ASSERT_EQ(fast.Length, 1);
      ASSERT_EQ(fastBlock.Used, 2 * present - 1);
      for (int p = 1; p < 256; ++p) ASSERT_EQ(fast.Items[p], nullptr);
    }
  }
}

// Weights of 0, which no count gives but the groups take: a sum then
// equals the lightest weight and joins its group.
TEST(BuildTree, GroupsTakeWeightsOfZero) {
  std::mt19937 rng(13);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint32_t> weights(2 + rng() % 255);
    for (auto& w : weights) w = static_cast<uint32_t>(rng() % 3);
    TLeaves fast(weights), plain(weights);
    TNodeBlock fastBlock, plainBlock;
    ReserveNodes(fastBlock, fast.Nodes.Length);
    ReserveNodes(plainBlock, plain.Nodes.Length);
    const PUzel fastRoot = BuildTreeByGroups(fast.Nodes, fast.Nodes.Length, fastBlock);
    const PUzel plainRoot = BuildTreeByScans(plain.Nodes, plain.Nodes.Length, plainBlock);
    ASSERT_TRUE(SameTree(fastRoot, plainRoot)) << ::testing::PrintToString(weights);
  }
}

// A tree of random shape over the given values, each leaf once: chains
// deeper than 64 levels as well as bushy parts. Inner nodes take the value
// of their Right child, as built trees do.
PUzel RandomShape(const std::vector<uint8_t>& values, std::mt19937& rng, TNodeBlock& block) {
  if (values.size() == 1) return NewNode(block, values[0], 1, nullptr, nullptr);
  const size_t n = values.size();
  const size_t left = rng() % 2 ? 1 + rng() % (n - 1) : (rng() % 2 ? 1 : n - 1);
  PUzel l = RandomShape({values.begin(), values.begin() + left}, rng, block);
  PUzel r = RandomShape({values.begin() + left, values.end()}, rng, block);
  return NewNode(block, r->Symbol, l->Weight + r->Weight, l, r);
}

TOwnedTree RandomTree(const std::vector<uint8_t>& values, std::mt19937& rng) {
  TNodeBlock block;
  ReserveNodes(block, static_cast<int32_t>(values.size()));
  PUzel root = RandomShape(values, rng, block);
  return TOwnedTree(std::move(block), root);
}

int Depth(PUzel node) {
  return node == nullptr || node->Left == nullptr ? 0
                                                  : 1 + std::max(Depth(node->Left), Depth(node->Right));
}

// The codes that AssignCodes gives from a prefix match the plain walk's,
// and no code has a bit set past its length.
void ExpectPlainCodes(PUzel root, const std::string& prefix, const std::string& what) {
  TCode start{};
  for (size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] == '1') start.Bits[i / 64] |= uint64_t{1} << (63 - i % 64);
  start.Length = static_cast<uint32_t>(prefix.size());
  TCodeTable codes{};
  AssignCodes(root, codes, start);
  std::array<std::string, 256> expected;
  reference::AssignCodes(root, expected, prefix);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(reference::CodeString(codes[v]), expected[v]) << what << ", value " << v;
    TCode clean{};
    clean.Length = codes[v].Length;
    for (uint32_t i = 0; i < clean.Length; ++i)
      clean.Bits[i / 64] |= codes[v].Bits[i / 64] & uint64_t{1} << (63 - i % 64);
    ASSERT_EQ(std::memcmp(clean.Bits, codes[v].Bits, sizeof clean.Bits), 0) << what << ", " << v;
  }
}

TEST(AssignCodes, MatchesThePlainWalk) {
  std::mt19937 rng(5);
  // Built trees: random counts, Fibonacci counts (codes of up to 46 bits).
  for (int round = 0; round < 2000; ++round) {
    TFreqTable counts{};
    const uint32_t present = 1 + static_cast<uint32_t>(rng() % 8);  // in 8
    for (auto& c : counts)
      if (rng() % 8 < present) c = 1 + rng() % (round % 2 ? 5 : 1 << 20);
    TOwnedTree tree(TreeFromCounts(counts));
    ExpectPlainCodes(tree.Root(), "", "counts of round " + std::to_string(round));
  }
  for (int values = 1; values <= 47; ++values) {
    TOwnedTree tree(TreeFromCounts(reference::FibonacciCounts(values, values < 43 ? 6 : 5)));
    ExpectPlainCodes(tree.Root(), "", std::to_string(values) + " Fibonacci counts");
  }
  // Trees made by hand: chains about the 64-bit mark and to 255 bits, and
  // random shapes; from an empty prefix and from prefixes about 64 bits.
  for (const int leaves : {1, 2, 3, 63, 64, 65, 66, 67, 128, 200, 256}) {
    TOwnedTree chain(test::ChainTree(leaves));
    ExpectPlainCodes(chain.Root(), "", "chain of " + std::to_string(leaves));
  }
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> values(1 + rng() % 256);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i);
    std::shuffle(values.begin(), values.end(), rng);
    TOwnedTree tree(RandomTree(values, rng));
    const std::string name = "random shape of round " + std::to_string(round);
    ExpectPlainCodes(tree.Root(), "", name);
    for (const size_t bits : {size_t{1}, size_t{40}, size_t{63}, size_t{64}, size_t{65}}) {
      std::string prefix;
      for (size_t i = 0; i < bits; ++i) prefix += rng() % 2 ? '1' : '0';
      // A code holds 255 bits at most.
      if (tree.Root()->Left != nullptr && bits + Depth(tree.Root()->Right) <= 255)
        ExpectPlainCodes(tree.Root()->Right, prefix, name);
    }
  }
  ExpectPlainCodes(nullptr, "", "no tree");
}

// The pass over a tree's block gives the walk's codes: built trees (none
// for no values), codes about and past 64 bits (chains, which the pass
// leaves to the walk) and random shapes.
TEST(CodesOf, BlockPassMatchesTheWalk) {
  std::mt19937 rng(9);
  std::vector<std::pair<std::string, TOwnedTree>> trees;
  trees.emplace_back("no values", TreeFromCounts(TFreqTable{}));
  for (int round = 0; round < 500; ++round) {
    TFreqTable counts{};
    const uint32_t present = 1 + static_cast<uint32_t>(rng() % 8);  // in 8
    for (auto& c : counts)
      if (rng() % 8 < present) c = 1 + rng() % (round % 2 ? 5 : 1 << 20);
    trees.emplace_back("counts of round " + std::to_string(round), TreeFromCounts(counts));
  }
  for (int values = 2; values <= 47; ++values)
    trees.emplace_back(std::to_string(values) + " Fibonacci counts",
                       TreeFromCounts(reference::FibonacciCounts(values, values < 43 ? 6 : 5)));
  for (const int leaves : {1, 2, 63, 64, 65, 66, 200, 256})
    trees.emplace_back("chain of " + std::to_string(leaves), test::ChainTree(leaves));
  for (int round = 0; round < 100; ++round) {
    std::vector<uint8_t> values(1 + rng() % 256);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i);
    std::shuffle(values.begin(), values.end(), rng);
    trees.emplace_back("random shape of round " + std::to_string(round), RandomTree(values, rng));
  }
  for (const auto& [what, tree] : trees) {
    const TCodeTable walked = CodesOf(tree.Root());
    const TCodeTable passed = CodesOf(tree);
    for (int v = 0; v < 256; ++v) {
      ASSERT_EQ(passed[v].Length, walked[v].Length) << what << ", value " << v;
      ASSERT_EQ(std::memcmp(passed[v].Bits, walked[v].Bits, sizeof walked[v].Bits), 0)
          << what << ", value " << v;
    }
  }
}

TEST(CountBytes, AddsToEveryValue) {
  TFreqTable counts{};
  const std::string text = "abracadabra";
  CountBytes(counts, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(counts, reference::Counts(text));
}

struct TStoredCase {
  std::map<int, uint64_t> Counts;
  std::map<int, uint64_t> Stored;
};

TEST(StoredCounts, ScalesOnlyWhenACountReaches2To24) {
  const uint64_t limit = uint64_t{1} << 24;
  const std::vector<TStoredCase> cases = {
      {{{1, limit - 1}, {7, 3}}, {{1, limit - 1}, {7, 3}}},              // fits: unchanged
      {{{1, limit}, {7, 3}}, {{1, limit >> 1}, {7, 1}}},                 // shift 1
      {{{1, limit * 5}, {2, 1}, {3, 64}}, {{1, limit * 5 >> 3}, {2, 1}, {3, 8}}},  // shift 3
      {{{0x61, limit + 9}}, {{0x60, 1}, {0x61, (limit + 9) >> 1}}},      // a lone value gains v ^ 1
      {{{0, limit * 2}}, {{0, limit >> 1}, {1, 1}}},
      {{{0x41, 1000}}, {{0x41, 1000}}},                                  // lone but fitting: as is
  };
  for (const auto& c : cases) {
    TFreqTable counts{}, expected{};
    for (const auto& [v, n] : c.Counts) counts[v] = n;
    for (const auto& [v, n] : c.Stored) expected[v] = n;
    EXPECT_EQ(StoredCounts(counts), expected);
  }
}

}  // namespace
