// The decoder's lookup table, filled by one walk of the tree, each leaf's
// range of prefixes at once; the multi-code entries by chains of single
// lookups; and the walk of the tree bit by bit for the longer codes.
#include "bitstream.h"
#include "decode_internal.h"

namespace squeeze {
namespace {

// Fills the entries of every prefix that begins with the code of `node`
// (its `depth` bits in `code`): a leaf's whole range or, at kLookupBits
// bits, the inner node where the walk of a longer code goes on.
void FillEntries(PUzel node, uint32_t code, uint32_t depth, TDecodeTable& table) {
  if (node->Left == nullptr) {
    const uint32_t first = code << (kLookupBits - depth);
    const uint32_t last = first + (1u << (kLookupBits - depth));
    for (uint32_t prefix = first; prefix < last; ++prefix) {
      table.Entry[prefix] = node->Symbol | depth << 8;
      table.Long[prefix] = nullptr;
    }
  } else if (depth == kLookupBits) {
    table.Entry[code] = 0;
    table.Long[code] = node;
  } else {
    FillEntries(node->Left, code << 1, depth + 1, table);
    FillEntries(node->Right, code << 1 | 1, depth + 1, table);
  }
}

// The whole codes within the prefix's bits, up to kMultiSymbols, found by
// single lookups one after another: a code found from bit `used` on counts
// when it ends within the prefix (the bits past its end are zeros).
uint64_t MultiEntry(const TDecodeTable& table, uint32_t prefix) {
  constexpr uint32_t kMask = (1u << kLookupBits) - 1;
  uint32_t used = 0, count = 0;
  uint64_t symbols = 0;
  for (; count < kMultiSymbols; ++count) {
    const uint32_t entry = table.Entry[(prefix << used) & kMask];
    const uint32_t length = entry >> 8;
    if (length == 0 || used + length > kLookupBits) break;
    symbols |= uint64_t{entry & 0xFF} << (8 * count);
    used += length;
  }
  return used | symbols << 8 | uint64_t{count} << 56;
}

}  // namespace

void MakeDecodeTable(PUzel root, TDecodeTable& table) {
  FillEntries(root, 0, 0, table);
  for (uint32_t prefix = 0; prefix < (1u << kLookupBits); ++prefix)
    table.Multi[prefix] = MultiEntry(table, prefix);
  const uint32_t length = table.Entry[0] >> 8;
  bool fixed = length == 1 || length == 2 || length == 4 || length == 8;
  for (uint32_t prefix = 0; prefix < (1u << kLookupBits); ++prefix)
    fixed = fixed && table.Entry[prefix] >> 8 == length;
  table.FixedLength = fixed ? length : 0;
  if (!fixed) return;
  const uint32_t mask = (1u << length) - 1;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint64_t symbols = 0;  // the byte's codes from its top bits down
    for (uint32_t k = 0; k < 8 / length; ++k) {
      const uint32_t code = (byte >> (8 - length * (k + 1))) & mask;
      symbols |= uint64_t{static_cast<uint8_t>(table.Entry[code << (kLookupBits - length)])}
                 << 8 * k;
    }
    table.Expand[byte] = symbols;
    table.Bytes[byte] = static_cast<uint8_t>(symbols);
  }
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
