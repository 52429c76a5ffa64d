// The decoder's lookup table, filled by one walk of the tree, each leaf's
// range of prefixes at once; the multi-code entries by chains of single
// lookups; and the walk of the tree bit by bit for the longer codes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "../guarded_file.h"
#include "bitstream.h"
#include "decode_internal.h"

namespace squeeze {
namespace {

// Fills the entries of every prefix that begins with the code of `node`
// (its `depth` bits in `code`): a leaf's whole range or, at the table's
// width, the inner node where the walk of a longer code goes on. `shortest`
// comes out as the shortest code's length, if below its value going in.
void FillEntries(PUzel node, uint32_t code, uint32_t depth, TDecodeTable& table,
                 uint32_t& shortest) {
  const auto width = static_cast<uint32_t>(table.Bits);
  if (node->Left == nullptr) {
    shortest = std::min(shortest, depth);
    const uint32_t first = code << (width - depth);
    const uint32_t last = first + (1u << (width - depth));
    for (uint32_t prefix = first; prefix < last; ++prefix) {
      table.Entry[prefix] = node->Symbol | depth << 8;
      table.Long[prefix] = nullptr;
    }
  } else if (depth == width) {
    table.Entry[code] = 0;
    table.Long[code] = node;
  } else {
    FillEntries(node->Left, code << 1, depth + 1, table, shortest);
    FillEntries(node->Right, code << 1 | 1, depth + 1, table, shortest);
  }
}

// The whole codes within the prefix's bits, up to kMultiSymbols, found by
// single lookups one after another: a code found from bit `used` on counts
// when it ends within the prefix (the bits past its end are zeros).
uint64_t MultiEntry(const TDecodeTable& table, uint32_t prefix) {
  const auto width = static_cast<uint32_t>(table.Bits);
  const uint32_t mask = (1u << width) - 1;
  uint32_t used = 0, count = 0;
  uint64_t symbols = 0;
  for (; count < kMultiSymbols; ++count) {
    const uint32_t entry = table.Entry[(prefix << used) & mask];
    const uint32_t length = entry >> 8;
    if (length == 0 || used + length > width) break;
    symbols |= uint64_t{entry & 0xFF} << (8 * count);
    used += length;
  }
  return used | symbols << 8 | uint64_t{count} << 56;
}

// MultiEntry where no two codes fit in the table's width: the one code of
// the entry, if it ends within the prefix.
uint64_t SingleEntry(uint32_t entry) {
  const uint32_t length = entry >> 8;
  if (length == 0) return 0;
  return length | uint64_t{entry & 0xFF} << 8 | uint64_t{1} << 56;
}

// The depth of every leaf when all have one, up to 8; else 0.
uint32_t UniformDepth(PUzel node, uint32_t depth = 0) {
  if (node->Left == nullptr) return depth;
  if (depth == 8) return 0;
  const uint32_t left = UniformDepth(node->Left, depth + 1);
  return left != 0 && left == UniformDepth(node->Right, depth + 1) ? left : 0;
}

// symbols[code] for every code of a tree of uniform depth.
void CollectSymbols(PUzel node, uint32_t code, uint8_t* symbols) {
  if (node->Left == nullptr) {
    symbols[code] = node->Symbol;
    return;
  }
  CollectSymbols(node->Left, code << 1, symbols);
  CollectSymbols(node->Right, code << 1 | 1, symbols);
}

// Expand, Bytes or Symbols for codes that all have `length` bits.
void FillUniform(PUzel root, uint32_t length, TDecodeTable& table) {
  uint8_t symbols[256];
  CollectSymbols(root, 0, symbols);
  const bool inBytes = 8 % length == 0;
  table.FixedLength = inBytes ? length : 0;
  table.GroupLength = inBytes ? 0 : length;
  if (!inBytes) {
    std::memcpy(table.Symbols, symbols, size_t{1} << length);
    return;
  }
  const uint32_t mask = (1u << length) - 1;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint64_t expanded = 0;  // the byte's codes from its top bits down
    for (uint32_t k = 0; k < 8 / length; ++k)
      expanded |= uint64_t{symbols[(byte >> (8 - length * (k + 1))) & mask]} << 8 * k;
    table.Expand[byte] = expanded;
    table.Bytes[byte] = static_cast<uint8_t>(expanded);
  }
}

// The length of the shortest code below `node`, if below `best`.
uint32_t ShortestCodeBelow(PUzel node, uint32_t depth, uint32_t best) {
  if (node->Left == nullptr) return std::min(depth, best);
  if (depth + 1 >= best) return best;  // nothing shorter below
  best = ShortestCodeBelow(node->Left, depth + 1, best);
  return ShortestCodeBelow(node->Right, depth + 1, best);
}

uint64_t CodeBitsBelow(PUzel node, uint64_t depth) {
  if (node->Left == nullptr) return node->Weight * depth;
  return CodeBitsBelow(node->Left, depth + 1) + CodeBitsBelow(node->Right, depth + 1);
}

// From this many code bits (256 KiB of stream) on, the table of kLookupBits
// and the spans of lanes: their 470 KiB of table and work space are then
// less than the stream.
constexpr uint64_t kWideStreamBits = uint64_t{1} << 21;

}  // namespace

uint64_t CodeBitsOf(PUzel root) { return CodeBitsBelow(root, 0); }

int LookupBitsFor(PUzel root, uint64_t codeBits) {
  // Codes of one length go by bytes or groups; a table as wide as the
  // codes serves the few before a byte boundary and after the last group.
  const auto uniform = static_cast<int>(UniformDepth(root));
  if (uniform != 0) return std::max(uniform, kMinLookupBits);
  if (codeBits >= kWideStreamBits) return kLookupBits;
  // An entry for each 16 to 32 code bits.
  const int bits =
      std::clamp(static_cast<int>(std::bit_width(codeBits)) - 5, kMinLookupBits, kNarrowLookupBits);
  // Where no entry can hold two codes (all 256 values, as in compressed
  // data), a wider table serves only the rarer long codes, and one that
  // leaves the first-level cache slows every lookup: a bit past the mean
  // code at most (kernels_bench SmallDecode: 6,000 such bytes take longer
  // at 11 bits than at 9, and longer still at 12).
  const auto shortest = static_cast<int>(ShortestCodeBelow(root, 0, UINT32_MAX));
  if (2 * shortest <= bits) return bits;
  const uint64_t symbols = std::max<uint64_t>(root->Weight, 1);
  const auto mean = static_cast<int>((codeBits + symbols - 1) / symbols);
  return std::clamp(mean + 1, kMinLookupBits, bits);
}

void MakeDecodeTable(PUzel root, TDecodeTable& table, int bits) {
  // Multi, then Entry and Long; 64 entries at least keep each aligned.
  static_assert(kMinLookupBits >= 6);
  const size_t entries = size_t{1} << bits;
  table.Storage.reset(AllocateOrHalt<unsigned char>(entries * (8 + 4 + sizeof(PUzel))));
  table.Bits = bits;
  table.Multi = reinterpret_cast<uint64_t*>(table.Storage.get());
  table.Entry = reinterpret_cast<uint32_t*>(table.Multi + entries);
  table.Long = reinterpret_cast<PUzel*>(table.Entry + entries);
  uint32_t shortest = UINT32_MAX;
  FillEntries(root, 0, 0, table, shortest);
  // Codes of 7 bits or more in a table of 12 (all 256 values, as in packed
  // or compressed data) hold one code an entry: no chains to follow.
  if (2 * shortest > static_cast<uint32_t>(bits)) {
    for (uint32_t prefix = 0; prefix < (1u << bits); ++prefix)
      table.Multi[prefix] = SingleEntry(table.Entry[prefix]);
  } else {
    for (uint32_t prefix = 0; prefix < (1u << bits); ++prefix)
      table.Multi[prefix] = MultiEntry(table, prefix);
  }
  table.FixedLength = 0;
  table.GroupLength = 0;
  const uint32_t length = UniformDepth(root);
  if (length != 0) FillUniform(root, length, table);
}

int DecodeSymbol(PUzel node, const uint8_t* data, uint64_t& pos, uint64_t limit) {
  uint64_t p = pos;
  while (node->Left != nullptr) {
    if (p >= limit) return -1;
    node = bits::BitAt(data, p++) ? node->Right : node->Left;
  }
  pos = p;
  return node->Symbol;
}

}  // namespace squeeze
