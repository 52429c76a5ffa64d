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

}  // namespace

void MakeDecodeTable(PUzel root, TDecodeTable& table) {
  for (uint32_t prefix = 0; prefix < (1u << kLookupBits); ++prefix) {
    PUzel node = root;
    uint32_t depth = 0;
    while (node->Left != nullptr && depth < kLookupBits) {
      node = (prefix >> (kLookupBits - 1 - depth)) & 1 ? node->Right : node->Left;
      ++depth;
    }
    const bool leaf = node->Left == nullptr;
    table.Entry[prefix] = leaf ? node->Symbol | depth << 8 : 0;
    table.Long[prefix] = leaf ? nullptr : node;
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

bool DecodeBits(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                uint64_t limit, uint8_t*& out, uint8_t* outEnd) {
  while (pos < stop && out < outEnd) {
    const uint32_t index = static_cast<uint32_t>(bits::Peek(data, pos) >> (64 - kLookupBits));
    const uint32_t entry = table.Entry[index];
    const uint32_t length = entry >> 8;
    if (length != 0) {
      if (pos + length > limit) return false;
      *out++ = static_cast<uint8_t>(entry);
      pos += length;
      continue;
    }
    uint64_t p = pos + kLookupBits;
    if (p > limit) return false;
    const int symbol = DecodeSymbol(table.Long[index], data, p, limit);
    if (symbol < 0) return false;
    *out++ = static_cast<uint8_t>(symbol);
    pos = p;
  }
  return true;
}

void DecodeStream(TGuardedFile& destination, TGuardedFile& source, PUzel root, uint8_t fill) {
  if (root == nullptr) return;
  if (root->Left == nullptr) return WriteRepeated(destination, root->Symbol, root->Weight);

  std::unique_ptr<TDecodeTable[]> table(AllocateOrHalt<TDecodeTable>(1));
  MakeDecodeTable(root, table[0]);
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
      whole = DecodeBits(table[0], in.get(), pos, stop, limit, o, outEnd);
      if (o == outEnd) {
        WriteBytes(destination, out.get(), kOutBlock);
        o = out.get();
      }
    }
  }
  WriteBytes(destination, out.get(), static_cast<size_t>(o - out.get()));
}

}  // namespace squeeze
