// Plain reference forms of the checksum, the counting and both coders,
// written for clarity: bits are held as strings of '0' and '1', one byte or
// one bit at a time. The fast forms of the library are checked against them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "huffman/codes.h"
#include "huffman/counts.h"
#include "huffman/tree.h"

namespace reference {

inline uint32_t Checksum(const std::string& data, uint32_t seed, bool invert) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    table[i] = v;
  }
  uint32_t r = seed;
  for (unsigned char b : data) r = ((r << 8) | b) ^ table[r >> 24];
  for (int k = 0; k < 4; ++k) r = (r << 8) ^ table[r >> 24];
  return invert ? ~r : r;
}

inline squeeze::TFreqTable Counts(const std::string& data) {
  squeeze::TFreqTable counts{};
  for (unsigned char b : data) ++counts[b];
  return counts;
}

// Fibonacci counts 1, 1, 2, 3, 5, ... for the values 0, step, 2 step, ...:
// a tree about as deep as it has leaves.
inline squeeze::TFreqTable FibonacciCounts(int values, int step = 1) {
  squeeze::TFreqTable counts{};
  uint64_t a = 1, b = 1;
  for (int v = 0; v < values; ++v) {
    counts[v * step] = a;
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  return counts;
}

inline std::string CodeString(const squeeze::TCode& code) {
  std::string bits;
  for (uint32_t i = 0; i < code.Length; ++i)
    bits += (code.Bits[i / 64] >> (63 - i % 64)) & 1 ? '1' : '0';
  return bits;
}

// The codes of a tree as strings of '0' and '1': depth first, both children
// before the node, a node's value taking the path to it, 0 for each step to
// a Left and 1 for each step to a Right, while its code is still empty.
inline void AssignCodes(squeeze::PUzel node, std::array<std::string, 256>& codes,
                        const std::string& prefix) {
  if (node == nullptr) return;
  AssignCodes(node->Left, codes, prefix + '0');
  AssignCodes(node->Right, codes, prefix + '1');
  if (codes[node->Symbol].empty()) codes[node->Symbol] = prefix;
}

// The encoder's group size by its definition: the most items, up to 7
// (codes, or pairs of codes when perItem is 2), whose code lengths, drawn
// independently by the values' shares of `present`, sum to at least
// wordBits - 7 bits in at most one group in 64; 1 when nothing is present.
inline uint32_t GroupSize(const squeeze::TCodeTable& codes, const squeeze::TFreqTable& present,
                          uint32_t perItem, uint32_t wordBits) {
  const uint32_t fits = wordBits - 7;
  double total = 0;
  for (uint64_t c : present) total += static_cast<double>(c);
  if (total == 0) return 1;
  std::vector<double> sums(fits + 1);  // shares of each sum, the last for all from fits on
  sums[0] = 1;
  uint32_t best = 1;
  for (uint32_t items = 1; items <= 7; ++items) {
    for (uint32_t k = 0; k < perItem; ++k) {
      std::vector<double> next(fits + 1);
      for (uint32_t a = 0; a <= fits; ++a)
        for (int v = 0; v < 256; ++v)
          next[std::min(a + codes[v].Length, fits)] +=
              sums[a] * static_cast<double>(present[v]) / total;
      sums = next;
    }
    if (sums[fits] > 1.0 / 64) break;
    best = items;
  }
  return best;
}

struct TStream {
  std::string Bytes;
  int Fill;
};

// The codes of all bytes one after another, eight bits to a byte with the
// first bit highest, the last byte completed with zero bits.
inline TStream Encode(const std::string& data, const squeeze::TCodeTable& codes) {
  std::string bits;
  for (unsigned char b : data) bits += CodeString(codes[b]);
  TStream stream{"", 0};
  while (bits.size() % 8 != 0) {
    bits += '0';
    ++stream.Fill;
  }
  for (size_t i = 0; i < bits.size(); i += 8) {
    int byte = 0;
    for (size_t k = 0; k < 8; ++k) byte = byte * 2 + (bits[i + k] - '0');
    stream.Bytes += static_cast<char>(byte);
  }
  return stream;
}

// Walks the tree bit by bit; codes must end before the fill bits, and an
// incomplete last code is dropped. The tree has at least two leaves.
inline std::string Decode(const std::string& stream, squeeze::PUzel root, int fill) {
  std::string bits;
  for (unsigned char b : stream)
    for (int k = 7; k >= 0; --k) bits += (b >> k) & 1 ? '1' : '0';
  const size_t limit = bits.size() > static_cast<size_t>(fill) ? bits.size() - fill : 0;
  std::string out;
  size_t pos = 0;
  while (pos < limit) {
    squeeze::PUzel node = root;
    size_t p = pos;
    while (node->Left != nullptr && p < limit) node = bits[p++] == '1' ? node->Right : node->Left;
    if (node->Left != nullptr) break;
    out += static_cast<char>(node->Symbol);
    pos = p;
  }
  return out;
}

}  // namespace reference
