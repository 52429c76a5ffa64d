// The decoder looks up the next kLookupBits bits in a table that gives the
// symbol and its code length at once; longer codes continue with a walk of
// the tree from the node the table names. Input is decoded in large blocks:
// while more blocks follow, decoding stops 256 bits before the block's end,
// so the code under way is always complete (no code is longer than 255
// bits); in the last block every code must end before the fill bits.
#include "decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "bitstream.h"

namespace squeeze {
namespace {

constexpr size_t kInBlock = 256 * 1024;
constexpr size_t kOutBlock = 256 * 1024;
constexpr size_t kPadding = 8;   // readable zero bytes behind the data
constexpr uint64_t kLongestCode = 255;

void WriteRepeated(TGuardedFile& destination, uint8_t symbol, uint64_t count) {
  const size_t block = static_cast<size_t>(std::min<uint64_t>(count, kOutBlock));
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(block));
  std::memset(out.get(), symbol, block);
  for (; count > 0; count -= std::min<uint64_t>(count, block))
    WriteBytes(destination, out.get(), static_cast<size_t>(std::min<uint64_t>(count, block)));
}


// The leaf that the bits of prefix from position `from` on lead to, within
// kLookupBits bits; null when the code is longer. depth gets its length.
PUzel LeafWithin(PUzel root, uint32_t prefix, uint32_t from, uint32_t& depth) {
  PUzel node = root;
  uint32_t at = from;
  while (node->Left != nullptr && at < kLookupBits) {
    node = (prefix >> (kLookupBits - 1 - at)) & 1 ? node->Right : node->Left;
    ++at;
  }
  depth = at - from;
  return node->Left == nullptr ? node : nullptr;
}

uint32_t MultiEntry(PUzel root, uint32_t prefix) {
  uint32_t used = 0, symbols = 0, count = 0;
  while (count < kMultiSymbols) {
    uint32_t length;
    const PUzel leaf = LeafWithin(root, prefix, used, length);
    if (leaf == nullptr) break;
    symbols |= uint32_t{leaf->Symbol} << (8 * count);
    used += length;
    ++count;
  }
  return used | count << 6 | symbols << 8;
}

// One code the careful way: it must end at or before bit limit.
bool DecodeOne(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t limit,
               uint8_t*& out) {
  const uint32_t index = static_cast<uint32_t>(bits::Peek(data, pos) >> (64 - kLookupBits));
  const uint32_t entry = table.Entry[index];
  const uint32_t length = entry >> 8;
  if (length != 0) {
    if (pos + length > limit) return false;
    *out++ = static_cast<uint8_t>(entry);
    pos += length;
    return true;
  }
  uint64_t p = pos + kLookupBits;
  if (p > limit) return false;
  const int symbol = DecodeSymbol(table.Long[index], data, p, limit);
  if (symbol < 0) return false;
  *out++ = static_cast<uint8_t>(symbol);
  pos = p;
  return true;
}

// One round: four lookups from one 64-bit peek (4 x 12 <= 57 bits), each
// writing up to three symbols with one 4-byte store (16 bytes of room are
// needed). Returns false at a code longer than kLookupBits, with p at it.
inline bool Round(const TDecodeTable& table, const uint8_t* data, uint64_t& p, uint8_t*& o) {
  uint64_t buffer = bits::Peek(data, p);
  uint32_t used = 0;
  for (int k = 0; k < 4; ++k) {
    const uint32_t entry = table.Multi[buffer >> (64 - kLookupBits)];
    const uint32_t count = entry >> 6 & 3;
    if (count == 0) {
      p += used;
      return false;
    }
    const uint32_t symbols = entry >> 8;
    std::memcpy(o, &symbols, 4);
    o += count;
    buffer <<= entry & 63;
    used += entry & 63;
  }
  p += used;
  return true;
}

// Round, noting where each lookup began relative to `base` and `outBase`.
inline bool MarkedRound(const TDecodeTable& table, const uint8_t* data, uint64_t& p, uint8_t*& o,
                        uint64_t base, const uint8_t* outBase, uint32_t*& marks) {
  uint64_t buffer = bits::Peek(data, p);
  uint32_t used = 0;
  for (int k = 0; k < 4; ++k) {
    *marks++ = static_cast<uint32_t>(p + used - base) |
               static_cast<uint32_t>(o - outBase) << 16;
    const uint32_t entry = table.Multi[buffer >> (64 - kLookupBits)];
    const uint32_t count = entry >> 6 & 3;
    if (count == 0) {
      --marks;
      p += used;
      return false;
    }
    const uint32_t symbols = entry >> 8;
    std::memcpy(o, &symbols, 4);
    o += count;
    buffer <<= entry & 63;
    used += entry & 63;
  }
  p += used;
  return true;
}

constexpr uint64_t kBitsPerRound = 4 * kLookupBits;
constexpr ptrdiff_t kBytesPerRound = 4 * 4;

// The plain hot loop: rounds while 48 bits remain before stop and 16 bytes
// before outEnd; a code longer than kLookupBits goes back to the caller.
void DecodeFast(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                uint8_t*& out, uint8_t* outEnd) {
  while (pos + kBitsPerRound <= stop && outEnd - out >= kBytesPerRound)
    if (!Round(table, data, pos, out)) break;
}

// A span of 2 x kHalfSpanBits bits in two halves decoded side by side, so
// that two chains of dependent lookups overlap. The first half starts at a
// code boundary; the second starts at its first bit, a guess. Codes resync
// within a few symbols, and once the first half's decoder meets a code
// boundary at which the second began a lookup, the second's output from
// there on is exactly what the first would have written. Without such a
// meeting the first goes on alone: the result never depends on the guess.
// Needs the whole span before stop and 2 x kHalfSpanBits + 64 bytes of room.
void DecodeSpan(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                uint64_t& pos, uint64_t limit, uint8_t*& out) {
  constexpr uint64_t kSyncWindow = 1024;  // bits past the middle to look for the meeting
  const uint64_t middle = pos + kHalfSpanBits;
  const uint64_t end = middle + kHalfSpanBits;
  uint64_t pa = pos, pb = middle;
  uint8_t* oa = out;
  uint8_t* ob = ahead.Out;
  uint32_t* marks = ahead.Marks;
  bool second = true;
  while (pa < middle) {
    if (!Round(table, data, pa, oa) && !DecodeOne(table, data, pa, limit, oa)) break;
    if (!second) continue;
    if (pb + kBitsPerRound > end) {
      second = false;
    } else if (!MarkedRound(table, data, pb, ob, middle, ahead.Out, marks)) {
      *marks++ = static_cast<uint32_t>(pb - middle) | static_cast<uint32_t>(ob - ahead.Out) << 16;
      second = DecodeOne(table, data, pb, limit, ob);
    }
  }
  *marks = static_cast<uint32_t>(pb - middle) | static_cast<uint32_t>(ob - ahead.Out) << 16;
  const uint32_t* mark = ahead.Marks;
  const uint32_t* const lastMark = marks;
  while (pa >= middle && pa - middle <= kSyncWindow) {
    const uint32_t at = static_cast<uint32_t>(pa - middle);
    while (mark < lastMark && (*mark & 0xFFFF) < at) ++mark;
    if ((*mark & 0xFFFF) == at) {
      const uint32_t from = *mark >> 16;
      const uint32_t to = *lastMark >> 16;
      std::memcpy(oa, ahead.Out + from, to - from);
      oa += to - from;
      pa = middle + (*lastMark & 0xFFFF);
      break;
    }
    if (mark == lastMark && (*mark & 0xFFFF) < at) break;
    if (!DecodeOne(table, data, pa, limit, oa)) break;
  }
  pos = pa;
  out = oa;
}

}  // namespace

void MakeDecodeTable(PUzel root, TDecodeTable& table) {
  for (uint32_t prefix = 0; prefix < (1u << kLookupBits); ++prefix) {
    uint32_t depth;
    const PUzel leaf = LeafWithin(root, prefix, 0, depth);
    table.Entry[prefix] = leaf != nullptr ? leaf->Symbol | depth << 8 : 0;
    table.Long[prefix] = nullptr;
    table.Multi[prefix] = MultiEntry(root, prefix);
    if (leaf != nullptr) continue;
    PUzel node = root;  // the inner node where the walk of a long code goes on
    for (int at = 0; at < kLookupBits; ++at)
      node = (prefix >> (kLookupBits - 1 - at)) & 1 ? node->Right : node->Left;
    table.Long[prefix] = node;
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

bool DecodeBits(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                uint64_t& pos, uint64_t stop, uint64_t limit, uint8_t*& out, uint8_t* outEnd) {
  constexpr uint64_t kSpanBits = 2 * uint64_t{kHalfSpanBits};
  while (pos < stop && out < outEnd) {
    if (stop - pos >= kSpanBits + kBitsPerRound &&
        static_cast<uint64_t>(outEnd - out) >= kSpanBits + 64) {
      DecodeSpan(table, ahead, data, pos, limit, out);
      continue;
    }
    DecodeFast(table, data, pos, stop, out, outEnd);
    if (pos >= stop || out >= outEnd) break;
    if (!DecodeOne(table, data, pos, limit, out)) return false;
  }
  return true;
}

void DecodeStream(TGuardedFile& destination, TGuardedFile& source, PUzel root, uint8_t fill) {
  if (root == nullptr) return;
  if (root->Left == nullptr) return WriteRepeated(destination, root->Symbol, root->Weight);

  std::unique_ptr<TDecodeTable[]> table(AllocateOrHalt<TDecodeTable>(1));
  MakeDecodeTable(root, table[0]);
  std::unique_ptr<TDecodeAhead[]> ahead(AllocateOrHalt<TDecodeAhead>(1));
  std::unique_ptr<uint8_t[]> in(AllocateOrHalt<uint8_t>(kInBlock + kPadding));
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(kOutBlock));
  uint8_t* const outEnd = out.get() + kOutBlock;
  uint8_t* o = out.get();

  size_t have = 0;   // bytes in `in`
  uint64_t pos = 0;  // bit position of the next code in `in`
  for (bool end = false; !end;) {
    const size_t consumed = static_cast<size_t>(pos >> 3);
    std::memmove(in.get(), in.get() + consumed, have - consumed);
    have -= consumed;
    pos &= 7;
    while (have < kInBlock) {
      const size_t got = ReadBlock(source, in.get() + have, kInBlock - have);
      if (got == 0) {
        end = true;
        break;
      }
      have += got;
    }
    std::memset(in.get() + have, 0, kPadding);

    const uint64_t bitsHeld = uint64_t{have} * 8;
    const uint64_t limit = end ? (bitsHeld > fill ? bitsHeld - fill : 0) : bitsHeld;
    const uint64_t stop = end ? limit : bitsHeld - (kLongestCode + 1);
    bool whole = true;
    while (whole && pos < stop) {
      whole = DecodeBits(table[0], ahead[0], in.get(), pos, stop, limit, o, outEnd);
      if (o == outEnd) {
        WriteBytes(destination, out.get(), kOutBlock);
        o = out.get();
      }
    }
  }
  WriteBytes(destination, out.get(), static_cast<size_t>(o - out.get()));
}

}  // namespace squeeze
