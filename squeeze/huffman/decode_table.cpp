// The decoder's lookup table (decode_table.h), filled by one walk of the
// tree, each leaf's range of prefixes at once; the multi-code entries front
// to back, each range of prefixes that share their first codes at once;
// the tables of codes of one length; the choice of the width; and the walk
// of the tree bit by bit for the longer codes.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "bitstream.h"
#include "decode_table.h"

namespace squeeze {
namespace {

// The multi-code entry of a code of `length` bits alone.
uint64_t SingleEntry(uint32_t symbol, uint32_t length) {
  return length | uint64_t{symbol} << 8 | uint64_t{1} << 56;
}

// What the walk that fills the entries saw: the lengths of the shortest
// and the longest code within the width (UINT32_MAX and 0 if none is) and
// whether any code is longer.
struct TWalked {
  uint32_t Shortest = UINT32_MAX;
  uint32_t Longest = 0;
  bool Longer = false;
};

// Fills the entries of every prefix by one walk of the tree: a leaf's
// whole range, Multi with its one code, or, at the table's width, the inner
// node where the walk of a longer code goes on. The walk keeps the right
// children along its path in a stack instead of a call per node.
TWalked FillEntries(PUzel root, TDecodeTable& table) {
  struct TPending {
    PUzel Node;
    uint32_t Code;
    uint32_t Depth;
  };
  const auto width = static_cast<uint32_t>(table.Bits);
  TPending pending[kLookupBits];  // one right child per level of the path
  uint32_t top = 0;
  TWalked walked;
  PUzel node = root;
  uint32_t code = 0, depth = 0;
  for (;;) {
    for (; node->Left != nullptr && depth < width; node = node->Left, code <<= 1, ++depth)
      pending[top++] = {node->Right, code << 1 | 1, depth + 1};
    if (node->Left == nullptr) {
      walked.Shortest = std::min(walked.Shortest, depth);
      walked.Longest = std::max(walked.Longest, depth);
      const uint32_t first = code << (width - depth);
      const uint32_t last = first + (1u << (width - depth));
      const uint64_t single = SingleEntry(node->Symbol, depth);
      for (uint32_t prefix = first; prefix < last; ++prefix) {
        table.Entry[prefix] = node->Symbol | depth << 8;
        table.Long[prefix] = nullptr;
        table.Multi[prefix] = single;
      }
    } else {
      table.Entry[code] = 0;
      table.Long[code] = node;
      table.Multi[code] = 0;
      walked.Longer = true;
    }
    if (top == 0) return walked;
    --top;
    node = pending[top].Node;
    code = pending[top].Code;
    depth = pending[top].Depth;
  }
}

// A code that may follow the first of an entry.
struct TShortCode {
  uint16_t Code;
  uint8_t Length;
  uint8_t Symbol;
};

// For each number of bits left after the first codes of an entry, from
// `Shortest` to the width less that, the codes that fit in them in the
// order of their values.
struct TCodesByRest {
  uint32_t Shortest;
  const TShortCode* Codes[kLookupBits + 1];
  uint32_t Count[kLookupBits + 1];
  TShortCode Storage[kLookupBits * 256];
};

// The codes of up to width - shortest bits from the filled Entry: each
// begins a range of Entry aligned to its size, 1 << shortest at least.
// Each shorter rest's list is the one before without the codes that no
// longer fit.
void SortByRest(const TDecodeTable& table, uint32_t shortest, TCodesByRest& byRest) {
  const auto width = static_cast<uint32_t>(table.Bits);
  const uint32_t longest = width - shortest;
  byRest.Shortest = shortest;
  TShortCode* list = byRest.Storage;
  uint32_t count = 0;
  for (uint32_t prefix = 0; prefix < (1u << width);) {
    const uint32_t entry = table.Entry[prefix];
    const uint32_t length = entry >> 8;
    if (length == 0 || length > longest) {
      prefix += 1u << shortest;
      continue;
    }
    const uint32_t left = width - length;
    list[count++] = {static_cast<uint16_t>(prefix >> left), static_cast<uint8_t>(length),
                     static_cast<uint8_t>(entry)};
    prefix += 1u << left;
  }
  for (uint32_t rest = longest;; --rest) {
    byRest.Codes[rest] = list;
    byRest.Count[rest] = count;
    if (rest == shortest) return;
    TShortCode* next = list + count;
    count = 0;
    for (const TShortCode* c = list; c != next; ++c)
      if (c->Length < rest) next[count++] = *c;
    list = next;
  }
}

// Whether another code may follow `count` codes, with `rest` bits left.
bool RoomForCode(const TCodesByRest& byRest, uint32_t rest, uint32_t count) {
  return count < kMultiSymbols && rest >= byRest.Shortest;
}

// The multi-code entries of the 1 << rest prefixes at `out`, which share
// the `count` codes of `entry` before their last `rest` bits, where
// another code may follow: `entry` where none ends within those bits, else
// `entry` with that code and (recursively) the ones behind it. The
// prefixes go in order, each written once, without a chain of lookups.
void FillMulti(const TCodesByRest& byRest, uint64_t* out, uint32_t rest, uint64_t entry,
               uint32_t count) {
  const uint64_t onePlus = entry + (uint64_t{1} << 56);
  const TShortCode* codes = byRest.Codes[rest];
  uint32_t at = 0;
  for (uint32_t i = 0; i < byRest.Count[rest]; ++i) {
    const TShortCode c = codes[i];
    const uint32_t left = rest - c.Length;
    const uint32_t first = uint32_t{c.Code} << left;
    const uint64_t withCode = onePlus + c.Length + (uint64_t{c.Symbol} << (8 + 8 * count));
    std::fill(out + at, out + first, entry);
    at = first + (1u << left);
    if (RoomForCode(byRest, left, count + 1))
      FillMulti(byRest, out + first, left, withCode, count + 1);
    else
      std::fill(out + first, out + at, withCode);
  }
  std::fill(out + at, out + (1u << rest), entry);
}

// Multi where two codes or more may fit in an entry: for each first code
// with room behind it, its range of prefixes from Entry by FillMulti (the
// others hold their one code already).
void FillMultiEntries(TDecodeTable& table, uint32_t shortest) {
  TCodesByRest byRest;
  SortByRest(table, shortest, byRest);
  const auto width = static_cast<uint32_t>(table.Bits);
  for (uint32_t prefix = 0; prefix < (1u << width);) {
    const uint32_t entry = table.Entry[prefix];
    const uint32_t length = entry >> 8;
    if (length == 0) {
      ++prefix;
      continue;
    }
    const uint32_t left = width - length;
    if (RoomForCode(byRest, left, 1))
      FillMulti(byRest, table.Multi + prefix, left, SingleEntry(entry & 0xFF, length), 1);
    prefix += 1u << left;
  }
}

// The depth of every leaf when all have one, up to 8; else 0.
uint32_t UniformDepth(PUzel node, uint32_t depth = 0) {
  if (node->Left == nullptr) return depth;
  if (depth == 8) return 0;
  const uint32_t left = UniformDepth(node->Left, depth + 1);
  return left != 0 && left == UniformDepth(node->Right, depth + 1) ? left : 0;
}

// UniformDepth from what the walk to the table's width saw: every leaf
// (of 256 leaves at most, one depth is 8 at most), or none (a table
// narrower than all codes), or leaves above the width and codes past it,
// which differ in length.
uint32_t UniformDepthOf(const TWalked& walked, PUzel root) {
  if (walked.Longer) return walked.Longest == 0 ? UniformDepth(root) : 0;
  return walked.Shortest == walked.Longest ? walked.Longest : 0;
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

uint64_t CodeBitsOf(const TOwnedTree& tree) {
  // Each inner node's weight counts every leaf below it once, so the sum of
  // those weights is that of weight times depth: one pass over the block
  // instead of a walk from node to node, where no sum wrapped around 2^32.
  const TNodeBlock& block = tree.Nodes();
  uint64_t leaves = 0, inner = 0;
  for (int32_t i = 0; i < block.Used; ++i) {
    const TUzel& node = block.Nodes[i];
    (node.Left == nullptr ? leaves : inner) += node.Weight;
  }
  return leaves <= UINT32_MAX ? inner : CodeBitsBelow(tree.Root(), 0);
}

int LookupBitsFor(PUzel root, uint64_t codeBits) {
  // Codes of one length go by bytes or groups; a table as wide as the
  // codes serves the few before a byte boundary and after the last group.
  const auto uniform = static_cast<int>(UniformDepth(root));
  if (uniform != 0) return std::max(uniform, kMinLookupBits);
  if (codeBits >= kWideStreamBits) return kLookupBits;
  // An entry for each 8 to 16 code bits, up to 1,024 entries; from 2^17
  // code bits (16 KB of stream) on, an entry for each 64 to 128: the
  // widths at which a table one bit wider costs more to fill than its
  // lookups save.
  const auto width = static_cast<int>(std::bit_width(codeBits));
  const int bits = width < 18 ? std::clamp(width - 4, kMinLookupBits, kSmallStreamBits)
                              : std::min(width - 7, kNarrowLookupBits);
  // Where no entry can hold two codes (all 256 values, as in compressed
  // data), a wider table serves only the rarer long codes, and one that
  // leaves the first-level cache slows every lookup; a narrower one sends
  // many codes the long way. A bit past the mean code, whatever the
  // stream's length, kSmallStreamBits at most.
  const auto shortest = static_cast<int>(ShortestCodeBelow(root, 0, UINT32_MAX));
  if (2 * shortest <= bits) return bits;
  const uint64_t symbols = std::max<uint64_t>(root->Weight, 1);
  const auto mean = static_cast<int>((codeBits + symbols - 1) / symbols);
  return std::clamp(mean + 1, kMinLookupBits, std::max(bits, kSmallStreamBits));
}

void MakeDecodeTable(PUzel root, TDecodeTable& table, int bits) {
  // Multi, then Entry and Long; 64 entries at least keep each aligned.
  static_assert(kMinLookupBits >= 6);
  const size_t entries = size_t{1} << bits;
  table.Storage = std::make_unique_for_overwrite<unsigned char[]>(entries * (8 + 4 + sizeof(PUzel)));
  table.Bits = bits;
  table.Multi = reinterpret_cast<uint64_t*>(table.Storage.get());
  table.Entry = reinterpret_cast<uint32_t*>(table.Multi + entries);
  table.Long = reinterpret_cast<PUzel*>(table.Entry + entries);
  const TWalked walked = FillEntries(root, table);
  const uint32_t shortest = walked.Shortest;
  // Codes of 7 bits or more in a table of 12 (all 256 values, as in packed
  // or compressed data) hold one code an entry, as filled.
  if (2 * shortest <= static_cast<uint32_t>(bits)) FillMultiEntries(table, shortest);
  table.FixedLength = 0;
  table.GroupLength = 0;
  const uint32_t length = UniformDepthOf(walked, root);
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
