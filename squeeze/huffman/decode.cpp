// The decoder, in short:
//
// - A table of the next kLookupBits (14) bits gives up to six whole codes
//   at once: their symbols, stored with one 8-byte store, their number and
//   their total length, by which the bit buffer shifts. A round is four
//   lookups from one 64-bit peek; a marker bit at the bottom of the peek
//   tells the bits used. Longer codes walk the tree from the node the
//   table names (DecodeOne), one at a time.
// - Long runs are decoded in spans of kSpanLanes lanes of kLaneBits bits
//   side by side, so that the chains of dependent lookups overlap. Lane 0
//   starts at a true code boundary, the others at a guessed one (their
//   first bit), marking where their rounds began near their starts. They
//   run side by side for a counted number of rounds, a little past their
//   ends, then each alone to its end; the true decoding is then carried
//   code by code into each next lane until it meets one of its marks, and
//   that lane's output is copied. The result never depends on the guesses
//   (DecodeSpanLanes).
// - A tree whose codes all have 8 bits (or 4, 2, 1) decodes byte by byte
//   through a table of the symbols of each byte (DecodeWholeBytes; for 8
//   bits MapBytes, 64 bytes a step with AVX-512 VBMI where the processor
//   has it, chosen at run time).
// - The table is filled by one walk of the tree, each leaf's range of
//   prefixes at once, and the multi-code entries by chains of single
//   lookups (MakeDecodeTable).
// - The stream is decoded in large input blocks: while more follow, a block
//   is refilled once a whole span no longer fits before its end, so that
//   every code under way is complete (no code is longer than 255 bits); in
//   the last block every code must end before the fill bits. Output blocks
//   of kOutBlock bytes are written whole; a span may run past one, and the
//   bytes past it begin the next.
#include "decode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "bitstream.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SQUEEZE_HAS_WIDE_MAP 1
#endif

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

// One round: four lookups from one 64-bit peek (4 x 14 <= 57 bits), each
// storing the symbols of its entry in one 8-byte store (up to six, and
// bytes that the next store or nothing covers; 32 bytes of room are
// needed), shifting the buffer by the entry itself and moving the output
// on by its count. A code longer than kLookupBits has the entry 0,
// which moves nothing, so the rest of the round stands still at it. The
// bits used are told by a marker bit put in at the bottom of the peek,
// where no lookup reaches: its place after the shifts. Returns them; 0 when
// the round began at a long code.
constexpr int kLookupsPerRound = 57 / kLookupBits;

// One lookup of a round.
inline void Lookup(const TDecodeTable& table, uint64_t& buffer, uint8_t*& o) {
  const uint64_t entry = table.Multi[buffer >> (64 - kLookupBits)];
  const uint64_t symbols = entry >> 8;
  std::memcpy(o, &symbols, 8);
  o += entry >> 56;
  buffer <<= entry & 63;
}

// The trailing zero bits of a nonzero word; on a 32-bit processor as two
// 32-bit counts, since a 64-bit count is a library call there.
inline uint32_t TrailingZeros(uint64_t v) {
#if UINTPTR_MAX == 0xFFFFFFFFu
  const auto low = static_cast<uint32_t>(v);
  return static_cast<uint32_t>(low != 0 ? std::countr_zero(low)
                                        : 32 + std::countr_zero(static_cast<uint32_t>(v >> 32)));
#else
  return static_cast<uint32_t>(std::countr_zero(v));
#endif
}

// The end of a round: moves p on by the bits used and returns them.
inline uint32_t Advance(uint64_t& p, uint64_t buffer) {
  const uint32_t used = TrailingZeros(buffer);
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
constexpr ptrdiff_t kBytesPerRound = kLookupsPerRound * 8;

// The plain hot loop: rounds while kBitsPerRound bits remain before stop,
// out is before outStop and 32 bytes remain before outEnd; a code longer than
// kLookupBits goes back to the caller.
void DecodeFast(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd) {
  while (pos + kBitsPerRound <= stop && out < outStop && outEnd - out >= kBytesPerRound)
    if (Round(table, data, pos, out) == 0) break;
}

// A lane of a span that starts at a guessed code boundary: where it began
// (bit base, output out, first mark) and its last mark, where it ended. A
// mark tells where a round began (bit offset from base | output offset
// << 16).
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

// Marks the round about to begin when it lies within the window.
inline void MarkIfNear(TLaneRun& g, uint64_t base, const uint8_t* out) {
  if (g.p - base <= kSyncWindow) *g.marks++ = MarkOf(g, base, out);
}

// Whole rounds a lane at p can still take before `end`.
inline uint64_t RoundsBefore(uint64_t p, uint64_t end) {
  return p + kBitsPerRound <= end ? (end - p) / kBitsPerRound : 0;
}

// `rounds` rounds of all lanes of a span with their lookups side by side,
// so that the processor sees every chain at once; every lane has room for
// them. Marked: the guessed lanes mark where each round began. Returns
// false after a round in which a lane met a code longer than kLookupBits.
template <bool kMarked, size_t... I>
inline bool RoundsSideBySide(const TDecodeTable& table, const uint8_t* data, uint64_t rounds,
                             uint64_t& p, uint8_t*& o, TLaneRun* runs, const uint64_t* bases,
                             uint8_t* const* outs, std::index_sequence<I...>) {
  for (; rounds > 0; --rounds) {
    if constexpr (kMarked) ((*runs[I].marks++ = MarkOf(runs[I], bases[I], outs[I])), ...);
    uint64_t buffer = bits::Peek(data, p) | 1;
    uint64_t buffers[] = {(bits::Peek(data, runs[I].p) | 1)...};
    for (int k = 0; k < kLookupsPerRound; ++k) {
      Lookup(table, buffer, o);
      (Lookup(table, buffers[I], runs[I].o), ...);
    }
    bool stuck = Advance(p, buffer) == 0;
    ((stuck |= Advance(runs[I].p, buffers[I]) == 0), ...);
    if (stuck) return false;
    // The marks are needed only while some lane is within its window.
    if constexpr (kMarked)
      if (((runs[I].p - bases[I] > kSyncWindow) && ...)) return true;
  }
  return true;
}

// One round of a lane alone, a long code decoded the careful way; false
// when that code is cut off by the limit.
inline bool Step(const TDecodeTable& table, const uint8_t* data, uint64_t limit, uint64_t& p,
                 uint8_t*& o) {
  return Round(table, data, p, o) != 0 || DecodeOneAside(table, data, p, limit, o);
}

// A guessed lane alone, marked near its start, until it stands at or
// past `end` or has met the limit.
inline void FinishGuessed(const TDecodeTable& table, const uint8_t* data, uint64_t limit,
                          uint64_t base, const uint8_t* out, uint64_t end, TLaneRun& g) {
  while (g.active && g.p < end) {
    MarkIfNear(g, base, out);
    g.active = Step(table, data, limit, g.p, g.o);
  }
}

// Carries the true decoding (pa, oa) into lane g until it meets one of the
// lane's marks, then takes the lane's output from there. False when they
// do not meet within the window.
bool JoinLane(const TDecodeTable& table, const uint8_t* data, uint64_t limit,
              const TGuessedLane& g, uint64_t& pa, uint8_t*& oa) {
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
// marks where its rounds began near its start. Codes resync within a few
// symbols: once the true decoding, carried on a code at a time past the end
// of one lane, meets a code boundary at which the next lane began a round,
// that lane's output from there on is exactly what the true decoding gives,
// and its end is again a true code boundary. Where no meeting comes, the
// true decoding goes on alone: the result never depends on the guesses.
//
// The lanes run side by side for as many rounds as each has room for,
// counting up to kLaneOvershoot bits past its end (marked while any is
// near its start); a long code stops them for a careful step of every
// lane. Then each lane still short of its end goes on alone to it, passing
// it by less than a round (the last lane too), so that the joins start at
// the next lane's bits. Needs kSpanReach bits before the limit and
// kSpanRoom bytes of room.
template <size_t... I>
void DecodeSpanLanes(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                     uint64_t& pos, uint64_t limit, uint8_t*& out, std::index_sequence<I...>) {
  constexpr uint64_t kLane = kLaneBits;
  const uint64_t start = pos;
  const uint64_t bases[] = {start + (I + 1) * kLane...};
  uint8_t* const outs[] = {ahead.Out[I]...};
  TLaneRun runs[] = {TLaneRun{bases[I], outs[I], ahead.Marks[I], true}...};
  uint64_t p = start;
  uint8_t* o = out;
  bool alive = true;  // the first lane has not met the limit
  for (bool marked = true;;) {
    constexpr uint64_t kPast = kLaneOvershoot;
    uint64_t rounds = RoundsBefore(p, start + kLane + kPast);
    ((rounds = std::min(rounds, runs[I].active ? RoundsBefore(runs[I].p, bases[I] + kLane + kPast)
                                               : 0)),
     ...);
    if (rounds == 0) break;
    const bool whole =
        marked ? RoundsSideBySide<true>(table, data, rounds, p, o, runs, bases, outs,
                                        std::index_sequence<I...>())
               : RoundsSideBySide<false>(table, data, rounds, p, o, runs, bases, outs,
                                         std::index_sequence<I...>());
    marked = marked && !((runs[I].p - bases[I] > kSyncWindow) && ...);
    if (whole) continue;
    // A lane met a long code: one careful step of each.
    alive = Step(table, data, limit, p, o);
    if (!alive) break;
    ((MarkIfNear(runs[I], bases[I], outs[I]),
      runs[I].active = runs[I].active && Step(table, data, limit, runs[I].p, runs[I].o)),
     ...);
  }
  while (alive && p < start + kLane) alive = Step(table, data, limit, p, o);
  (FinishGuessed(table, data, limit, bases[I], outs[I], bases[I] + kLane, runs[I]), ...);
  ((*runs[I].marks = MarkOf(runs[I], bases[I], outs[I])), ...);
  const TGuessedLane lanes[] = {TGuessedLane{bases[I], outs[I], ahead.Marks[I], runs[I].marks}...};
  uint64_t pa = p;
  uint8_t* oa = o;
  (void)(alive && (JoinLane(table, data, limit, lanes[I], pa, oa) && ...));
  pos = pa;
  out = oa;
}

constexpr uint64_t kSpanBits = uint64_t{kSpanLanes} * kLaneBits;
// The bits a span may look at from its start: its lanes, the round by which
// the last may pass its end and the longest code from there.
constexpr uint64_t kSpanReach = kSpanBits + kLaneOvershoot + kBitsPerRound + kLongestCode;
// The bytes a span may write: one a bit at most, and the bytes that a
// lookup's store covers past its codes.
constexpr uint64_t kSpanRoom = kSpanBits + kLaneOvershoot + 64;

void DecodeSpan(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                uint64_t& pos, uint64_t limit, uint8_t*& out) {
  DecodeSpanLanes(table, ahead, data, pos, limit, out, std::make_index_sequence<kSpanLanes - 1>());
}

// Each byte's 8 / kBits codes, their symbols first lowest, with one store.
template <int kBits>
void ExpandBytes(const uint64_t* expand, const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) std::memcpy(out + i * (8 / kBits), &expand[in[i]], 8 / kBits);
}

// For a table of fixed length codes, from a byte boundary: the codes of
// the whole bytes that end by the limit, up to the byte in which stop falls
// and past outStop by less than a byte's codes, while they fit before
// outEnd. DecodeBits then goes on with the rest.
void DecodeWholeBytes(const TDecodeTable& table, const uint8_t* data, uint64_t& pos, uint64_t stop,
                      uint64_t limit, uint8_t*& out, const uint8_t* outStop, const uint8_t* outEnd) {
  if (pos >= stop || out >= outStop) return;
  const uint64_t per = 8 / table.FixedLength;  // codes a byte
  // Bounded by the output room, so it fits a size_t.
  const auto n = static_cast<size_t>(
      std::min({(stop - pos + 7) / 8, (limit - pos) / 8,
                (static_cast<uint64_t>(outStop - out) + per - 1) / per,
                static_cast<uint64_t>(outEnd - out) / per}));
  const uint8_t* const in = data + pos / 8;
  switch (table.FixedLength) {
    case 1: ExpandBytes<1>(table.Expand, in, out, n); break;
    case 2: ExpandBytes<2>(table.Expand, in, out, n); break;
    case 4: ExpandBytes<4>(table.Expand, in, out, n); break;
    default: MapBytes(table.Bytes, in, out, n);
  }
  pos += 8 * n;
  out += per * n;
}

}  // namespace

void MapBytesPortable(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n) {
  size_t i = 0;
  static_assert(std::endian::native == std::endian::little);  // byte k is bits 8k..8k+7
  for (; i + 8 <= n; i += 8) {  // eight at a time, one 8-byte load and store
    uint64_t codes, mapped = 0;
    std::memcpy(&codes, in + i, 8);
    for (int k = 0; k < 8; ++k) mapped |= uint64_t{symbols[(codes >> 8 * k) & 0xFF]} << 8 * k;
    std::memcpy(out + i, &mapped, 8);
  }
  for (; i < n; ++i) out[i] = symbols[in[i]];
}

#if SQUEEZE_HAS_WIDE_MAP

bool HasWideMap() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

// 64 bytes a step: each half of the table is looked up by the low 7 bits
// of every byte at once, and the top bit picks the half.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapBytesWide(const uint8_t* symbols,
                                                                          const uint8_t* in,
                                                                          uint8_t* out, size_t n) {
  const __m512i t0 = _mm512_loadu_si512(symbols), t1 = _mm512_loadu_si512(symbols + 64);
  const __m512i t2 = _mm512_loadu_si512(symbols + 128), t3 = _mm512_loadu_si512(symbols + 192);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i codes = _mm512_loadu_si512(in + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, codes, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, codes, t3);
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(codes), low, high));
  }
  MapBytesPortable(symbols, in + i, out + i, n - i);
}

#else

bool HasWideMap() { return false; }

void MapBytesWide(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n) {
  MapBytesPortable(symbols, in, out, n);
}

#endif

void MapBytes(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n) {
  static const bool wide = HasWideMap();
  if (wide) return MapBytesWide(symbols, in, out, n);
  MapBytesPortable(symbols, in, out, n);
}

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
      symbols |= uint64_t{static_cast<uint8_t>(table.Entry[code << (kLookupBits - length)])} << 8 * k;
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

bool DecodeBits(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                uint64_t& pos, uint64_t stop, uint64_t limit, uint8_t*& out,
                const uint8_t* outStop, const uint8_t* outEnd) {
  static_assert(kDecodeOvershoot >= kSpanRoom);
  if (table.FixedLength != 0 && pos % 8 == 0)
    DecodeWholeBytes(table, data, pos, stop, limit, out, outStop, outEnd);
  while (pos < stop && out < outStop) {
    if (limit - pos >= kSpanReach && static_cast<uint64_t>(outEnd - out) >= kSpanRoom) {
      DecodeSpan(table, ahead, data, pos, limit, out);
      continue;
    }
    DecodeFast(table, data, pos, stop, out, outStop, outEnd);
    if (pos >= stop || out >= outStop) break;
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
