// The lanes of a span (decode.h has the map of the decoder): their shape,
// their marks and work space, and the span decoder with its forms. The
// shapes, the work space, the portable form and the choice of form are in
// decode_lanes.cpp, the BMI2 form in x86/decode_lanes.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "cpu_features.h"
#include "decode_table.h"
#include "forms.h"

namespace squeeze {

// A guessed lane marks where its rounds began, kept only for the rounds
// that begin within Window bits of its start, as many as its work space
// holds (a round takes 24 bits at least unless it meets a long code).
// Side by side, a lane may run Overshoot bits past its end, so that lanes a
// little behind the others have not to go on alone; the true decoding then
// meets the next lane within its window still.
//
// Long streams take lanes of kLaneBits. A shorter one takes shorter lanes,
// as long as a span fits it whole, from kShortestLaneBits on. The widest
// window is half the lane, kSyncWindow at most, and the overshoot an
// eighth, kLaneOvershoot at most. Near-uniform codes (all 256 values, as
// in compressed data) resync slowly, after 200 to 1,000 bits and more: a
// narrower window misses many of their lanes, which then go by the true
// decoding alone. Marking a wide window costs text, which resyncs within
// tens of bits: lanes of kLaneBits, whose streams have many spans, begin
// with kFirstWindow and double it after a span in which a lane was missed;
// shorter lanes take the widest at once.
inline constexpr int kSpanLanes = 6;
inline constexpr size_t kGuessedLanes = kSpanLanes - 1;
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

// The marks a lane keeps, its end's among them: one for each 8 bits of its
// window and some. A lane whose rounds take fewer bits runs out of them
// and can be met no further in; the true decoding then goes on alone
// through it.
inline size_t MarksFor(uint32_t window) { return window / 8 + 64; }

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
  uint8_t* Out[kGuessedLanes];
  TLaneMark* Marks[kGuessedLanes];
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

// A span of kSpanLanes lanes side by side, of the shape of `ahead`. It
// needs SpanReach bits before the limit and SpanRoom bytes of room. The
// table SpansAt its width. It runs the first of kSpanDecoderForms that
// the processor runs (ChosenSpanDecoder): the same steps compiled for more
// instructions.
void DecodeSpan(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data, uint64_t& pos,
                uint64_t limit, uint8_t*& out);

using TSpanDecoder = void (*)(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                              uint64_t& pos, uint64_t limit, uint8_t*& out);
struct TSpanDecoderForm {
  const char* Name;
  bool (*Available)();
  TSpanDecoder Decode;
};
void DecodeSpanPortable(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                        uint64_t& pos, uint64_t limit, uint8_t*& out);
#ifdef CPU_X86
bool HasBmi2();
void DecodeSpanBmi2(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                    uint64_t& pos, uint64_t limit, uint8_t*& out);
inline constexpr TSpanDecoderForm kSpanDecoderForms[] = {
    {"BMI2", HasBmi2, DecodeSpanBmi2}, {"portable", RunsEverywhere, DecodeSpanPortable}};
#else
inline constexpr TSpanDecoderForm kSpanDecoderForms[] = {
    {"portable", RunsEverywhere, DecodeSpanPortable}};
#endif
TSpanDecoder ChosenSpanDecoder();

}  // namespace squeeze
