// The block streaming of the decoder (decode.h tells how the stream is cut
// into blocks): the blocks, their sizes and their refills around the
// decoding of each block's codes.
#include "decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "blocks.h"
#include "decode_bits.h"
#include "decode_lanes.h"
#include "decode_table.h"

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
  return {std::make_unique_for_overwrite<uint8_t[]>(capacity + kPadding), capacity};
}

// Four times the room, kInBlock at most, keeping the `have` bytes held.
void GrowInputBlock(TInputBlock& in, size_t have) {
  TInputBlock larger = MakeInputBlock(std::min(in.Capacity * 4, kInBlock));
  std::memcpy(larger.Bytes.get(), in.Bytes.get(), have);
  in = std::move(larger);
}

uint64_t WriteRepeated(TByteSink& destination, uint8_t symbol, uint64_t count) {
  if (count == 0) return 0;
  const size_t block = static_cast<size_t>(std::min<uint64_t>(count, kOutBlock));
  const auto out = std::make_unique_for_overwrite<uint8_t[]>(block);
  std::memset(out.get(), symbol, block);
  for (uint64_t left = count; left > 0; left -= std::min<uint64_t>(left, block))
    destination.Write({out.get(), static_cast<size_t>(std::min<uint64_t>(left, block))});
  return count;
}

// The source's bytes up to a known end: no byte past it is asked for.
class TBoundedSource {
 public:
  TBoundedSource(TByteSource& source, uint64_t bytes) : Source(source), Left(bytes) {}
  size_t Read(uint8_t* block, size_t capacity) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, Left));
    const size_t got = wanted == 0 ? 0 : FillFrom(Source, block, wanted, 1);
    Left -= got;
    return got;
  }

 private:
  TByteSource& Source;
  uint64_t Left;
};

// Takes the whole bytes before the stream's first bit.
void SkipBytes(TBoundedSource& source, uint64_t count, uint8_t* block, size_t capacity) {
  while (count > 0) {
    const size_t got = source.Read(block, static_cast<size_t>(std::min<uint64_t>(count, capacity)));
    if (got == 0) return;
    count -= got;
  }
}

}  // namespace

uint64_t DecodeStream(TByteSink& destination, TByteSource& source, const TOwnedTree& tree,
                      uint8_t fill, const TStreamBounds& bounds) {
  const PUzel root = tree.Root();
  if (root == nullptr) return 0;
  if (root->Left == nullptr)
    return WriteRepeated(destination, root->Symbol, std::min<uint64_t>(root->Weight, bounds.Output));
  const bool endKnown = bounds.EndBit != kLengthNotKnown;
  const uint64_t skipped = bounds.FirstBit / 8;
  // Bits from the first byte read on: where the stream begins and ends.
  const uint64_t firstBit = bounds.FirstBit % 8;
  const uint64_t endBit = endKnown ? std::max(bounds.EndBit, bounds.FirstBit) - skipped * 8 : 0;
  TBoundedSource input(source, endKnown ? (bounds.EndBit + 7) / 8 : kLengthNotKnown);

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
  // What must fit before a block's end while more blocks follow.
  const uint64_t reach = spans ? SpanReach(*shape, table.Bits) : kBitsPerRound + kLongestCode;

  // A byte more than the stream, so that the first fill meets its end.
  TInputBlock in = MakeInputBlock(BlockFor(codeBits / 8 + 2, kInBlock));
  SkipBytes(input, skipped, in.Bytes.get(), in.Capacity);
  // Blocks of outBlock bytes are written; the decoder may run past one by
  // up to `overshoot` bytes, which then begin the next. Moving them costs
  // less than writing them too: writes of other sizes leave the file in
  // smaller pages of the page cache, which cost unpacking more than the move.
  const size_t outBlock = BlockFor(std::min<uint64_t>(root->Weight, bounds.Output), kOutBlock);
  const size_t overshoot = DecodeOvershoot(lanes);
  const auto out = std::make_unique_for_overwrite<uint8_t[]>(outBlock + overshoot);
  uint8_t* const outStop = out.get() + outBlock;
  uint8_t* const outEnd = outStop + overshoot;
  uint8_t* o = out.get();
  // Bytes written before `out`; the decoding stops once `wanted` are out.
  uint64_t written = 0;
  const uint64_t wanted = bounds.Output;

  size_t have = 0;            // bytes in `in`
  uint64_t pos = firstBit;    // bit position of the next code in `in`
  uint64_t base = 0;          // bits taken from the input before `in`
  bool full = wanted == 0;    // the output bound was reached
  for (bool end = false, refill = false; !end && !full; refill = true) {
    const size_t consumed = static_cast<size_t>(std::min<uint64_t>(pos >> 3, have));
    std::memmove(in.Bytes.get(), in.Bytes.get() + consumed, have - consumed);
    have -= consumed;
    base += uint64_t{consumed} * 8;
    pos -= uint64_t{consumed} * 8;
    // A stream longer than its counts told filled its block: the next
    // ones are larger.
    if (refill && in.Capacity < kInBlock) GrowInputBlock(in, have);
    while (have < in.Capacity) {
      const size_t got = input.Read(in.Bytes.get() + have, in.Capacity - have);
      if (got == 0) {
        end = true;
        break;
      }
      have += got;
    }
    std::memset(in.Bytes.get() + have, 0, kPadding);

    const uint64_t bitsHeld = uint64_t{have} * 8;
    uint64_t limit = bitsHeld;
    if (end && endKnown)
      limit = std::min(bitsHeld, endBit > base ? endBit - base : 0);
    else if (end)
      limit = bitsHeld > fill ? bitsHeld - fill : 0;
    static_assert(kFirstBlock * 8 > 2 * (kBitsPerRound + kLongestCode));
    static_assert(kInBlock * 8 > 2 * kSpanReach);
    const uint64_t stop = end ? limit : bitsHeld - reach;
    bool whole = true;
    while (whole && pos < stop && !full) {
      // A bounded output stops exactly at its bound.
      const uint64_t left = wanted - written;
      uint8_t* const bound = left < outBlock + overshoot ? out.get() + left : outEnd;
      whole = DecodeBits(table, lanes, in.Bytes.get(), pos, stop, limit, o,
                         std::min<uint8_t*>(outStop, bound), bound);
      full = o == bound && bound != outEnd;
      if (o >= outStop) {
        destination.Write({out.get(), outBlock});
        written += outBlock;
        std::memmove(out.get(), outStop, static_cast<size_t>(o - outStop));
        o -= outBlock;
      }
    }
  }
  if (o > out.get()) destination.Write({out.get(), static_cast<size_t>(o - out.get())});
  return written + static_cast<uint64_t>(o - out.get());
}

size_t OutputBlockOf(const TOwnedTree& tree) {
  return tree.Root() == nullptr ? kFirstBlock : BlockFor(tree.Root()->Weight, kOutBlock);
}

uint64_t StreamBytesOf(const TOwnedTree& tree) { return (CodeBitsOf(tree) + 7) / 8; }

}  // namespace squeeze
