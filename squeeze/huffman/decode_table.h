// The decoder's parts, for the decoder's own files, tests and benchmarks.
//
// The decoder, in short:
//
// - A table of the next kLookupBits (14) bits gives up to six whole codes
//   at once: their symbols, stored with one 8-byte store, their number and
//   their total length, by which the bit buffer shifts. A round is four
//   lookups from one 64-bit peek; a marker bit at the bottom of the peek
//   tells the bits used. Longer codes walk the tree from the node the
//   table names, one at a time (decode_steps.h). A short stream gets a
//   narrower table, which costs less to fill than it saves (LookupBitsFor).
// - Streams of about 1 KB and more are decoded in spans of kSpanLanes lanes
//   side by side (lanes of kLaneBits bits, or shorter ones in a stream
//   shorter than a span of those, and near its end once a span of them no
//   longer fits), so that the chains of dependent lookups overlap. Lane 0
//   starts at a true code boundary, the others at a guessed one (their
//   first bit), marking where their rounds began near their starts. They
//   run side by side for a counted number of rounds, a little past their
//   ends, then each alone to its end; the true decoding is then carried
//   code by code into each next lane until it meets one of its marks, and
//   that lane's output is copied. The result never depends on the guesses
//   (decode_lanes.cpp). The lanes are compiled twice, the second time for
//   processors with BMI2, whose shifts by a register take fewer
//   instructions (10 to 20 % faster on long streams), chosen at run time
//   from kSpanDecoderForms (decode_steps.h).
// - A tree whose codes all have 8 bits (or 4, 2, 1) decodes byte by byte
//   through a table of the symbols of each byte (for 8 bits the byte map,
//   64 bytes a step with AVX-512 VBMI where the processor has it, chosen at
//   run time from kByteMapForms); one whose codes all have 3, 5, 6 or 7
//   bits decodes 8 codes from each group of that many bytes
//   (decode_bits.cpp).
// - The table is filled by one walk of the tree, each leaf's range of
//   prefixes at once, and the multi-code entries front to back, each range
//   of prefixes that share their first codes at once (decode_table.cpp).
// - The stream is decoded in input blocks of its size, 256 KiB at most:
//   while more follow, a block is refilled once a whole span (or a round,
//   without spans) and the longest code no longer fit before its end, so
//   that every code under way is complete (no code is longer than 255
//   bits); in the last block every code must end before the fill bits.
//   Output blocks are written whole; decoding may run past one, and the
//   bytes past it begin the next (decode.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "cpu_features.h"
#include "tree.h"

namespace squeeze {

// 14 bits: on text two or three codes a lookup more often than with 12 or
// 13, worth the table's spilling out of the first-level cache; 15 is slower.
// A shorter stream gets a narrower table, down to kMinLookupBits, with an
// entry for each 1 to 2 bytes of stream up to kSmallStreamBits and for each
// 8 to 16 bytes from 16 KB of stream on, kNarrowLookupBits at most, whose
// table of 80 KiB comes from the heap (LookupBitsFor: building a wider
// table costs such a stream more than its lookups save).
inline constexpr int kLookupBits = 14;
inline constexpr int kMinLookupBits = 6;
inline constexpr int kSmallStreamBits = 10;
inline constexpr int kNarrowLookupBits = 12;
inline constexpr uint64_t kLongestCode = 255;

// Direct lookup of the next Bits bits (kMinLookupBits to kLookupBits), in
// two forms, each of 1 << Bits entries.
//
// Entry: symbol | length << 8 for a code of at most Bits bits; length 0
// marks a longer code, whose walk goes on from Long[index].
//
// Multi: the whole codes that lie within the Bits bits, up to six: their
// total length in bits 0..5 (so that the entry itself is the shift count
// of the bit buffer, with no masking on the chain of lookups), their
// symbols in bytes 1..6, first lowest, so that one 8-byte store of
// entry >> 8 writes them all, and their number in byte 7, so that
// entry >> 56 moves the output on. The entry is 0 when the first code is
// longer. (Six rather than three codes an entry: skewed data +8%.)
//
// FixedLength: the length of every code when they all have 8 bits (256
// values of about equal counts, as in data that is packed already), 4, 2
// or 1 (two values, as one value repeated packs); else 0. Then each byte
// of the stream holds 8 / FixedLength whole codes: Expand gives their
// symbols, first lowest, and Bytes the first.
//
// GroupLength: the length of every code when they all have 3, 5, 6 or 7
// bits (8, 32, 64 or 128 values of about equal counts: octal digits,
// base32, base64 without line breaks); else 0. Then every GroupLength
// bytes from a code boundary hold 8 whole codes, and Symbols gives the
// symbol of each code by its value. Codes of one length never let the
// lanes meet, since a guess a bit off stays a bit off; groups need no
// guess.
struct TDecodeTable {
  int Bits = 0;
  uint64_t* Multi = nullptr;
  uint32_t* Entry = nullptr;
  PUzel* Long = nullptr;
  uint32_t FixedLength = 0;
  uint32_t GroupLength = 0;
  uint64_t Expand[256];
  uint8_t Bytes[256];
  uint8_t Symbols[128];
  std::unique_ptr<unsigned char[]> Storage;  // Multi, Entry and Long
};
inline constexpr int kMultiSymbols = 6;

// A round is LookupsPerRound(bits) lookups from one 64-bit peek, of which
// 57 bits are sure to come from the data. Each lookup stores 8 bytes.
constexpr int LookupsPerRound(int bits) { return 57 / bits; }
// The most bits a round of a table of `bits` takes.
constexpr uint64_t RoundBits(int bits) {
  return static_cast<uint64_t>(LookupsPerRound(bits) * bits);
}
inline constexpr int kLookupsPerRound = LookupsPerRound(kLookupBits);
inline constexpr uint64_t kBitsPerRound = RoundBits(kLookupBits);
// How far decoding without spans may take the output past its stop, and
// the bytes of room it needs: the codes and stores of one round.
inline constexpr size_t kRoundRoom = 8 * LookupsPerRound(kMinLookupBits) + 8;

// The lanes of a span (decode_lanes.cpp). A guessed lane marks where its
// rounds began, kept only for the rounds that begin within Window bits of
// its start, as many as its work space holds (a round takes 24 bits at
// least unless it meets a long code).
// Side by side, a lane may run Overshoot bits past its end, so that lanes a
// little behind the others have not to go on alone; the true decoding then
// meets the next lane within its window still.
//
// Long streams take lanes of kLaneBits. A shorter one takes shorter lanes,
// as long as a span fits it whole, from kShortestLaneBits on. The widest
// window is half the lane, kSyncWindow at most, and the overshoot an
// eighth, kLaneOvershoot at most. Near-uniform codes (all 256 values, as
// in compressed data) resync slowly, after 200 to 1,000 bits and more: with
// a window of 2048 bits 40 % of the lanes of 12,000 random bytes were
// missed and went by the true decoding alone (kernels_bench SmallDecode: 21
// us, against 13 us with 4096). Marking a wide window costs text, which
// resyncs within tens of bits, a few per cent: lanes of kLaneBits, whose
// streams have many spans, begin with kFirstWindow and double it after a
// span in which a lane was missed; shorter lanes take the widest at once.
inline constexpr int kSpanLanes = 6;
inline constexpr uint32_t kLaneBits = 16384;
inline constexpr uint32_t kShortestLaneBits = 1024;
inline constexpr uint32_t kSyncWindow = 4096;
inline constexpr uint32_t kFirstWindow = 1024;
inline constexpr uint32_t kLaneOvershoot = 512;
// The narrowest table whose rounds run in spans; narrower ones serve
// streams too short for lanes.
inline constexpr int kNarrowestSpanBits = 9;

struct TSpanShape {
  uint32_t LaneBits;      // kShortestLaneBits to kLaneBits, a multiple of 64
  uint32_t Window;        // of the next span
  uint32_t WidestWindow;  // kSyncWindow at most, the marks' room
  uint32_t Overshoot;     // Window / 2 at most
};
inline constexpr TSpanShape kLongSpan{kLaneBits, kFirstWindow, kSyncWindow, kLaneOvershoot};
static_assert(kLaneOvershoot <= kFirstWindow / 2);

// Where a guessed lane began a round: bits from the lane's start and bytes
// from the start of its output. A lane stops within a round and a long
// code of its end plus its overshoot, and writes a byte a bit at most, so
// both fit 16 bits.
struct TLaneMark {
  uint16_t Bit;
  uint16_t Out;
};
inline constexpr uint64_t kLaneReach = kLaneBits + kLaneOvershoot + kBitsPerRound + kLongestCode;
static_assert(kLaneReach <= UINT16_MAX, "a lane's marks hold its offsets in 16 bits");

inline TLaneMark MakeLaneMark(uint64_t bit, ptrdiff_t out) {
  return {static_cast<uint16_t>(bit), static_cast<uint16_t>(out)};
}

// The bits of a span; the bits it may look at from its start (its lanes,
// the round by which the last may pass its end and the longest code from
// there) with a table of `bits`; the bytes it may write (one a bit at
// most, and the bytes that a lookup's store covers past its codes).
constexpr uint64_t SpanBits(const TSpanShape& s) { return uint64_t{kSpanLanes} * s.LaneBits; }
constexpr uint64_t SpanReach(const TSpanShape& s, int bits) {
  return SpanBits(s) + s.Overshoot + RoundBits(bits) + kLongestCode;
}
constexpr uint64_t SpanRoom(const TSpanShape& s) { return SpanBits(s) + s.Overshoot + 64; }
inline constexpr uint64_t kSpanBits = SpanBits(kLongSpan);
inline constexpr uint64_t kSpanReach = SpanReach(kLongSpan, kLookupBits);
inline constexpr uint64_t kSpanRoom = SpanRoom(kLongSpan);

// Work space for the lanes of a span: for each lane but the first its
// output and its marks, in one block sized to the shape.
struct TDecodeAhead {
  TSpanShape Shape;
  uint8_t* Out[kSpanLanes - 1];
  TLaneMark* Marks[kSpanLanes - 1];
  std::unique_ptr<unsigned char[]> Storage;
};

// Whether a table of `bits` runs spans.
bool SpansAt(int bits);

// Lanes of laneBits (a multiple of 64 from kShortestLaneBits to kLaneBits)
// with their window and overshoot.
TSpanShape LanesOf(uint32_t laneBits);

// The shape of the spans for a stream of codeBits decoded with a table of
// `bits`: nothing where the table runs none or a span does not fit the
// stream; lanes of kLaneBits for long streams; else the longest lanes of
// which a span fits.
std::optional<TSpanShape> SpanShapeFor(int bits, uint64_t codeBits);

void MakeDecodeAhead(TDecodeAhead& ahead, const TSpanShape& shape);

// The sum over the leaves of weight times depth: the code bits of a
// stream whose counts the weights are. For a tree whose inner nodes weigh
// what their children weigh together, as every tree of counts does.
uint64_t CodeBitsOf(const TOwnedTree& tree);

// The lookup width for a tree and the code bits of its stream: narrow
// for short streams and for codes of one length, kLookupBits from 256 KiB
// of stream on.
int LookupBitsFor(PUzel root, uint64_t codeBits);

// For a tree of two leaves or more; `bits` from kMinLookupBits to
// kLookupBits.
void MakeDecodeTable(PUzel root, TDecodeTable& table, int bits);

// Walks from node to a leaf, one bit per step from bit position pos on.
// Returns the leaf's symbol and moves pos behind the code, or -1 (pos
// unchanged) when the code does not end before bit `limit`.
int DecodeSymbol(PUzel node, const uint8_t* data, uint64_t& pos, uint64_t limit);

// How far past outStop DecodeBits may take the output: with spans, the
// room of a span; without, a round's.
inline size_t DecodeOvershoot(const TDecodeAhead* ahead) {
  return ahead != nullptr ? static_cast<size_t>(SpanRoom(ahead->Shape)) : kRoundRoom;
}

// Decodes codes from bit position pos on while pos < stop and out <
// outStop, writing nothing at or past outEnd (at most DecodeOvershoot
// bytes past outStop are used; with outEnd = outStop the output ends
// exactly there when it fills); a code must end at or before bit `limit`.
// Spans of lanes run only with work space (`ahead` not null, for a table
// that SpansAt its width); a span that began before stop may take pos on
// past it (by less than a span's bits and 304), but only where all its
// codes end before limit.
// data must have 8 readable bytes behind bit `limit`. Returns false when a
// code was cut off by the limit.
bool DecodeBits(const TDecodeTable& table, TDecodeAhead* ahead, const uint8_t* data, uint64_t& pos,
                uint64_t stop, uint64_t limit, uint8_t*& out, const uint8_t* outStop,
                const uint8_t* outEnd);

// The byte map, out[i] = symbols[in[i]] for i < n: the bytewise decoding of
// codes of 8 bits. Its forms, widest first, each with the test of whether
// the processor runs it; the portable one runs everywhere. MapBytes takes
// the first one that runs (ChosenByteMap).
using TByteMap = void (*)(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
struct TByteMapForm {
  const char* Name;
  bool (*Available)();
  TByteMap Map;
};
void MapBytesPortable(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
inline bool RunsEverywhere() { return true; }
#ifdef CPU_X86
// x86/byte_map.cpp: 64 bytes a step with AVX-512 VBMI.
void MapBytesWide(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);
bool HasWideMap();
inline constexpr TByteMapForm kByteMapForms[] = {{"AVX-512 VBMI", HasWideMap, MapBytesWide},
                                                 {"portable", RunsEverywhere, MapBytesPortable}};
#else
inline constexpr TByteMapForm kByteMapForms[] = {{"portable", RunsEverywhere, MapBytesPortable}};
#endif
TByteMap ChosenByteMap();
void MapBytes(const uint8_t* symbols, const uint8_t* in, uint8_t* out, size_t n);

}  // namespace squeeze
