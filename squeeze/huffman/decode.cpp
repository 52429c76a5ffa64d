// The decoder looks up the next kLookupBits bits in a table that gives up
// to three symbols and their length at once, four lookups per peek, and
// decodes the lanes of long spans side by side (DecodeSpan); longer codes
// continue with a walk of the tree from the node the table names, one code
// at a time near the limit. Input is decoded in large blocks:
// while more blocks follow, decoding stops 256 bits before the block's end,
// so the code under way is always complete (no code is longer than 255
// bits); in the last block every code must end before the fill bits.
#include "decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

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

// DecodeOne for the hot loops: its position and output go through copies,
// so that the loops' own ones never have their address taken and stay in
// registers.
inline bool DecodeOneAside(const TDecodeTable& table, const uint8_t* data, uint64_t& pos,
                           uint64_t limit, uint8_t*& out) {
  uint64_t p = pos;
  uint8_t* o = out;
  const bool decoded = DecodeOne(table, data, p, limit, o);
  pos = p;
  out = o;
  return decoded;
}

// One round: four lookups from one 64-bit peek (4 x 12 <= 57 bits), each
// storing the symbols of its entry in one 4-byte store (up to three, and a
// zero byte that the next store or nothing covers; 16 bytes of room are
// needed), shifting the buffer by the entry itself and moving the output
// on by its count. A code longer than kLookupBits has the entry 0,
// which moves nothing, so the rest of the round stands still at it. The
// bits used are told by a marker bit put in at the bottom of the peek,
// where no lookup reaches: its place after the shifts. Returns them; 0 when
// the round began at a long code.
constexpr int kLookupsPerRound = 57 / kLookupBits;

// One lookup of a round.
inline void Lookup(const TDecodeTable& table, uint64_t& buffer, uint8_t*& o) {
  const uint32_t entry = table.Multi[buffer >> (64 - kLookupBits)];
  const uint32_t symbols = entry >> 8;
  std::memcpy(o, &symbols, 4);
  o += (entry >> 6) & 3;
  buffer <<= entry & 63;
}

// The end of a round: moves p on by the bits used and returns them.
inline uint32_t Advance(uint64_t& p, uint64_t buffer) {
  const uint32_t used = static_cast<uint32_t>(__builtin_ctzll(buffer));
  p += used;
  return used;
}

inline uint32_t Round(const TDecodeTable& table, const uint8_t* data, uint64_t& p, uint8_t*& o) {
  uint64_t buffer = bits::Peek(data, p) | 1;
  for (int k = 0; k < kLookupsPerRound; ++k) Lookup(table, buffer, o);
  return Advance(p, buffer);
}

// Round, marking where it began relative to `base` and `outBase`.
inline uint32_t MarkedRound(const TDecodeTable& table, const uint8_t* data, uint64_t& p,
                            uint8_t*& o, uint64_t base, const uint8_t* outBase,
                            uint32_t*& marks) {
  *marks++ = static_cast<uint32_t>(p - base) | static_cast<uint32_t>(o - outBase) << 16;
  return Round(table, data, p, o);
}

constexpr uint64_t kBitsPerRound = kLookupsPerRound * kLookupBits;
constexpr ptrdiff_t kBytesPerRound = kLookupsPerRound * 4;

// The plain hot loop: rounds while 48 bits remain before stop and 16 bytes
// before outEnd; a code longer than kLookupBits goes back to the caller.
void DecodeFast(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                uint8_t*& out, uint8_t* outEnd) {
  while (pos + kBitsPerRound <= stop && outEnd - out >= kBytesPerRound)
    if (Round(table, data, pos, out) == 0) break;
}

// A lane of a span that starts at a guessed code boundary: where it began
// (bit base, output out, first mark) and its last mark, where it ended. A
// mark per round tells where the round began (bit offset from base |
// output offset << 16).
struct TGuessedLane {
  uint64_t base;
  uint8_t* out;
  const uint32_t* firstMark;
  const uint32_t* marks;
};

// What the hot loop carries of a guessed lane. The loop works on copies of
// these that nothing takes the address of, so that they stay in registers
// and the output stores, which may alias any byte, do not make the
// compiler reload them.
struct TLaneRun {
  uint64_t p;
  uint8_t* o;
  uint32_t* marks;
  bool active;
};

inline uint32_t MarkOf(const TLaneRun& g, uint64_t base, const uint8_t* out) {
  return static_cast<uint32_t>(g.p - base) | static_cast<uint32_t>(g.o - out) << 16;
}

inline void StepGuessed(const TDecodeTable& table, const uint8_t* data, uint64_t limit,
                        uint64_t base, const uint8_t* out, TLaneRun& g) {
  if (!g.active) return;
  if (g.p + kBitsPerRound > base + kLaneBits) {
    g.active = false;
  } else if (MarkedRound(table, data, g.p, g.o, base, out, g.marks) == 0) {
    g.active = DecodeOneAside(table, data, g.p, limit, g.o);
  }
}

// The rounds of all lanes of a span with their lookups side by side, so
// that the processor sees every chain at once, while each lane has a whole
// round before its end; it stops after a round in which a lane met a code
// longer than kLookupBits (which the caller's careful step then decodes).
template <size_t... I>
inline void RoundsSideBySide(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                             uint64_t start, uint64_t& p, uint8_t*& o, TLaneRun* runs,
                             std::index_sequence<I...>) {
  constexpr uint64_t kLane = kLaneBits;
  while (p < start + kLane &&
         ((runs[I].active && runs[I].p + kBitsPerRound <= start + (I + 2) * kLane) && ...)) {
    ((*runs[I].marks++ = MarkOf(runs[I], start + (I + 1) * kLane, ahead.Out[I])), ...);
    uint64_t buffer = bits::Peek(data, p) | 1;
    uint64_t buffers[] = {(bits::Peek(data, runs[I].p) | 1)...};
    for (int k = 0; k < kLookupsPerRound; ++k) {
      Lookup(table, buffer, o);
      (Lookup(table, buffers[I], runs[I].o), ...);
    }
    bool stuck = Advance(p, buffer) == 0;
    ((stuck |= Advance(runs[I].p, buffers[I]) == 0), ...);
    if (stuck) return;
  }
}

// Carries the true decoding (pa, oa) into lane g until it meets one of the
// lane's marks, then takes the lane's output from there. False when they
// do not meet within the window.
bool JoinLane(const TDecodeTable& table, const uint8_t* data, uint64_t limit,
              const TGuessedLane& g, uint64_t& pa, uint8_t*& oa) {
  constexpr uint64_t kSyncWindow = 1024;  // bits past the lane's start
  while (pa < g.base)
    if (!DecodeOneAside(table, data, pa, limit, oa)) return false;
  const uint32_t* m = g.firstMark;
  const uint32_t* const last = g.marks;  // the lane's end
  while (pa - g.base <= kSyncWindow) {
    const uint32_t at = static_cast<uint32_t>(pa - g.base);
    while (m < last && (*m & 0xFFFF) < at) ++m;
    if ((*m & 0xFFFF) == at) {
      const uint32_t from = *m >> 16;
      const uint32_t to = *last >> 16;
      std::memcpy(oa, g.out + from, to - from);
      oa += to - from;
      pa = g.base + (*last & 0xFFFF);
      return true;
    }
    if ((*m & 0xFFFF) < at) return false;  // past the lane's end
    if (!DecodeOneAside(table, data, pa, limit, oa)) return false;
  }
  return false;
}

// A span of kSpanLanes x kLaneBits bits in lanes decoded side by side, so
// that several chains of dependent lookups overlap. The first lane starts
// at a code boundary; each other lane starts at its first bit, a guess, and
// marks where each of its lookups began. Codes resync within a few symbols:
// once the true decoding, carried on a code at a time past the end of one
// lane, meets a code boundary at which the next lane began a lookup, that
// lane's output from there on is exactly what the true decoding gives, and
// its end is again a true code boundary. Where no meeting comes, the true
// decoding goes on alone: the result never depends on the guesses.
// Needs the whole span plus kBitsPerRound before stop, and
// kSpanLanes x kLaneBits + 64 bytes of room.
template <size_t... I>
void DecodeSpanLanes(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                     uint64_t& pos, uint64_t limit, uint8_t*& out, std::index_sequence<I...>) {
  const uint64_t start = pos;
  TLaneRun runs[] = {TLaneRun{start + (I + 1) * uint64_t{kLaneBits}, ahead.Out[I],
                              ahead.Marks[I], true}...};
  uint64_t p = start;
  uint8_t* o = out;
  while (p < start + kLaneBits) {
    RoundsSideBySide(table, ahead, data, start, p, o, runs, std::index_sequence<I...>());
    if (p >= start + kLaneBits) break;
    if (Round(table, data, p, o) == 0 && !DecodeOneAside(table, data, p, limit, o)) break;
    (StepGuessed(table, data, limit, start + (I + 1) * uint64_t{kLaneBits}, ahead.Out[I],
                 runs[I]),
     ...);
  }
  ((*runs[I].marks = MarkOf(runs[I], start + (I + 1) * uint64_t{kLaneBits}, ahead.Out[I])), ...);
  const TGuessedLane lanes[] = {TGuessedLane{start + (I + 1) * uint64_t{kLaneBits}, ahead.Out[I],
                                             ahead.Marks[I], runs[I].marks}...};
  uint64_t pa = p;
  uint8_t* oa = o;
  (void)(JoinLane(table, data, limit, lanes[I], pa, oa) && ...);
  pos = pa;
  out = oa;
}

void DecodeSpan(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                uint64_t& pos, uint64_t limit, uint8_t*& out) {
  DecodeSpanLanes(table, ahead, data, pos, limit, out, std::make_index_sequence<kSpanLanes - 1>());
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
  constexpr uint64_t kSpanBits = uint64_t{kSpanLanes} * kLaneBits;
  while (pos < stop && out < outEnd) {
    if (stop - pos >= kSpanBits + kBitsPerRound &&
        static_cast<uint64_t>(outEnd - out) >= kSpanBits + 64) {
      DecodeSpan(table, ahead, data, pos, limit, out);
      continue;
    }
    DecodeFast(table, data, pos, stop, out, outEnd);
    if (pos >= stop || out >= outEnd) break;
    if (!DecodeOneAside(table, data, pos, limit, out)) return false;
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
