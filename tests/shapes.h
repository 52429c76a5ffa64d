// Data of many shapes, each with the tree it is coded with, for the coder
// tests and the microbenchmarks; and the fast encoder over them in memory.
// Standard C++ and the coding unit only, for every build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "generators.h"
#include "huffman/codes.h"
#include "huffman/encode.h"
#include "huffman/tree.h"
#include "reference.h"

namespace test {

// A tree built by hand: a chain in which leaf i hangs at depth i + 1 (the
// last two at depth `leaves` - 1), so that codes reach 255 bits, deeper
// than any table of stored counts makes.
inline squeeze::TOwnedTree ChainTree(int leaves) {
  using squeeze::NewNode, squeeze::PUzel;
  squeeze::TNodeBlock block;
  squeeze::ReserveNodes(block, leaves);
  PUzel node = NewNode(block, static_cast<uint8_t>(leaves - 1), 1, nullptr, nullptr);
  for (int v = leaves - 2; v >= 0; --v) {
    PUzel leaf = NewNode(block, static_cast<uint8_t>(v), 1, nullptr, nullptr);
    node = NewNode(block, node->Symbol, leaf->Weight + node->Weight, leaf, node);
  }
  return squeeze::TOwnedTree(std::move(block), node);
}

// Data and the tree it is coded with: mostly the tree of its own counts,
// else one of counts it does not have.
struct TShape {
  std::string Name;
  std::unique_ptr<squeeze::TOwnedTree> Tree;
  std::string Data;
  squeeze::PUzel Root() const { return Tree->Root(); }
};

// Every shape, each a few tens to hundreds of kilobytes; most are several
// spans of the decoder's lanes long.
inline std::vector<TShape> Shapes() {
  std::vector<TShape> shapes;
  const auto withTree = [&](std::string name, squeeze::TOwnedTree tree, std::string data) {
    shapes.push_back({std::move(name), std::make_unique<squeeze::TOwnedTree>(std::move(tree)),
                      std::move(data)});
  };
  const auto fromData = [&](std::string name, std::string data) {
    squeeze::TOwnedTree tree = squeeze::TreeFromCounts(reference::Counts(data));
    withTree(std::move(name), std::move(tree), std::move(data));
  };
  const auto draw = [](size_t n, uint32_t seed, auto value) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(value(rng));
    return s;
  };

  fromData("two values", std::string(300000, 'x') + std::string(100000, 'y'));
  fromData("two values, one of them once", std::string(1000, 'x') + "y");
  fromData("skewed", Geometric(200000, 1, 0.25));
  fromData("steeply skewed", Geometric(50000, 42, 0.3));
  // Eight equal values: every code 3 bits long, so a decoder that starts
  // at a bit position that is not a multiple of 3 away never meets a
  // code boundary of the true decoding.
  fromData("codes of 3 bits", [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += static_cast<char>('a' + (i * 5 + i / 8) % 8);
    return s;
  }());
  fromData("random, all 256 values", RandomBytes(60000, 2));
  fromData("random", RandomBytes(70000, 3));
  fromData("all 256 with one dominant", [] {
    std::string s = RandomBytes(3000, 4) + std::string(60000, '\0');
    std::mt19937 rng(42);
    std::shuffle(s.begin(), s.end(), rng);
    return s;
  }());
  // Values of equal counts: codes of 2, 4, 5, 6 and 7 bits.
  for (const int values : {4, 16, 32, 64, 128})
    fromData(std::to_string(values) + " equal values",
             draw(100000, static_cast<uint32_t>(values),
                  [&](std::mt19937& rng) { return 'a' + rng() % values; }));
  fromData("text-like", [] {
    std::mt19937 rng(99);
    std::string s;
    const std::string words[] = {"the ", "packed ", "file ", "starts ", "with ", "magic\n"};
    while (s.size() < 200000) s += words[rng() % 6];
    return s;
  }());
  fromData("runs of skewed and random bytes", SkewedAndRandomRuns(200000));
  // Fibonacci counts: codes of 1 to 40-odd bits, more than 32 (as a
  // damaged or foreign table can make them), with uniform data over the
  // values, on consecutive values and on every fifth.
  withTree("fibonacci tree", squeeze::TreeFromCounts(reference::FibonacciCounts(45)),
           draw(30000, 99, [](std::mt19937& rng) { return rng() % 45; }));
  withTree("deep tree", squeeze::TreeFromCounts(reference::FibonacciCounts(45, 5)),
           draw(40000, 42, [](std::mt19937& rng) { return rng() % 45 * 5; }));
  // The chain: codes up to 255 bits, uniform and favouring the deep end.
  withTree("chain of 256 leaves", ChainTree(256), [] {
    std::mt19937 rng(99);
    std::string s;
    for (int i = 0; i < 20000; ++i) s += static_cast<char>(i % 3 ? rng() % 256 : 200 + rng() % 56);
    return s;
  }());
  return shapes;
}

// The fast encoder in memory, with the table of the data's counts: the bit
// stream and its fill bits, or nothing when a byte of the data has no code.
inline std::optional<reference::TStream> FastEncode(
    const std::string& data, squeeze::PUzel root,
    squeeze::TPairing pairing = squeeze::TPairing::Auto) {
  using namespace squeeze;
  const TEncodeTable table = MakeEncodeTable(CodesOf(root), reference::Counts(data), pairing);
  std::vector<uint8_t> out(data.size() * (table.MaxLength / 8 + 1) + 64);
  bits::TWriter w{out.data(), 0, 0};
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const uint32_t seen = EncodeBytes(table, bytes, data.size(), w);
  const int fill = static_cast<int>(bits::Close(w));
  if ((seen & kNoCode) != 0) return std::nullopt;
  return reference::TStream{std::string(out.data(), w.Out), fill};
}

}  // namespace test
