// The block streaming of the decoder: the bit stream is read in input
// blocks of the size that the stored counts tell, kInBlock at most; while
// more follow, a block is refilled once a whole span of lanes (or a round,
// without spans) and the longest code no longer fit before its end, so that
// every code under way is complete (no code is longer than 255 bits); in
// the last block every code must end before the fill bits. Output blocks of
// the size the counts tell, kOutBlock at most, are written whole; decoding
// may run past one, and the bytes past it begin the next. A small file's
// blocks and table come from the heap; a call keeps nothing for the next.
#include "decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "decode_steps.h"

namespace squeeze {
namespace {

constexpr size_t kInBlock = 256 * 1024;
constexpr size_t kOutBlock = 256 * 1024;
constexpr size_t kPadding = 8;   // readable zero bytes behind the data
// The smallest block; blocks of the size of a small file come from the
// heap, not fresh from the system, as kInBlock and kOutBlock do.
constexpr size_t kFirstBlock = 4096;

// A block of `wanted` bytes, kFirstBlock at least and `largest` at most.
size_t BlockFor(uint64_t wanted, size_t largest) {
  return static_cast<size_t>(std::clamp<uint64_t>(wanted, kFirstBlock, largest));
}

// The input block and its room, less the padding behind it.
struct TInputBlock {
  std::unique_ptr<uint8_t[]> Bytes;
  size_t Capacity;
};

TInputBlock MakeInputBlock(size_t capacity) {
  return {std::unique_ptr<uint8_t[]>(AllocateOrHalt<uint8_t>(capacity + kPadding)), capacity};
}

// Four times the room, kInBlock at most, keeping the `have` bytes held.
void GrowInputBlock(TInputBlock& in, size_t have) {
  TInputBlock larger = MakeInputBlock(std::min(in.Capacity * 4, kInBlock));
  std::memcpy(larger.Bytes.get(), in.Bytes.get(), have);
  in = std::move(larger);
}

void WriteRepeated(TGuardedFile& destination, uint8_t symbol, uint64_t count) {
  const size_t block = static_cast<size_t>(std::min<uint64_t>(count, kOutBlock));
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(block));
  std::memset(out.get(), symbol, block);
  for (; count > 0; count -= std::min<uint64_t>(count, block))
    WriteBytes(destination, out.get(), static_cast<size_t>(std::min<uint64_t>(count, block)));
}

}  // namespace

void DecodeStream(TGuardedFile& destination, TGuardedFile& source, const TOwnedTree& tree,
                  uint8_t fill) {
  const PUzel root = tree.Root();
  if (root == nullptr) return;
  if (root->Left == nullptr) return WriteRepeated(destination, root->Symbol, root->Weight);

  // The stored counts tell the stream's size (roughly, when they were
  // scaled down, which only large sources need): the table, the blocks and
  // whether spans of lanes pay are chosen by it.
  const uint64_t codeBits = CodeBitsOf(tree);
  TDecodeTable table;
  MakeDecodeTable(root, table, LookupBitsFor(root, codeBits));
  const std::optional<TSpanShape> shape = SpanShapeFor(table.Bits, codeBits);
  const bool spans = shape.has_value();
  TDecodeAhead ahead;
  if (spans) MakeDecodeAhead(ahead, *shape);
  TDecodeAhead* const lanes = spans ? &ahead : nullptr;
  // While more blocks follow, a block is refilled once a span, or without
  // spans a round and the longest code, no longer fits before its end.
  const uint64_t reach = spans ? SpanReach(*shape, table.Bits) : kBitsPerRound + kLongestCode;

  // A byte more than the stream, so that the first fill meets its end.
  TInputBlock in = MakeInputBlock(BlockFor(codeBits / 8 + 2, kInBlock));
  // Blocks of outBlock bytes are written; the decoder may run past one by
  // up to `overshoot` bytes, which then begin the next. Moving them costs
  // less than writing them too: writes of other sizes leave the file in
  // smaller pages of the page cache, and unpacking took 10 % longer.
  const size_t outBlock = BlockFor(root->Weight, kOutBlock);
  const size_t overshoot = DecodeOvershoot(lanes);
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(outBlock + overshoot));
  uint8_t* const outStop = out.get() + outBlock;
  uint8_t* const outEnd = outStop + overshoot;
  uint8_t* o = out.get();

  size_t have = 0;   // bytes in `in`
  uint64_t pos = 0;  // bit position of the next code in `in`
  for (bool end = false, refill = false; !end; refill = true) {
    const size_t consumed = static_cast<size_t>(pos >> 3);
    std::memmove(in.Bytes.get(), in.Bytes.get() + consumed, have - consumed);
    have -= consumed;
    pos &= 7;
    // A stream longer than its counts told filled its block: the next
    // ones are larger.
    if (refill && in.Capacity < kInBlock) GrowInputBlock(in, have);
    while (have < in.Capacity) {
      const size_t got = ReadBlock(source, in.Bytes.get() + have, in.Capacity - have);
      if (got == 0) {
        end = true;
        break;
      }
      have += got;
    }
    std::memset(in.Bytes.get() + have, 0, kPadding);

    const uint64_t bitsHeld = uint64_t{have} * 8;
    const uint64_t limit = end ? (bitsHeld > fill ? bitsHeld - fill : 0) : bitsHeld;
    static_assert(kFirstBlock * 8 > 2 * (kBitsPerRound + kLongestCode));
    static_assert(kInBlock * 8 > 2 * kSpanReach);
    const uint64_t stop = end ? limit : bitsHeld - reach;
    bool whole = true;
    while (whole && pos < stop) {
      whole = DecodeBits(table, lanes, in.Bytes.get(), pos, stop, limit, o, outStop, outEnd);
      if (o >= outStop) {
        WriteBytes(destination, out.get(), outBlock);
        std::memmove(out.get(), outStop, static_cast<size_t>(o - outStop));
        o -= outBlock;
      }
    }
  }
  if (o > out.get()) WriteBytes(destination, out.get(), static_cast<size_t>(o - out.get()));
}

uint64_t StreamBytesOf(const TOwnedTree& tree) { return (CodeBitsOf(tree) + 7) / 8; }

}  // namespace squeeze
