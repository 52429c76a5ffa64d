// The lanes of a span (decode_lanes.h): their shapes and work space, the
// portable form of the span decoder and the choice among the forms.
#include "decode_lanes.h"

#include <algorithm>
#include <memory>

#include "decode_lanes_template.h"

namespace squeeze {
namespace {

// The output of a guessed lane: a byte a bit at most, and what a lookup's
// store covers past its codes.
size_t LaneOutFor(const TSpanShape& s) { return size_t{s.LaneBits} + s.Overshoot + 64; }

}  // namespace

bool SpansAt(int bits) {
  return (bits >= kNarrowestSpanBits && bits <= kNarrowLookupBits) || bits == kLookupBits;
}

TSpanShape LanesOf(uint32_t laneBits) {
  const uint32_t widest = std::min(kSyncWindow, laneBits / 2);
  return {laneBits, laneBits == kLaneBits ? kFirstWindow : widest, widest,
          std::min(kLaneOvershoot, laneBits / 8)};
}

std::optional<TSpanShape> SpanShapeFor(int bits, uint64_t codeBits) {
  if (!SpansAt(bits)) return std::nullopt;
  // A sixth of the stream at most, less the little that the span's reach
  // adds: a few steps down.
  uint64_t lane = std::min<uint64_t>(codeBits / kSpanLanes, kLaneBits) / 64 * 64;
  for (; lane >= kShortestLaneBits; lane -= 64) {
    const TSpanShape shape = LanesOf(static_cast<uint32_t>(lane));
    if (SpanReach(shape, bits) <= codeBits) return shape;
  }
  return std::nullopt;
}

void MakeDecodeAhead(TDecodeAhead& ahead, const TSpanShape& shape) {
  constexpr size_t kAlign = alignof(TLaneMark);
  const size_t outBytes = (LaneOutFor(shape) + kAlign - 1) / kAlign * kAlign;
  const size_t markBytes = MarksFor(shape.WidestWindow) * sizeof(TLaneMark);
  ahead.Shape = shape;
  ahead.Storage =
      std::make_unique_for_overwrite<unsigned char[]>(kGuessedLanes * (markBytes + outBytes));
  // The marks lie last, so that the address checks of the sanitizers and
  // valgrind see a last lane that writes past its marks.
  unsigned char* at = ahead.Storage.get();
  for (size_t i = 0; i < kGuessedLanes; ++i, at += outBytes) ahead.Out[i] = at;
  for (size_t i = 0; i < kGuessedLanes; ++i, at += markBytes)
    ahead.Marks[i] = reinterpret_cast<TLaneMark*>(at);
}

__attribute__((flatten)) void DecodeSpanPortable(const TDecodeTable& table, TDecodeAhead& ahead,
                                                 const uint8_t* data, uint64_t& pos,
                                                 uint64_t limit, uint8_t*& out) {
  DecodeSpanOfWidth(table, ahead, data, pos, limit, out);
}

TSpanDecoder ChosenSpanDecoder() {
  for (const TSpanDecoderForm& form : kSpanDecoderForms)
    if (form.Available()) return form.Decode;
  return DecodeSpanPortable;
}

void DecodeSpan(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data, uint64_t& pos,
                uint64_t limit, uint8_t*& out) {
  static const TSpanDecoder decode = ChosenSpanDecoder();
  decode(table, ahead, data, pos, limit, out);
}

}  // namespace squeeze
