// The block streaming of the decoder: the bit stream is read in large input
// blocks; while more follow, a block is refilled once a whole span of lanes
// no longer fits before its end, so that every code under way is complete
// (no code is longer than 255 bits); in the last block every code must end
// before the fill bits. Output blocks of kOutBlock bytes are written whole;
// a span may run past one, and the bytes past it begin the next.
#include "decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "decode_steps.h"

namespace squeeze {
namespace {

constexpr size_t kInBlock = 256 * 1024;
constexpr size_t kOutBlock = 256 * 1024;
constexpr size_t kPadding = 8;   // readable zero bytes behind the data

void WriteRepeated(TGuardedFile& destination, uint8_t symbol, uint64_t count) {
  const size_t block = static_cast<size_t>(std::min<uint64_t>(count, kOutBlock));
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(block));
  std::memset(out.get(), symbol, block);
  for (; count > 0; count -= std::min<uint64_t>(count, block))
    WriteBytes(destination, out.get(), static_cast<size_t>(std::min<uint64_t>(count, block)));
}

}  // namespace

void DecodeStream(TGuardedFile& destination, TGuardedFile& source, PUzel root, uint8_t fill) {
  if (root == nullptr) return;
  if (root->Left == nullptr) return WriteRepeated(destination, root->Symbol, root->Weight);

  std::unique_ptr<TDecodeTable[]> table(AllocateOrHalt<TDecodeTable>(1));
  MakeDecodeTable(root, table[0]);
  std::unique_ptr<TDecodeAhead[]> ahead(AllocateOrHalt<TDecodeAhead>(1));
  std::unique_ptr<uint8_t[]> in(AllocateOrHalt<uint8_t>(kInBlock + kPadding));
  // Blocks of kOutBlock bytes are written; the decoder may run past one by
  // up to kDecodeOvershoot bytes, which then begin the next. Moving them
  // costs less than writing them too: writes of other sizes leave the file
  // in smaller pages of the page cache, and unpacking took 10 % longer.
  std::unique_ptr<uint8_t[]> out(AllocateOrHalt<uint8_t>(kOutBlock + kDecodeOvershoot));
  uint8_t* const outStop = out.get() + kOutBlock;
  uint8_t* const outEnd = outStop + kDecodeOvershoot;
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
    // While more blocks follow, the block is refilled once a span no longer
    // fits before its end.
    static_assert(kInBlock * 8 > 2 * kSpanReach);
    const uint64_t stop = end ? limit : bitsHeld - kSpanReach;
    bool whole = true;
    while (whole && pos < stop) {
      whole = DecodeBits(table[0], ahead[0], in.get(), pos, stop, limit, o, outStop, outEnd);
      if (o >= outStop) {
        WriteBytes(destination, out.get(), kOutBlock);
        std::memmove(out.get(), outStop, static_cast<size_t>(o - outStop));
        o -= kOutBlock;
      }
    }
  }
  WriteBytes(destination, out.get(), static_cast<size_t>(o - out.get()));
}

}  // namespace squeeze
